/*
 * Writes a float buffer to disk as WAV, FLAC or AIFF, and reads a mono or stereo audio file into a
 * buffer. Both return an error text that is empty on success. writeAudioFile always writes into a
 * temporary file first: WAV goes through WavWriter, the other formats through writeWithFramework.
 * It then checks the target once more and moves the temporary file into place. readAudioFile
 * checks channel count, sample rate and length before it touches the caller's buffer and rate.
 */
#include "AudioFiles.h"

#include "WavWriter.h"

#include <cmath>

namespace
{
    // The encoder's own default balance of size and speed.
    constexpr int flacCompressionLevel = 5;

    // Takes the stream by value. It releases the stream only once a writer exists, so if writer
    // creation fails the unique_ptr still closes the stream on return.
    juce::String writeWithFramework (const juce::AudioBuffer<float>& buffer, double sampleRate, const OutputFormat& format,
                                     std::unique_ptr<juce::FileOutputStream> stream)
    {
        std::unique_ptr<juce::AudioFormat> audioFormat;
        if (format.container == OutputFormat::Container::flac)
            audioFormat = std::make_unique<juce::FlacAudioFormat>();
        else
            audioFormat = std::make_unique<juce::AiffAudioFormat>();
        // FLAC gets the compression level as its quality option index. AIFF has no such choice and
        // gets index 0.
        const int quality = format.container == OutputFormat::Container::flac ? flacCompressionLevel : 0;

        std::unique_ptr<juce::AudioFormatWriter> writer (
            audioFormat->createWriterFor (stream.get(), sampleRate, (unsigned int) buffer.getNumChannels(), format.bits, {}, quality));
        if (writer == nullptr)
            return "cannot create a " + format.describe() + " writer";
        // From here only the writer deletes the stream, when the writer goes out of scope at the
        // end of this function; keeping the unique_ptr as well would free it twice.
        stream.release();  // the writer owns the stream now
        return writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples()) ? juce::String() : "failed writing";
    }
}

juce::String writeAudioFile (const juce::AudioBuffer<float>& buffer, double sampleRate, const OutputFormat& format,
                             const juce::File& output, bool mayReplace)
{
    juce::TemporaryFile temporary (output);
    {
        // The stream lives in this inner scope so that it is closed before
        // overwriteTargetFileWithTemporary moves the file. WAV closes it at the closing brace; the
        // framework path closes it inside writeWithFramework.
        auto stream = temporary.getFile().createOutputStream();
        if (stream == nullptr)
            return "cannot write in " + output.getParentDirectory().getFullPathName();

        // WavWriter only borrows the stream, while the framework writers need to own it, so only
        // the second branch moves it.
        const auto error = format.container == OutputFormat::Container::wav
                               ? WavWriter::write (buffer, sampleRate, format.bits, *stream)
                               : writeWithFramework (buffer, sampleRate, format, std::move (stream));
        if (error.isNotEmpty())
            return error + " (" + output.getFullPathName() + ")";
    }

    // The overwrite checks ran before the render. A file created at the output path since then is
    // refused here unless the caller allows replacing, and the temporary file is then discarded.
    if (! mayReplace && output.exists())
        return output.getFullPathName() + " appeared during the render; pass --force to overwrite it";
    if (! temporary.overwriteTargetFileWithTemporary())
        return "cannot replace " + output.getFullPathName();
    return {};
}

namespace
{
    // "44100" for whole rates, else as many decimals as needed.
    juce::String hertz (double rate)
    {
        // A whole rate such as 48000.0 prints as "48000" rather than with a decimal part.
        return rate == std::floor (rate) ? juce::String ((juce::int64) rate) : juce::String (rate);
    }
}

juce::String readAudioFile (const juce::File& input, double minimumRate, double maximumRate, juce::AudioBuffer<float>& buffer,
                            double& sampleRate)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (input));
    const auto name = input.getFullPathName();
    if (reader == nullptr)
        return "cannot read " + name + " as audio";
    if (reader->numChannels < 1 || reader->numChannels > 2)
        return name + " has " + juce::String (reader->numChannels) + " channels; mono or stereo only";
    // Written as a negated range test so that a NaN rate, for which both comparisons are false, is
    // refused as well.
    if (! (reader->sampleRate >= minimumRate && reader->sampleRate <= maximumRate))
        return name + " has a sample rate of " + hertz (reader->sampleRate) + " Hz; the plug-in supports " + hertz (minimumRate) + " ... "
               + hertz (maximumRate) + " Hz";
    if (reader->lengthInSamples <= 0)
        return name + " holds no samples";
    // Caps the length at half of int's range so that sums built on it stay inside int. One example
    // is the input length plus the reverb tail in renderThroughPlugin.
    if (reader->lengthInSamples > std::numeric_limits<int>::max() / 2)
        return name + " is too long to render in one go";

    // The buffer is sized to the file's exact channel count and length, so a mono file gives a
    // one-channel buffer.
    buffer.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    if (! reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true))
        return "failed reading " + name;
    // The caller's rate is set only after a successful read; every error return leaves it
    // untouched.
    sampleRate = reader->sampleRate;
    return {};
}
