/*
 * Reads and checks an impulse-response file and turns it into a shared UserIr, or into a one-line
 * refusal that names the file. read first checks the file's type, size and header (channels, rate,
 * declared length), and only then reads the samples, testing each one for non-finite values and
 * audibility and dropping trailing exact zeros. describe opens the file through the same
 * openReader but reads no samples. For WAV files the layout's declared and present frame counts
 * take the place of the reader's length.
 */
#include "plugin/OstrafenIrFile.h"

#include "plugin/OstrafenWavLayout.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <system_error>

namespace
{
    juce::String refused (const juce::File& file, const juce::String& reason)
    {
        return "Cannot load " + file.getFileName() + ": " + reason;
    }

    // Only error is set, so the caller sees a null ir and a default description.
    OstrafenIrFile::Result refusal (const juce::File& file, const juce::String& reason)
    {
        OstrafenIrFile::Result result;
        result.error = refused (file, reason);
        return result;
    }

    juce::String hertz (double rate)
    {
        // One decimal, so 44100 gives "44.1 kHz".
        return juce::String (rate / 1000.0, 1) + " kHz";
    }

    // Seconds with as many decimals as it takes to tell them from the limit (30.0 s would hide
    // the one sample too many).
    juce::String seconds (double value)
    {
        constexpr int mostDecimals = 6;
        // For 30.00002 s, "30.0" parses to 30.0, which is not above the limit, so the loop goes on
        // until five decimals give "30.00002".
        for (int decimals = 1; decimals < mostDecimals; ++decimals)
            if (const auto text = juce::String (value, decimals);
                (text.getDoubleValue() > OstrafenIrFile::maxSeconds) == (value > OstrafenIrFile::maxSeconds))
                return text;
        return juce::String (value, mostDecimals);
    }

    // The framework's readers, and ours for 64-bit float WAV (which the framework does not take).
    // wav is filled when the file is a WAV file.
    std::unique_ptr<juce::AudioFormatReader> openReader (const juce::File& file, OstrafenWavLayout::Layout& wav, bool& isWav)
    {
        // The layout's fields mean something only when this returns true.
        isWav = OstrafenWavLayout::read (file, wav);
        if (isWav && wav.isFloat64())
            return OstrafenWavLayout::createFloat64Reader (file, wav);
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        // The raw pointer the manager returns is owned by the caller from here on; it is null when
        // no registered format recognises the file.
        return std::unique_ptr<juce::AudioFormatReader> (formats.createReaderFor (file));
    }

    // A sample this small (zero or denormal) is silence: below the smallest normal float.
    bool isAudible (float sample)
    {
        // The smallest normal float is about 1.18e-38, so zero and every denormal count as
        // silence.
        return std::abs (sample) >= std::numeric_limits<float>::min();
    }
}

