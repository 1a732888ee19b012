#include "Eventually.h"
#include "ReverbTestSupport.h"

#include <gtest/gtest.h>

// A true-stereo user IR in a reverb with room for it (prepared while it was held): changes
// between it and a venue (a stereo set) go both ways through the engine's one change path.
namespace
{
    using Settings = ConvolutionReverb::Settings;
    constexpr int venue = 3;
    constexpr uint32_t userIrId = 5;

    // Four paths made of venue samples, each a different mix, at the venues' own rate.
    std::shared_ptr<const UserIr> trueStereoIr (const IrCatalogue& catalogue)
    {
        const auto& a = catalogue[1];
        const auto& b = catalogue[4];
        const uint32_t length = std::min (a.length, b.length) - IrCatalogue::zeroTailLength;
        auto ir = std::make_shared<UserIr>();
        ir->sampleRate = IrCatalogue::nativeSampleRate;
        ir->numChannels = UserIr::trueStereoChannels;
        const float* sources[] = { a.left, b.right, b.left, a.right };
        const float gains[] = { 1.0f, 0.5f, -0.3f, 0.9f };
        for (size_t c = 0; c < 4; ++c)
        {
            ir->channels[c].resize (length);
            for (uint32_t i = 0; i < length; ++i)
                ir->channels[c][i] = gains[c] * sources[c][i];
        }
        return ir;
    }

    Settings choose (bool userIr)
    {
        Settings settings;
        settings.dryWet = 1.0f;
        settings.irIndex = venue;
        settings.userIrId = userIr ? userIrId : 0;
        return settings;
    }
}  // namespace

// One reverb changes in the middle of the noise, another plays the new choice all along: from the
// end of the change (within 150 ms of the choice at 48 kHz offline) both answer alike, and in real
// time the output is the offline render's from the end of its change on.
TEST (ReverbTrueStereo, changesBetweenAVenueAndATrueStereoIrComeIntoForceBothWays)
{
    const IrCatalogue catalogue;
    const auto ir = trueStereoIr (catalogue);
    // Each direction at one internal block: the direct stage's, and a head FFT stage's.
    for (const auto& [toUserIr, n] : { std::pair { true, 32 }, std::pair { false, 1024 } })
    {
        SCOPED_TRACE (std::string (toUserIr ? "venue to true stereo, block " : "true stereo to venue, block ") + std::to_string (n));
        const size_t length = 48000 * 2;
        const size_t choiceAt = 48000;
        const auto input = stereoNoise (length, 17);
        const auto render = [&] (bool offline, bool fromUserIr, size_t& inForceAt)
        {
            ConvolutionReverb reverb;
            reverb.setNonRealtime (offline);
            reverb.setUserIr (ir);
            EXPECT_TRUE (reverb.prepare (48000.0, n, 2, choose (fromUserIr)));
            std::vector<std::vector<float>> out (2, std::vector<float> (length));
            inForceAt = 0;
            for (size_t position = 0; position < length; position += (size_t) n)
            {
                const int count = (int) std::min<size_t> ((size_t) n, length - position);
                const float* in[2] = { input[0].data() + position, input[1].data() + position };
                float* o[2] = { out[0].data() + position, out[1].data() + position };
                const bool chosen = position + (size_t) count > choiceAt;
                reverb.process (in, o, count, choose (chosen ? toUserIr : fromUserIr));
                if (chosen && inForceAt == 0 && ! ReverbAccess::changeUnderWay (reverb))
                    inForceAt = position + (size_t) count;
                // In real time the updater builds between calls, as on a fast enough machine.
                if (! offline && ReverbAccess::changeUnderWay (reverb))
                {
                    EXPECT_TRUE (eventually ([&] { return ReverbAccess::updaterIdle (reverb); }));
                }
            }
            return out;
        };

        size_t offlineInForce = 0, realtimeInForce = 0, unused = 0;
        const auto fresh = render (true, toUserIr, unused);
        const auto offline = render (true, ! toUserIr, offlineInForce);
        const auto realtime = render (false, ! toUserIr, realtimeInForce);
        expectChangeInForce (fresh, offline, realtime, choiceAt, offlineInForce, realtimeInForce);
    }
}

// A mono reverb plays what a mono input fed to both sides gives on the left output: left to left
// plus right to left, normalised on that sum. Each path holds different samples, so playing
// another pair (left to left plus left to right, say) sounds different.
TEST (ReverbTrueStereo, aMonoReverbPlaysLeftToLeftPlusRightToLeft)
{
    const IrCatalogue catalogue;
    const auto ir = trueStereoIr (catalogue);
    constexpr size_t leftToLeft = 0, rightToLeft = 2;
    auto mixed = std::make_shared<UserIr>();
    mixed->sampleRate = ir->sampleRate;
    mixed->numChannels = 1;
    mixed->channels[0].resize (ir->length());
    for (size_t i = 0; i < ir->length(); ++i)
        mixed->channels[0][i] = ir->channels[leftToLeft][i] + ir->channels[rightToLeft][i];

    const auto input = stereoNoise (48000, 23);
    const auto monoRender = [&] (std::shared_ptr<const UserIr> userIr)
    {
        ConvolutionReverb reverb;
        reverb.setNonRealtime (true);
        reverb.setUserIr (std::move (userIr));
        EXPECT_TRUE (reverb.prepare (48000.0, 512, 1, choose (true)));
        return renderPattern (reverb, { input[0] }, { 512 }, choose (true))[0];
    };
    const auto expected = monoRender (mixed);
    const auto actual = monoRender (ir);
    float peak = 0.0f;
    for (float s : expected)
        peak = std::max (peak, std::abs (s));
    ASSERT_GT (peak, 0.0f);
    for (size_t i = 0; i < expected.size(); ++i)
        ASSERT_NEAR (actual[i], expected[i], 1e-6f * peak) << "sample " << i;
}
