/*
 * Checks that the processor reports its name as "Ostrafen" and a 10-second tail.
 */
#include "plugin/OstrafenPluginProcessor.h"

#include <gtest/gtest.h>

TEST (Processor, reportsItsNameAndTail)
{
    auto processor = std::make_unique<OstrafenAudioProcessor>();
    EXPECT_EQ (processor->getName(), "Ostrafen");
    EXPECT_DOUBLE_EQ (processor->getTailLengthSeconds(), 10.0);
}
