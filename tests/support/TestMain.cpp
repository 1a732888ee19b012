#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

// Every test program runs with the framework initialised on its main thread, which then serves
// as the message thread.
int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
