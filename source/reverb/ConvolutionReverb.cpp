#include "reverb/ConvolutionReverb.h"

#include "reverb/SamplerateConverter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
    constexpr uint32_t zeroTail = IrCatalogue::zeroTailLength;

    // x for curve entry k: k/1023 in double, rounded through single precision.
    double curveX (int k)
    {
        return static_cast<double> (static_cast<float> (k / 1023.0));
    }
}

ConvolutionReverb::ConvolutionReverb()
    : irUpdater ("IrUpdater", [] {}, [] {}, [this] { updateIr(); })
{
}

ConvolutionReverb::~ConvolutionReverb()
{
    exit();
}

void ConvolutionReverb::init()
{
    for (int k = 0; k < curveSize; ++k)
    {
        const double x = curveX (k);

        const auto level = static_cast<float> (60.0 * std::log10 (x));
        gainCurve[(size_t) k] = (x > 1e-6 && level > -120.0f) ? std::pow (10.0f, 0.05f * level) : 0.0f;

        lowpassCutoffCurve[(size_t) k] = static_cast<float> (std::exp (5.393627546352362 + x * 4.509860006183765));
        highpassCutoffCurve[(size_t) k] = static_cast<float> (std::exp (2.995732273553991 + x * 5.0106352940962555));

        const auto ratio = static_cast<float> ((std::pow (10.0, static_cast<double> (2.15f) * x) - 1.0) / 140.25378548042053);
        decayCurve[(size_t) k] = ratio * 0.985f + 0.015f;
    }

    for (size_t c = 0; c < 2; ++c)
    {
        lowpassFilters[c].init (true);
        highpassFilters[c].init (false);
    }
}

void ConvolutionReverb::exit()
{
    engine.exit();
    for (size_t c = 0; c < 2; ++c)
    {
        lowpassFilters[c].exit();
        highpassFilters[c].exit();
    }
    irUpdater.stopThread (2000);

    // Engine and updater are stopped now; only a reconfiguration starts them again.
    needsReconfigure = true;
}

bool ConvolutionReverb::isAccepted (double sampleRate, int numSamples)
{
    const bool powerOfTwo = numSamples > 0 && (numSamples & (numSamples - 1)) == 0;
    return numSamples >= minBlockSize && numSamples <= maxBlockSize && powerOfTwo && sampleRate <= maxSampleRate;
}

void ConvolutionReverb::setNonRealtime (bool shouldBeNonRealtime)
{
    nonRealtime = shouldBeNonRealtime;
    engine.setNonRealtime (shouldBeNonRealtime);
}

float ConvolutionReverb::curveLookup (const float* curve, float x)
{
    const float position = std::clamp (x, 0.0f, 1.0f) * 1023.0f;
    const auto index = static_cast<int> (position);
    if (index >= curveSize - 1)
        return curve[curveSize - 1];
    const float fraction = position - static_cast<float> (index);
    return (1.0f - fraction) * curve[index] + fraction * curve[index + 1];
}

void ConvolutionReverb::process (const float* const* __restrict input, float* const* __restrict output, bool stereo,
                                 double newSampleRate, int numSamples, float decay, float color, float dryWet, int newIrIndex)
{
    const auto channels = static_cast<uint8_t> (stereo ? 2 : 1);

    if (! isAccepted (newSampleRate, numSamples))
    {
        for (int c = 0; c < channels; ++c)
            std::copy (input[c], input[c] + std::max (numSamples, 0), output[c]);
        return;
    }

    // The processor only passes 0 ... 5; anything else selects the nearest entry.
    newIrIndex = std::clamp (newIrIndex, 0, IrCatalogue::numEntries - 1);

    // The rate is compared as it is stored: a rate with no exact single-precision value would
    // otherwise count as a change in every block.
    const auto rateAsStored = static_cast<float> (newSampleRate);
    // Any change of IR, rate, block size or channel count (or a stop by exit) reconfigures. Each
    // of the four members either changes or already holds its new value, so all are assigned.
    if (newIrIndex != irIndex || rateAsStored != sampleRate || numSamples != blockSize
        || channels != numChannels || needsReconfigure)
    {
        // The updater reads these members, so it stops before they change.
        irUpdater.stopThread (2000);
        irIndex = newIrIndex;
        blockSize = numSamples;
        sampleRate = rateAsStored;
        numChannels = channels;
        reconfigure();
    }

    const float dryTarget = dryWet < 0.0f ? gainCurve[curveSize - 1] : curveLookup (gainCurve.data(), 1.0f - dryWet);
    const float wetTarget = dryWet > 0.0f ? gainCurve[curveSize - 1] : curveLookup (gainCurve.data(), 1.0f + dryWet);
    applyGains (input, numSamples, dryTarget, wetTarget);

    handOver (decay, color);

    const float* wet[2] = { wetInput[0].data(), wetInput[1].data() };
    engine.process (wet, output);

    for (int c = 0; c < channels; ++c)
    {
        float* out = output[c];
        const float* dry = dryBuffer[(size_t) c].data();
        for (int j = 0; j < numSamples; ++j)
            out[j] += dry[j];
    }
}

