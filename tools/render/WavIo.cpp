/*
 * Reads audio through the framework's basic formats into a float buffer and writes a buffer out as
 * a 32-bit WAV. Each function returns a text naming the file on failure and an empty string on
 * success.
 */
#include "WavIo.h"

juce::String writeFloatWav (const juce::AudioBuffer<float>& buffer, double sampleRate, const juce::File& output)
{
    // The old file is removed first, so the new stream starts at an empty file rather than after
    // old content.
    output.deleteFile();
    auto stream = output.createOutputStream();
    if (stream == nullptr)
        return "cannot write " + output.getFullPathName();

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sampleRate,
                                                                          (unsigned int) buffer.getNumChannels(), 32, {}, 0));
    if (writer == nullptr)
        return "cannot create a WAV writer for " + output.getFullPathName();
    stream.release(); // the writer owns the stream now

    if (! writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples()))
        return "failed writing " + output.getFullPathName();
    return {};
}

juce::String readAudioFile (const juce::File& input, juce::AudioBuffer<float>& buffer, double& sampleRate)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (input));
    if (reader == nullptr)
        return "cannot read " + input.getFullPathName() + " as audio";
    if (reader->numChannels < 1 || reader->numChannels > 2)
        return input.getFullPathName() + " has " + juce::String (reader->numChannels) + " channels; mono or stereo only";
    // Capping the length at half of INT_MAX keeps the int casts below from overflowing.
    if (reader->lengthInSamples <= 0 || reader->lengthInSamples > std::numeric_limits<int>::max() / 2)
        return input.getFullPathName() + " is empty or too long";

    buffer.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    if (! reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true))
        return "failed reading " + input.getFullPathName();
    // The rate is handed back only after the whole read has succeeded.
    sampleRate = reader->sampleRate;
    return {};
}
