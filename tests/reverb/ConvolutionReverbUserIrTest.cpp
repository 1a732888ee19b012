/*
 * Checks how the reverb plays an impulse response handed to it through setUserIr. A venue's
 * samples given as a user IR must render exactly like that venue. A mono IR must feed both sides.
 * prepare must make room for a long IR, and a later, longer one is cut at that room. An IR handed
 * over in real time must be built away from the audio calls. venueAsUserIr builds such IRs from
 * the catalogue, and render runs an offline reverb through renderPattern in 512-sample calls.
 * setUserIr is called before prepare wherever the test needs room made for the IR.
 */
#include "AllocationCounter.h"
#include "ReverbTestSupport.h"
#include "ThreadStartCounter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

namespace
{
    using Settings = ConvolutionReverb::Settings;

    // The meaningful samples of a venue (its zero tail left out), as a user IR file holds them.
    std::shared_ptr<const UserIr> venueAsUserIr (const IrCatalogue& catalogue, int index, int numChannels = 2)
    {
        const auto& entry = catalogue[index];
        // The catalogue's zero tail is dropped, so the user IR holds only the meaningful samples;
        // the first test needs the reverb to give the same output with or without that tail.
        const uint32_t length = entry.length - IrCatalogue::zeroTailLength;
        auto ir = std::make_shared<UserIr>();
        ir->sampleRate = IrCatalogue::nativeSampleRate;
        ir->numChannels = numChannels;
        ir->channels[0].assign (entry.left, entry.left + length);
        // A mono IR fills channel 0 only; channel 1 is left empty.
        if (numChannels > 1)
            ir->channels[1].assign (entry.right, entry.right + length);
        return ir;
    }

    std::vector<std::vector<float>> render (const Settings& settings, double rate, std::shared_ptr<const UserIr> userIr, size_t length)
    {
        ConvolutionReverb reverb;
        reverb.setNonRealtime (true);
        reverb.setUserIr (std::move (userIr));
        EXPECT_TRUE (reverb.prepare (rate, 512, 2, settings));
        // The noise seed is the same for every call, so two renders differ only in their settings
        // and IR.
        return renderPattern (reverb, stereoNoise (length, 5), { 512 }, settings);
    }
}

TEST (ReverbUserIr, aUserIrWithAVenuesSamplesPlaysExactlyAsThatVenueAtAnyRateAndSetting)
{
    const IrCatalogue catalogue;
    const auto ir = venueAsUserIr (catalogue, 2);
    struct Case
    {
        double rate;
        float decay, color;
        bool reverse;
    };
    for (const auto& c : { Case { 48000.0, 1.0f, 0.0f, false }, Case { 48000.0, 0.4f, 0.5f, true }, Case { 44100.0, 0.7f, -0.6f, false } })
    {
        Settings venue;
        venue.irIndex = 2;
        venue.decay = c.decay;
        venue.color = c.color;
        venue.reverse = c.reverse;
        venue.dryWet = 0.5f;
        Settings user = venue;
        // irIndex differs from the venue's own index, so equal output shows that the user IR
        // plays, not venue 4.
        user.irIndex = 4;  // the user IR plays instead
        user.userIrId = 1;

        // The reverb with no user IR plays venue 2 itself; the user render must match it with
        // exact float equality across decay, colour, reverse and the 44.1 kHz rate.
        const auto expected = render (venue, c.rate, nullptr, 24000);
        const auto actual = render (user, c.rate, ir, 24000);
        for (size_t channel = 0; channel < 2; ++channel)
            for (size_t i = 0; i < expected[channel].size(); ++i)
                ASSERT_EQ (actual[channel][i], expected[channel][i]) << c.rate << " Hz, channel " << channel << ", sample " << i;
    }
}

TEST (ReverbUserIr, aMonoUserIrPlaysOnBothSides)
{
    const IrCatalogue catalogue;
    Settings settings;
    settings.dryWet = 1.0f;
    settings.userIrId = 7;
    ConvolutionReverb reverb;
    reverb.setNonRealtime (true);
    reverb.setUserIr (venueAsUserIr (catalogue, 1, 1));
    ASSERT_TRUE (reverb.prepare (96000.0, 256, 2, settings));
    auto input = stereoNoise (9000, 2);
    // Both input sides are equal, so equal output sides show that the single IR channel drives
    // both.
    input[1] = input[0];
    const auto output = renderPattern (reverb, input, { 256 }, settings);
    EXPECT_GT (peakOf (output), 0.01f);
    EXPECT_EQ (output[0], output[1]);
}

