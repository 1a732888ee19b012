#include "plugin/OstrafenIrFile.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

namespace
{
    juce::String refused (const juce::File& file, const juce::String& reason)
    {
        return "Cannot load " + file.getFileName() + ": " + reason;
    }

    juce::String hertz (double rate)
    {
        return juce::String (rate / 1000.0, 1) + " kHz";
    }

    std::unique_ptr<juce::AudioFormatReader> openReader (const juce::File& file)
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        return std::unique_ptr<juce::AudioFormatReader> (formats.createReaderFor (file));
    }
}

namespace OstrafenIrFile
{
    bool describe (const juce::File& file, Description& description)
    {
        std::error_code error;
        if (! std::filesystem::is_regular_file (file.getFullPathName().toStdString(), error))
            return false;
        const auto reader = openReader (file);
        if (reader == nullptr)
            return false;
        description.name = file.getFileName();
        description.numChannels = static_cast<int> (reader->numChannels);
        description.sampleRate = reader->sampleRate;
        description.lengthInSamples = reader->lengthInSamples;
        return true;
    }

    Result read (const juce::File& file)
    {
        Result result;
        // The file's type from the system (the framework counts sockets as folders); anything
        // but a regular file is never opened, so a pipe cannot block the reader.
        std::error_code error;
        const auto type = std::filesystem::status (file.getFullPathName().toStdString(), error).type();
        if (type == std::filesystem::file_type::directory)
            return { nullptr, {}, refused (file, "it is a folder, not an audio file") };
        if (type == std::filesystem::file_type::not_found || type == std::filesystem::file_type::none)
            return { nullptr, {}, refused (file, "the file does not exist") };
        if (type != std::filesystem::file_type::regular || ! juce::FileInputStream (file).openedOk())
            return { nullptr, {}, refused (file, "the file cannot be read (no permission, or not a regular file)") };
        if (file.getSize() > maxFileBytes)
            return { nullptr, {}, refused (file, "the file is larger than " + juce::String (maxFileBytes / (1024 * 1024)) + " MB") };

        const auto reader = openReader (file);
        if (reader == nullptr)
            return { nullptr, {}, refused (file, "not a WAV, AIFF, FLAC or Ogg Vorbis file, or its header is damaged") };

        const auto channels = static_cast<int> (reader->numChannels);
        const double rate = reader->sampleRate;
        const auto length = reader->lengthInSamples;
        if (channels != 1 && channels != 2 && channels != UserIr::trueStereoChannels)
            return { nullptr,
                     {},
                     refused (file,
                              "it has " + juce::String (channels) + " channels; IR files have 1, 2 or 4 (true stereo: LL, LR, RL, RR)") };
        if (! (rate >= minSampleRate && rate <= maxSampleRate))
            return { nullptr, {}, refused (file, "its sample rate of " + hertz (rate) + " is outside 8 ... 384 kHz") };
        if (length <= 0)
            return { nullptr, {}, refused (file, "it holds no samples") };
        if (static_cast<double> (length) > maxSeconds * rate)
            return { nullptr,
                     {},
                     refused (file, "it lasts " + juce::String (static_cast<double> (length) / rate, 1) + " s; IRs may last 30 s") };

        juce::AudioBuffer<float> buffer (channels, static_cast<int> (length));
        if (! reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, channels > 1))
            return { nullptr, {}, refused (file, "its audio data is damaged or cut short") };

        // The last sample that is not an exact zero, and the checks of every sample.
        int end = 0;
        for (int c = 0; c < channels; ++c)
        {
            const float* samples = buffer.getReadPointer (c);
            for (int i = 0; i < buffer.getNumSamples(); ++i)
            {
                if (! std::isfinite (samples[i]))
                    return { nullptr, {}, refused (file, "it contains samples that are not numbers (NaN or infinite)") };
                if (samples[i] != 0.0f)
                    end = std::max (end, i + 1);
            }
        }
        if (end == 0)
            return { nullptr, {}, refused (file, "it is silent") };

        auto ir = std::make_shared<UserIr>();
        ir->sampleRate = rate;
        ir->numChannels = channels;
        for (int c = 0; c < channels; ++c)
            ir->channels[(size_t) c].assign (buffer.getReadPointer (c), buffer.getReadPointer (c) + end);

        result.ir = std::move (ir);
        result.description = { file.getFileName(), channels, rate, length };
        return result;
    }
}
