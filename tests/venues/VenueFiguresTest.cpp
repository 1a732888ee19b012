#include "Figures.h"
#include "Measurement.h"
#include "VenueTargets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace
{
    constexpr unsigned zeroTailLength = 16384;
    constexpr double sampleRate = 48000.0;

    ChannelPair storedVenue (int index)
    {
        ChannelPair ir;
        const std::string path = std::string (OSTRAFEN_IR_DIRECTORY) + "/ir_" + std::to_string (index) + ".f32";
        EXPECT_TRUE (readIrFile (path, zeroTailLength, ir)) << path;
        return ir;
    }

    std::string outOfRange (const std::vector<VenueTargets::Check>& checks)
    {
        std::string report;
        for (const auto& check : checks)
            if (! check.holds())
                report += check.figure + " = " + std::to_string (check.value) + " outside " + std::to_string (check.range.low) + " ... "
                          + std::to_string (check.range.high) + "\n";
        return report;
    }
}

class VenueFigures : public testing::TestWithParam<int>
{};

TEST_P (VenueFigures, areWithinTheRangesOfItsKindOfRoom)
{
    const auto ir = storedVenue (GetParam());
    ASSERT_FALSE (ir.left.empty());
    const auto checks = VenueTargets::checksFor (GetParam(), Figures::measure (ir, sampleRate));
    EXPECT_EQ (outOfRange (checks), "") << venues[static_cast<size_t> (GetParam())].name;
}

INSTANTIATE_TEST_SUITE_P (AllVenues, VenueFigures, testing::Range (0, numVenues));

// The ranges catch what the issue was about: a tail whose top octave rings as long as 8 kHz
// (hiss decaying at the 1 kHz rate above 10 kHz) fails the air's bound and the step limits.
TEST (VenueFiguresCheck, failsAVenueWhoseTrebleRingsOn)
{
    auto ir = storedVenue (5);
    ASSERT_FALSE (ir.left.empty());
    const auto honest = VenueTargets::checksFor (5, Figures::measure (ir, sampleRate));
    ASSERT_EQ (outOfRange (honest), "");

    // A 16 kHz ring under the decay of the venue's mid frequencies (60 dB in 1.3 s).
    float peak = 0.0f;
    for (float s : ir.left)
        peak = std::max (peak, std::abs (s));
    for (size_t n = 0; n < ir.left.size(); ++n)
    {
        const double t = static_cast<double> (n) / sampleRate;
        const double ring =
            0.02 * static_cast<double> (peak) * std::exp (-6.9 * t / 1.3) * std::sin (2.0 * 3.141592653589793 * 16000.0 * t);
        ir.left[n] += static_cast<float> (ring);
        ir.right[n] += static_cast<float> (ring);
    }
    const auto figures = Figures::measure (ir, sampleRate);
    EXPECT_GT (figures.t30Ratio16kTo8k(), 0.6);
    EXPECT_NE (outOfRange (VenueTargets::checksFor (5, figures)), "");
}