TEST (ReverbUserIr, prepareMakesRoomForALongUserIrAndALaterLongerOneIsCutAtTheCapacity)
{
    auto longIr = std::make_shared<UserIr>();
    longIr->sampleRate = 96000.0;
    longIr->numChannels = 2;
    for (auto& channel : longIr->channels)
    {
        // 12 s at 96 kHz is 1152000 samples per channel, with a decaying spike every 997 samples
        // and zeros in between.
        channel.assign ((size_t) (12.0 * longIr->sampleRate), 0.0f);
        for (size_t i = 0; i < channel.size(); i += 997)
            channel[i] = std::exp (-(float) i / 200000.0f);
    }

    ConvolutionReverb reverb;
    EXPECT_EQ (reverb.getUserIrCapacitySeconds(), ConvolutionReverb::maxUserIrSeconds);
    reverb.setUserIr (longIr);
    Settings settings;
    settings.userIrId = 1;
    ASSERT_TRUE (reverb.prepare (48000.0, 512, 2, settings));
    // Prepared at 48 kHz, the 12 s IR takes 12 × 48000 = 576000 samples, and the capacity grows to
    // at least its length.
    EXPECT_GE (reverb.getUserIrCapacitySeconds(), 12.0);
    EXPECT_EQ (ReverbAccess::irLength (reverb), 12u * 48000u);

    // Longer than the buffers now hold: played cut, never past them.
    auto longer = std::make_shared<UserIr> (*longIr);
    for (auto& channel : longer->channels)
        channel.resize ((size_t) (20.0 * longer->sampleRate), 0.001f);
    reverb.setUserIr (longer);
    reverb.setNonRealtime (true);
    settings.userIrId = 2;
    std::vector<std::vector<float>> input (2, std::vector<float> (48000, 0.1f));
    const auto output = renderPattern (reverb, input, { 512 }, settings);
    // The length stays 576000 rather than 20 × 48000: the longer IR is played cut at the capacity.
    EXPECT_EQ (ReverbAccess::irLength (reverb), 12u * 48000u);
    for (const auto& channel : output)
        for (float s : channel)
            ASSERT_TRUE (std::isfinite (s));
}

TEST (ReverbUserIr, aUserIrHandedOverInRealTimeIsBuiltInTheBackgroundAndFadesInWithoutAllocatingOnTheAudioThread)
{
    const IrCatalogue catalogue;
    const auto ir = venueAsUserIr (catalogue, 5);
    // Unlike the reference rig below, this rig is built with false as its first argument, for the
    // real-time path.
    ReverbRig rig (false, 44100.0, 256, 2, {});
    auto noise = stereoNoise (256, 9);
    for (int c = 0; c < 2; ++c)
        std::copy (noise[(size_t) c].begin(), noise[(size_t) c].end(), rig.in[(size_t) c].begin());

    Settings settings;
    std::atomic<bool> handedOver { false };
    // The IR is handed over from a second thread while the audio loop below keeps calling process.
    std::thread loader (
        [&]
        {
            rig.reverb->setUserIr (ir);
            handedOver = true;
        });

    bool changed = false;
    // The loop stops once a change has been seen under way and has then finished, with 40000
    // blocks as a cap.
    for (int block = 0; block < 40000 && ! (changed && ! ReverbAccess::changeUnderWay (*rig.reverb)); ++block)
    {
        // userIrId becomes 1 only after setUserIr has returned, so the settings never ask for an
        // IR not yet handed over.
        if (handedOver && settings.userIrId == 0)
            settings.userIrId = 1;
        // Each call is bracketed by both counters, so a heap allocation or thread start inside
        // process fails that block.
        allocation_counter::start();
        thread_start_counter::start();
        rig.run (256, settings);
        ASSERT_EQ (thread_start_counter::stop(), 0) << "block " << block;
        ASSERT_EQ (allocation_counter::stop(), 0) << "block " << block;
        changed = changed || ReverbAccess::changeUnderWay (*rig.reverb);
        // The short sleep between calls leaves the background build time to run.
        std::this_thread::sleep_for (std::chrono::microseconds (50));
    }
    loader.join();
    ASSERT_TRUE (changed);
    ASSERT_FALSE (ReverbAccess::changeUnderWay (*rig.reverb));

    // It plays what a reverb prepared with it plays.
    ReverbRig reference (true, 44100.0, 256, 2, {});
    reference.reverb->setUserIr (ir);
    // The reference has the IR set before prepare; both reverbs must end up playing equal IRs on
    // each channel.
    reference.reverb->prepare (44100.0, 256, 2, settings);
    for (int c = 0; c < 2; ++c)
        EXPECT_EQ (ReverbAccess::playingIr (*rig.reverb, c), ReverbAccess::playingIr (*reference.reverb, c)) << "channel " << c;
}
