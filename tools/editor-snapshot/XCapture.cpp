/*
 * Reads a window's pixels back from the X server into an opaque RGB image, and tells beforehand
 * whether a display can be opened at all. prepareXlib has to run before any other Xlib call: it
 * turns on Xlib's thread support and swaps the default error handler for one that ignores errors.
 * captureWindow opens a display connection of its own for each call, fetches the window as a
 * ZPixmap and converts every pixel through Channel. displayProblem opens a display only to test it
 * and closes it again.
 */
#include "XCapture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>

namespace
{
    // Embedded windows come and go asynchronously, and both copies of the framework probe window
    // properties that may not exist: such errors are harmless, while Xlib's default handler
    // would end the process.
    int ignoreXError (Display*, XErrorEvent*)
    {
        return 0;
    }

    // Position and width of a colour channel within a pixel value.
    struct Channel
    {
        // The shift is the mask's count of trailing zero bits and maximum the mask shifted down.
        // For example, mask 0xF800 gives shift 11 and maximum 0x1F. A zero mask is guarded because
        // counting trailing zeros of zero is undefined; it gives shift 0 and maximum 0.
        explicit Channel (unsigned long mask) : shift (mask == 0 ? 0 : __builtin_ctzl (mask)), maximum (mask >> shift) {}

        juce::uint8 from (unsigned long pixel, unsigned long mask) const
        {
            // Scales the field to 0 ... 255. With maximum 31, field 31 gives 255 and field 16
            // gives 16 * 255 / 31 = 131. A channel with no mask reads as 0.
            return maximum == 0 ? 0 : static_cast<juce::uint8> (((pixel & mask) >> shift) * 255 / maximum);
        }

        // Declared before maximum, whose initialiser reads it.
        int shift;
        unsigned long maximum;
    };
}

namespace XCapture
{
    void prepareXlib()
    {
        XInitThreads();
        XSetErrorHandler (ignoreXError);
    }

    juce::Image captureWindow (unsigned long windowId, int width, int height)
    {
        auto* display = XOpenDisplay (nullptr);
        if (display == nullptr)
            return {};

        juce::Image result;
        XSync (display, False);
        // On failure no image is built, so the caller receives an invalid juce::Image.
        if (auto* xImage = XGetImage (display, static_cast<Window> (windowId), 0, 0, static_cast<unsigned> (width),
                                      static_cast<unsigned> (height), AllPlanes, ZPixmap))
        {
            const Channel red (xImage->red_mask), green (xImage->green_mask), blue (xImage->blue_mask);
            result = juce::Image (juce::Image::RGB, width, height, false, juce::SoftwareImageType());
            const juce::Image::BitmapData pixels (result, juce::Image::BitmapData::writeOnly);

            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                {
                    const auto p = XGetPixel (xImage, x, y);
                    pixels.setPixelColour (x, y,
                                           juce::Colour (red.from (p, xImage->red_mask), green.from (p, xImage->green_mask),
                                                         blue.from (p, xImage->blue_mask)));
                }

            // Both the XImage and the connection are released before returning, on success as well
            // as failure.
            XDestroyImage (xImage);
        }

        XCloseDisplay (display);
        return result;
    }

    juce::String displayProblem()
    {
        const char* name = std::getenv ("DISPLAY");
        if (name == nullptr || *name == '\0')
            return "no X display: DISPLAY is not set (run it in a desktop session, or under xvfb-run -a)";
        Display* display = XOpenDisplay (nullptr);
        if (display == nullptr)
            return "cannot open the X display " + juce::String (name);
        XCloseDisplay (display);
        return {};
    }
}