void ConvolutionReverb::applyGains (const float* const* input, int numSamples, float dryTarget, float wetTarget)
{
    const float c = gainSmoothing;
    const bool stereo = numChannels == 2;
    const auto segments = static_cast<int> (std::min<uint32_t> (numSegments, static_cast<uint32_t> (numSamples) / segmentLength));

    for (int segment = 0; segment < segments; ++segment)
    {
        float newDry = c * dryGain + (dryTarget - c * dryTarget);
        float newWet = c * wetGain + (wetTarget - c * wetTarget);
        if (newDry == dryGain)
            newDry = dryTarget;
        if (newWet == wetGain)
            newWet = wetTarget;

        const float dryStep = (newDry - dryGain) / static_cast<float> (segmentLength);
        const float wetStep = (newWet - wetGain) / static_cast<float> (segmentLength);
        float gd = dryGain;
        float gw = wetGain;
        const auto start = static_cast<size_t> (segment) * segmentLength;

        for (size_t j = start; j < start + segmentLength; ++j)
        {
            dryBuffer[0][j] = gd * input[0][j];
            wetInput[0][j] = gw * input[0][j];
            if (stereo)
            {
                dryBuffer[1][j] = gd * input[1][j];
                wetInput[1][j] = gw * input[1][j];
            }
            gd += dryStep;
            gw += wetStep;
        }

        dryGain = newDry;
        wetGain = newWet;
    }
}

void ConvolutionReverb::handOver (float decay, float color)
{
    if (! engine.isReadyToSwitchIrSet())
        return;

    // Offline, a hand-over never depends on how fast the updater happens to run: the audio
    // thread waits for the rebuild that is due.
    if (nonRealtime && irUpdater.isThreadRunning())
        while (updatePending.load())
            rebuildFinished.wait (1);

    if (updatePending.load())
        return;

    const uint8_t next = nextIrSet.load();
    engine.selectIrSet (next);
    nextIrSet.exchange (static_cast<uint8_t> (1 - next));
    postedDecay.exchange (decay);
    postedColor.exchange (color);
    updatePending.exchange (true);
    irUpdater.notify();
}

