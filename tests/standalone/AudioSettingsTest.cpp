// The standalone application's audio settings as they open on a machine where no audio device
// can be had: they name a device type to choose devices from, and offer no MIDI choices.

#include "plugin/standalone/OstrafenAudioSettings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

namespace
{
    // ALSA gets an empty configuration (no PCM, no card) and JACK may only reach a server that
    // does not run, so no device opens whatever the machine has. Set before the first device
    // scan of the program, which reads them.
    void withoutAnyAudioDevice (const juce::File& emptyAlsaConfig)
    {
        emptyAlsaConfig.replaceWithText ("");
        setenv ("ALSA_CONFIG_PATH", emptyAlsaConfig.getFullPathName().toRawUTF8(), 1);
        setenv ("JACK_NO_START_SERVER", "1", 1);
        setenv ("JACK_DEFAULT_SERVER", "ostrafen-test-no-server", 1);
    }

    void forEachDescendant (juce::Component& parent, const std::function<void (juce::Component&)>& visit)
    {
        for (auto* child : parent.getChildren())
        {
            visit (*child);
            forEachDescendant (*child, visit);
        }
    }
}

TEST (AudioSettings, nameADeviceTypeAndOfferNoMidiChoicesWhenNoDeviceOpens)
{
    const juce::TemporaryFile alsaConfig (".conf");
    withoutAnyAudioDevice (alsaConfig.getFile());

    juce::AudioDeviceManager manager;
    manager.initialise (2, 2, nullptr, true);
    ASSERT_EQ (manager.getCurrentAudioDevice(), nullptr) << "a device opened although none should be reachable";
    ASSERT_FALSE (manager.getAvailableDeviceTypes().isEmpty());

    OstrafenAudioSettings::nameDeviceType (manager);
    juce::Value mute (true);
    OstrafenAudioSettings settings (manager, mute);

    juce::String deviceType;
    bool typeChooserFound = false;
    juce::StringArray midiTexts;
    forEachDescendant (settings,
                       [&] (juce::Component& component)
                       {
                           if (auto* label = dynamic_cast<juce::Label*> (&component))
                           {
                               if (label->getText().containsIgnoreCase ("MIDI"))
                                   midiTexts.add (label->getText());
                               if (label->getText() == "Audio device type:")
                                   if (auto* box = dynamic_cast<juce::ComboBox*> (label->getAttachedComponent()))
                                   {
                                       typeChooserFound = true;
                                       deviceType = box->getText();
                                   }
                           }
                           if (auto* button = dynamic_cast<juce::Button*> (&component))
                               if (button->getButtonText().containsIgnoreCase ("MIDI"))
                                   midiTexts.add (button->getButtonText());
                       });

    ASSERT_TRUE (typeChooserFound);
    EXPECT_TRUE (manager.getAvailableDeviceTypes().getFirst()->getTypeName() == deviceType) << "device type shown: '" << deviceType << "'";
    EXPECT_TRUE (midiTexts.isEmpty()) << midiTexts.joinIntoString (", ");
    EXPECT_EQ (manager.getCurrentAudioDevice(), nullptr) << "naming the type opened a device";
}
