/*
 * Holds the user's IR behind a mutex and turns it into the channels the reverb plays at the
 * session's rate. set swaps the held pointer under the lock, and get copies it out. The static
 * functions take the IR by reference and keep no state between calls. prepare takes its length
 * from preparedLength, its channel count from setChannelsFor and its source pointers from
 * playedChannels, then copies or converts, pads with zeros and measures the level gain.
 * playsInPlace makes the same choices but skips the copy when nothing would change.
 */
#include "reverb/UserIrSource.h"

#include "reverb/IrLevel.h"
#include "reverb/SamplerateConverter.h"

#include <algorithm>
#include <limits>
#include <utility>

void UserIrSource::set (std::shared_ptr<const UserIr> ir)
{
    std::shared_ptr<const UserIr> previous;
    {
        const std::lock_guard<std::mutex> guard (lock);
        // The old IR moves into previous instead of being released inside the locked block, so its
        // destruction cannot hold up a get on another thread.
        previous = std::exchange (current, std::move (ir));
    }
    // previous is freed here, outside the lock.
}

std::shared_ptr<const UserIr> UserIrSource::get() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return current;
}

uint32_t UserIrSource::preparedLength (const UserIr& ir, double sessionRate, uint32_t minimumLength, uint32_t capacity)
{
    // Passing the largest uint32_t as the limit asks convertedLength for the unclamped length, and
    // the clamp is applied once below. For example, 9600 samples at 96 kHz into a 48 kHz session
    // give 4800.
    const uint32_t converted = ir.sampleRate == sessionRate ? ir.length()
                                                            : SamplerateConverter::convertedLength (ir.sampleRate, sessionRate, ir.length(),
                                                                                                    std::numeric_limits<uint32_t>::max());
    // capacity is applied last, so it wins over minimumLength: minimumLength 8000 with capacity
    // 6000 gives 6000.
    return std::min (std::max (converted, minimumLength), capacity);
}

int UserIrSource::setChannelsFor (const UserIr& ir, int numChannels, int roomChannels)
{
    if (ir.isTrueStereo() && numChannels == 2 && roomChannels >= UserIr::trueStereoChannels)
        return UserIr::trueStereoChannels;
    return numChannels;
}

namespace
{
    // The channels ir plays with `channels` set channels, at its own rate: its own, or for a
    // true-stereo IR in a mono reverb the mix of left to left and right to left, in mixed.
    UserIrSource::Sources playedChannels (const UserIr& ir, int channels, std::vector<float>& mixed)
    {
        constexpr int leftToLeft = 0, rightToLeft = 2, rightToRight = 3;
        // By default the entries are the IR's two sides. For a mono IR both point at channel 0;
        // for a true-stereo IR side 0 is left to left, so the stereo case below only replaces
        // entry 1.
        UserIrSource::Sources input { ir.side (0), ir.side (1) };
        if (ir.isTrueStereo() && channels == UserIr::trueStereoChannels)
        {
            for (int c = 0; c < channels; ++c)
                input[(size_t) c] = ir.channels[(size_t) c].data();
        }
        else if (ir.isTrueStereo() && channels == 2)
        {
            input[1] = ir.channels[rightToRight].data();
        }
        else if (ir.isTrueStereo())
        {
            const auto& left = ir.channels[leftToLeft];
            const auto& right = ir.channels[rightToLeft];
            // The sum lives in the caller's mixed, so the returned pointer is valid only as long
            // as mixed lives unresized.
            mixed.resize (left.size());
            for (size_t i = 0; i < mixed.size(); ++i)
                mixed[i] = left[i] + right[i];
            input[0] = mixed.data();
        }
        return input;
    }

    // By its energy per second at its own rate, as a venue is (see IrLevel).
    float levelGain (const UserIr& ir, const UserIrSource::Sources& input, int channels, double sessionRate)
    {
        return IrLevel::gain (IrLevel::meanChannelEnergy (input.data(), ir.length(), channels), ir.sampleRate, sessionRate);
    }
}

float UserIrSource::prepare (const UserIr& ir, double sessionRate, int numChannels, int roomChannels, uint32_t minimumLength,
                             uint32_t capacity, Channels& output)
{
    const uint32_t length = preparedLength (ir, sessionRate, minimumLength, capacity);
    const int channels = setChannelsFor (ir, numChannels, roomChannels);
    std::vector<float> mixed;
    const auto input = playedChannels (ir, channels, mixed);

    float* destination[maxSetChannels] = {};
    for (int c = 0; c < channels; ++c)
    {
        // On a failed resize every buffer is released, not just this one, so output ends up empty
        // and the neutral gain 1 is returned.
        if (! output[(size_t) c].resize (length))
        {
            for (auto& channel : output)
                channel.release();
            return 1.0f;
        }
        destination[c] = output[(size_t) c].data();
    }

    uint32_t written = 0;
    if (ir.sampleRate == sessionRate)
    {
        written = std::min (ir.length(), length);
        for (int c = 0; c < channels; ++c)
            std::copy (input[(size_t) c], input[(size_t) c] + written, destination[c]);
    }
    else
    {
        // The converter takes two channels at a time.
        for (int first = 0; first < channels; first += 2)
            SamplerateConverter::convert (ir.sampleRate, sessionRate, input.data() + first, destination + first, ir.length(), length,
                                          written, std::min (2, channels - first));
    }
    for (int c = 0; c < channels; ++c)
        std::fill (destination[c] + written, destination[c] + length, 0.0f);

    // The gain is measured on the played channels at the IR's own rate and length, before
    // conversion; mixed is still alive here for a mono mix.
    return levelGain (ir, input, channels, sessionRate);
}

bool UserIrSource::playsInPlace (const UserIr& ir, double sessionRate, int numChannels, int roomChannels, uint32_t minimumLength,
                                 Sources& sources, float& gain)
{
    const int channels = setChannelsFor (ir, numChannels, roomChannels);
    const bool mixes = ir.isTrueStereo() && channels == 1;
    if (ir.sampleRate != sessionRate || ir.length() < minimumLength || mixes)
        return false;
    std::vector<float> unused;
    // With mixing ruled out above, playedChannels never writes to unused, so sources point only
    // into ir's own channels and stay valid while ir lives.
    sources = playedChannels (ir, channels, unused);
    gain = levelGain (ir, sources, channels, sessionRate);
    return true;
}