void ConvolutionReverb::reconfigure()
{
    // The caller has stopped the updater (a rebuild in progress finished first). A hand-over
    // whose rebuild the stop skipped would leave updatePending set forever, so it is cleared
    // here; and since updateIr does nothing while it is clear, a wake-up left over from before
    // the stop cannot start a rebuild while the buffers below are rewritten.
    updatePending.exchange (false);
    irUpdater.startThread (juce::Thread::Priority::high);

    numSegments = static_cast<uint32_t> (blockSize) / segmentLength;
    gainSmoothing = std::exp (-2200.0f / ((sampleRate / static_cast<float> (segmentLength)) * 5.0f));
    irSmoothing = std::exp (-2200.0f / (sampleRate * (1.0f / 16384.0f) * 80.0f));

    engine.exit();

    for (auto& channel : irSource)
        std::fill (channel.begin(), channel.end(), 0.0f);
    for (auto& set : irSets)
        for (auto& channel : set)
            std::fill (channel.begin(), channel.end(), 0.0f);

    const auto& entry = irCatalogue[irIndex];
    const uint32_t stored = entry.length;
    if (sampleRate == 48000.0f)
    {
        std::copy (entry.left, entry.left + stored, irSource[0].data());
        std::copy (entry.right, entry.right + stored, irSource[1].data());
        irLength = stored - zeroTail;
    }
    else
    {
        const float* in[2] = { entry.left, entry.right };
        float* out[2] = { irSource[0].data(), irSource[1].data() };
        SamplerateConverter::convert (48000.0, static_cast<double> (sampleRate), in, out, stored - zeroTail, irBufferCapacity, irLength);
        if (irLength < minimumIrLength)
            irLength = minimumIrLength;
    }
    const uint32_t capacity = std::min (irLength + zeroTail, irBufferCapacity);

    double energy = 0.0;
    for (int c = 0; c < numChannels; ++c)
        for (uint32_t i = 0; i < irLength; ++i)
        {
            const float sample = irSource[(size_t) c][i];
            energy += static_cast<double> (sample * sample);
        }
    energy /= numChannels;
    if (energy > static_cast<double> (1e-7f))
    {
        const auto gain = static_cast<float> (static_cast<double> (0.65f) / std::sqrt (energy));
        for (int c = 0; c < numChannels; ++c)
            for (uint32_t i = 0; i < irLength; ++i)
                irSource[(size_t) c][i] *= gain;
    }

    const float* set0[2] = { irSets[0][0].data(), irSets[0][1].data() };
    const float* set1[2] = { irSets[1][0].data(), irSets[1][1].data() };
    engine.init (static_cast<double> (sampleRate), static_cast<uint32_t> (blockSize), numChannels, set0, set1, irLength, capacity);
    engine.setNonRealtime (nonRealtime);

    for (auto* filters : { &lowpassFilters, &highpassFilters })
        for (auto& filter : *filters)
        {
            filter.b0 = 1.0;
            filter.b1 = filter.b2 = filter.a1 = filter.a2 = 0.0;
            filter.state1 = filter.state2 = 0.0;
        }

    needsReconfigure = false;
    ++reconfigureCount;
}

void ConvolutionReverb::updateIr()
{
    // Only a hand-over starts a rebuild; a stray wake-up finds nothing pending.
    if (! updatePending.load())
        return;

    const int nc = numChannels;
    const uint32_t length = irLength;
    const uint8_t set = nextIrSet.load();

    const float target = curveLookup (decayCurve.data(), postedDecay.load());
    smoothedDecay = irSmoothing * smoothedDecay + (target - irSmoothing * target);
    const auto keptLength = static_cast<uint32_t> (static_cast<float> (length) * smoothedDecay);

    const float fadeTime = std::min (1.5f * sampleRate, 2.3f * static_cast<float> (keptLength));
    const float k = std::exp (-2.2f / fadeTime);

    float y = 1.0f;
    for (uint32_t i = 0; i < length; ++i)
    {
        const float x = i < keptLength ? 1.0f : 0.0f;
        y = k * y + (1.0f - k) * x;
        for (int c = 0; c < nc; ++c)
            irSets[set][(size_t) c][i] = y * irSource[(size_t) c][i];
    }

    const float color = postedColor.load();
    const float lowpassTarget = color <= 0.0f ? curveLookup (lowpassCutoffCurve.data(), 1.0f + color) : 20000.0f;
    const float highpassTarget = color <= 0.0f ? 20.0f : curveLookup (highpassCutoffCurve.data(), color);

    for (int c = 0; c < nc; ++c)
    {
        for (auto* filter : { &lowpassFilters[(size_t) c], &highpassFilters[(size_t) c] })
        {
            const float filterTarget = filter->isLowpass ? lowpassTarget : highpassTarget;
            filter->state1 = filter->state2 = 0.0;
            filter->cutoff = irSmoothing * filter->cutoff + (filterTarget - irSmoothing * filterTarget);
            filter->computeCoefficientsButterworth2ndOrder (static_cast<double> (sampleRate));
            filter->processInPlace (irSets[set][(size_t) c].data(), length);
        }
    }

    updatePending.exchange (false);
    rebuildFinished.signal();
}
