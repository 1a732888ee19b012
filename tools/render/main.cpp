// ostrafen-render: a console host that loads the built Ostrafen.vst3 like any VST3 host and
// renders an audio file (or a built-in demo) through it into a WAV, FLAC or AIFF file.
// Everything runs on the main thread, which is both the message thread and, while rendering,
// the plug-in's audio thread.

#include "AudioFiles.h"
#include "DemoSignal.h"
#include "FileChecks.h"
#include "IrExport.h"
#include "OstrafenHost.h"
#include "RenderOptions.h"
#include "Renderer.h"
#include "plugin/OstrafenIrFile.h"

#include <iostream>

namespace
{
    // Exit status: written, nothing written because of a file or the plug-in, bad command line.
    constexpr int exitWritten = 0;
    constexpr int exitFailed = 1;
    constexpr int exitBadCommandLine = 2;

    constexpr double demoSampleRate = 48000.0;

    // Every failure is one line on the error stream.
    int fail (const juce::String& message, int exitCode = exitFailed)
    {
        std::cerr << "ostrafen-render: " << message << std::endl;
        return exitCode;
    }

    double toDb (double value)
    {
        return value > 0.0 ? 20.0 * std::log10 (value) : -999.0;
    }

    // A float file keeps peaks above full scale but players clip them; an integer file clips them
    // itself. Either way the user hears it, so it is said once, on the error stream.
    void warnAboveFullScale (const juce::AudioBuffer<float>& buffer, const OutputFormat& format)
    {
        const float peak = buffer.getMagnitude (0, buffer.getNumSamples());
        if (! (peak > 1.0f))
            return;
        std::cerr << "ostrafen-render: warning: the output peaks at +" << juce::String (toDb (peak), 2) << " dBFS, above 0 dBFS; "
                  << (format.isFloat() ? juce::String ("players will clip it") : "the " + format.describe() + " clips it")
                  << "; turn the input down to avoid it" << std::endl;
    }

    void printSummary (const juce::AudioBuffer<float>& buffer, double sampleRate, const OutputFormat& format, const juce::File& output)
    {
        double sumOfSquares = 0.0;
        for (int c = 0; c < buffer.getNumChannels(); ++c)
        {
            const float* samples = buffer.getReadPointer (c);
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                sumOfSquares += (double) samples[i] * samples[i];
        }
        const double count = std::max (1.0, (double) buffer.getNumSamples() * buffer.getNumChannels());
        std::cout << "wrote " << output.getFullPathName() << " (" << format.describe()
                  << "): " << juce::String (buffer.getNumSamples() / sampleRate, 3) << " s, " << buffer.getNumChannels() << " ch, "
                  << sampleRate << " Hz, peak " << juce::String (toDb (buffer.getMagnitude (0, buffer.getNumSamples())), 1) << " dBFS, RMS "
                  << juce::String (toDb (std::sqrt (sumOfSquares / count)), 1) << " dBFS" << std::endl;
    }
}

int main (int argc, char* argv[])
{
    juce::StringArray arguments;
    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));

    if (arguments.contains ("--help") || arguments.contains ("-h"))
    {
        std::cout << renderUsage;
        return exitWritten;
    }

    juce::String error;
    const auto options = parseRenderOptions (arguments, error);
    if (! options)
        return fail (error, exitBadCommandLine);

    if (options->input != juce::File())
        if (const auto inputError = FileChecks::checkInput (options->input); inputError.isNotEmpty())
            return fail (inputError);
    if (const auto outputError = FileChecks::checkOutput (*options); outputError.isNotEmpty())
        return fail (outputError);

    juce::ScopedJuceInitialiser_GUI juceInitialiser;

    if (options->writeIr != 0)
    {
        if (const auto writeError = writeCatalogueEntry (options->writeIr, options->format, options->output, options->force);
            writeError.isNotEmpty())
            return fail (writeError);
        std::cout << "wrote impulse response " << options->writeIr << " to " << options->output.getFullPathName() << " ("
                  << options->format.describe() << ")" << std::endl;
        return exitWritten;
    }

    // A bad IR file is refused before the plug-in is loaded: one line, nothing written.
    if (options->irFile != juce::File())
        if (const auto irFile = OstrafenIrFile::read (options->irFile); irFile.error.isNotEmpty())
            return fail (irFile.error);

    const auto bundle = options->bundle != juce::File() ? options->bundle : OstrafenHost::defaultBundle();
    if (bundle == juce::File())
        return fail ("no Ostrafen.vst3 found next to this program or in ~/.vst3; pass --bundle PATH");
    if (! bundle.isDirectory())
        return fail ("no VST3 bundle at " + bundle.getFullPathName());

    // Nothing is printed before the input and the plug-in are in hand, so that a failure is the
    // only line.
    juce::AudioBuffer<float> input;
    double sampleRate = demoSampleRate;
    if (options->input == juce::File())
        input = makeDemoSignal (sampleRate);
    else if (const auto readError =
                 readAudioFile (options->input, RenderLimits::minSampleRate, RenderLimits::maxSampleRate, input, sampleRate);
             readError.isNotEmpty())
        return fail (readError);

    auto instance = OstrafenHost::loadPlugin (bundle, sampleRate, options->largestBlock(), error);
    if (instance == nullptr)
        return fail ("cannot load the plug-in: " + error);

    if (options->input == juce::File())
        std::cout << "input: built-in demo signal (" << input.getNumSamples() / sampleRate << " s, stereo, 48 kHz)" << std::endl;
    std::cout << "plug-in: " << bundle.getFullPathName() << std::endl;

    juce::StringArray blocks;
    for (int length : options->blockPattern)
        blocks.add (juce::String (length));
    const auto irName = options->irFile != juce::File() ? options->irFile.getFileName() : juce::String (options->irIndex);
    std::cout << "rendering IR " << irName << ", decay " << options->decay << ", color " << options->color << ", dry/wet "
              << options->dryWet << ", pre-delay " << options->preDelayMs << " ms" << (options->reverse ? ", reversed" : "") << ", block"
              << (blocks.size() > 1 ? "s " : " ") << blocks.joinIntoString (",")
              << (options->realtime ? ", real time (paced)" : ", offline (exact)") << std::endl;

    juce::AudioBuffer<float> output;
    if (const auto renderError = renderThroughPlugin (*instance, *options, input, sampleRate, output, std::cout); renderError.isNotEmpty())
        return fail (renderError);
    instance.reset();

    if (const auto writeError = writeAudioFile (output, sampleRate, options->format, options->output, options->force);
        writeError.isNotEmpty())
        return fail (writeError);
    printSummary (output, sampleRate, options->format, options->output);
    warnAboveFullScale (output, options->format);
    return exitWritten;
}