namespace OstrafenIrFile
{
    bool describe (const juce::File& file, Description& description)
    {
        std::error_code error;
        // This overload of is_regular_file reports failure through error instead of throwing, so a
        // path that cannot be queried simply gives false.
        if (! std::filesystem::is_regular_file (file.getFullPathName().toStdString(), error))
            return false;
        OstrafenWavLayout::Layout wav;
        bool isWav = false;
        const auto reader = openReader (file, wav, isWav);
        if (reader == nullptr)
            return false;
        description.name = file.getFileName();
        description.numChannels = static_cast<int> (reader->numChannels);
        description.sampleRate = reader->sampleRate;
        // This is the header's count even for a WAV file that is cut short, the same length read
        // stores.
        description.lengthInSamples = isWav ? wav.declaredFrames : reader->lengthInSamples;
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
            return refusal (file, "it is a folder, not an audio file");
        // The error_code overload of status gives not_found for a missing path and none for other
        // failures.
        if (type == std::filesystem::file_type::not_found || type == std::filesystem::file_type::none)
            return refusal (file, "the file does not exist");
        // Opening a stream here finds a missing read permission before any audio reader is made.
        if (type != std::filesystem::file_type::regular || ! juce::FileInputStream (file).openedOk())
            return refusal (file, "the file cannot be read (no permission, or not a regular file)");
        if (file.getSize() > maxFileBytes)
            return refusal (file, "the file is larger than " + juce::String (maxFileBytes / (1024 * 1024)) + " MB");

        OstrafenWavLayout::Layout wav;
        bool isWav = false;
        const auto reader = openReader (file, wav, isWav);
        if (reader == nullptr)
            return refusal (file, "not a WAV, AIFF, FLAC or Ogg Vorbis file, or its header is damaged");

        const auto channels = static_cast<int> (reader->numChannels);
        const double rate = reader->sampleRate;
        // As the header states it; a WAV file cut short holds only its present frames.
        const auto length = isWav ? wav.declaredFrames : reader->lengthInSamples;
        // The min keeps a trailing data chunk that holds more frames than the header declares from
        // growing the buffer.
        const auto present = isWav ? std::min (wav.presentFrames, length) : length;
        if (channels != 1 && channels != 2 && channels != UserIr::trueStereoChannels)
            return refusal (file, "it has " + juce::String (channels) + " channels; IR files have 1, 2 or 4 (true stereo: LL, LR, RL, RR)");
        // Written as a negation, so a NaN rate is refused as well.
        if (! (rate >= minSampleRate && rate <= maxSampleRate))
            return refusal (file, "its sample rate of " + hertz (rate) + " is outside 8 ... 384 kHz");
        if (length <= 0)
            return refusal (file, "it holds no samples");
        // At 48 kHz the limit is 1,440,000 frames, and 1,440,001 is refused as lasting "30.00002"
        // s.
        if (static_cast<double> (length) > maxSeconds * rate)
            return refusal (file, "it lasts " + seconds (static_cast<double> (length) / rate) + " s; IRs may last 30 s");
        if (present <= 0)
            return refusal (file, "it is cut short: none of its samples are in the file");

        // Within the limits, present is at most 30 s at 384 kHz (11,520,000 frames), which fits in
        // an int.
        juce::AudioBuffer<float> buffer (channels, static_cast<int> (present));
        if (! reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, channels > 1))
            return refusal (file, "its audio data is damaged or cut short");

        // The last sample that is not an exact zero, and the checks of every sample.
        int end = 0;
        bool audible = false;
        for (int c = 0; c < channels; ++c)
        {
            const float* samples = buffer.getReadPointer (c);
            for (int i = 0; i < buffer.getNumSamples(); ++i)
            {
                if (! std::isfinite (samples[i]))
                    return refusal (file, "it contains samples that are not numbers (NaN or infinite)");
                // end is one past the last nonzero index over all channels, so every channel keeps
                // the same length: nonzero samples up to index 99 on the left and 149 on the right
                // give 150.
                if (samples[i] != 0.0f)
                    end = std::max (end, i + 1);
                // A denormal still counts toward end but does not make the file audible.
                audible = audible || isAudible (samples[i]);
            }
        }
        if (! audible)
            return refusal (file, "it is silent (no sample above the smallest normal level)");

        auto ir = std::make_shared<UserIr>();
        ir->sampleRate = rate;
        ir->numChannels = channels;
        for (int c = 0; c < channels; ++c)
            ir->channels[(size_t) c].assign (buffer.getReadPointer (c), buffer.getReadPointer (c) + end);

        result.ir = std::move (ir);
        // The declared length is stored, not the trimmed or present one, which matches what
        // describe reports.
        result.description = { file.getFileName(), channels, rate, length };
        // A cut-short file still loads: 48000 of 96000 frames at 48 kHz gives "1.00 s of its 2.00
        // s are missing; the first 1.00 s play".
        if (present < length)
            result.warning = file.getFileName() + " is cut short: " + juce::String (static_cast<double> (length - present) / rate, 2)
                             + " s of its " + juce::String (static_cast<double> (length) / rate, 2) + " s are missing; the first "
                             + juce::String (static_cast<double> (present) / rate, 2) + " s play";
        return result;
    }
}
