/*
 * Copies one built-in impulse response into a stereo buffer and writes it through writeAudioFile
 * at the catalogue's native rate.
 */
#include "IrExport.h"

#include "AudioFiles.h"
#include "reverb/IrCatalogue.h"

#include <memory>

juce::String writeCatalogueEntry (int oneBasedIndex, const OutputFormat& format, const juce::File& output, bool mayReplace)
{
    const auto catalogue = std::make_unique<IrCatalogue>();
    // Converts to the catalogue's zero-based index with no bounds check; callers must pass 1 ...
    // numIrs.
    const auto& entry = (*catalogue)[oneBasedIndex - 1];

    juce::AudioBuffer<float> buffer (2, (int) entry.length);
    buffer.copyFrom (0, 0, entry.left, (int) entry.length);
    buffer.copyFrom (1, 0, entry.right, (int) entry.length);
    return writeAudioFile (buffer, IrCatalogue::nativeSampleRate, format, output, mayReplace);
}
