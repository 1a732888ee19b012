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
    const uint32_t converted = ir.sampleRate == sessionRate ? ir.length()
                                                            : SamplerateConverter::convertedLength (ir.sampleRate, sessionRate, ir.length(),
                                                                                                    std::numeric_limits<uint32_t>::max());
    return std::min (std::max (converted, minimumLength), capacity);
}

float UserIrSource::prepare (const UserIr& ir, double sessionRate, int numChannels, uint32_t minimumLength, uint32_t capacity,
                             std::array<IrBuffer, 2>& output)
{
    const uint32_t length = preparedLength (ir, sessionRate, minimumLength, capacity);
    const float* input[2] = { ir.side (0), ir.side (1) };
    for (int c = 0; c < numChannels; ++c)
        if (! output[(size_t) c].resize (length))
        {
            for (auto& channel : output)
                channel.release();
            return 1.0f;
        }
    float* destination[2] = { output[0].data(), output[1].data() };

    uint32_t written = 0;
    if (ir.sampleRate == sessionRate)
    {
        written = std::min (ir.length(), length);
        for (int c = 0; c < numChannels; ++c)
            std::copy (input[c], input[c] + written, destination[c]);
    }
    else
    {
        SamplerateConverter::convert (ir.sampleRate, sessionRate, input, destination, ir.length(), length, written, numChannels);
    }
    for (int c = 0; c < numChannels; ++c)
        std::fill (destination[c] + written, destination[c] + length, 0.0f);

    return levelGain (ir, sessionRate, numChannels);
}

float UserIrSource::levelGain (const UserIr& ir, double sessionRate, int numChannels)
{
    const float* input[2] = { ir.side (0), ir.side (1) };
    return IrLevel::gain (IrLevel::meanChannelEnergy (input, ir.length(), numChannels), ir.sampleRate, sessionRate);
}
