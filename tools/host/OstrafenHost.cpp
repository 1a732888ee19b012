/*
 * Hosts the plug-in through the framework's VST3 hosting and reaches its parameters and state as a
 * host would. defaultBundle picks a bundle and loadPlugin makes an instance of it. findParameter
 * and setParameter match parameters by the hashed ID that the VST3 side exposes. setIrFile unpacks
 * the two nested layers of the hosted state, adds an IrFile element to the inner XML and restores
 * the result. prepare fixes the bus layout before preparing playback. None of the functions keep
 * state between calls.
 */
#include "OstrafenHost.h"

namespace OstrafenHost
{
    juce::File defaultBundle()
    {
        const juce::File built (OSTRAFEN_DEFAULT_BUNDLE);
        if (built.isDirectory())
            return built;
        const auto installed = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".vst3/Ostrafen.vst3");
        return installed.isDirectory() ? installed : juce::File();
    }

    std::unique_ptr<juce::AudioPluginInstance> loadPlugin (const juce::File& bundle, double sampleRate, int blockSize, juce::String& error)
    {
        if (! bundle.isDirectory())
        {
            error = "no VST3 bundle at " + bundle.getFullPathName();
            return nullptr;
        }

        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> descriptions;
        format.findAllTypesForFile (descriptions, bundle.getFullPathName());
        if (descriptions.isEmpty())
        {
            error = "the bundle " + bundle.getFullPathName() + " holds no loadable plug-in";
            return nullptr;
        }

        // Only the first plug-in type found in the bundle is used.
        return format.createInstanceFromDescription (*descriptions[0], sampleRate, blockSize, error);
    }

    juce::String vst3ParameterId (const juce::String& parameterId)
    {
        // Clearing the top bit keeps the ID non-negative. For example, a hashCode of -5 becomes
        // 0x7FFFFFFB, written as 2147483643.
        const auto hash = static_cast<uint32_t> (parameterId.hashCode()) & 0x7fffffffu;
        return juce::String (hash);
    }

    juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& instance, const juce::String& parameterId)
    {
        const auto wanted = vst3ParameterId (parameterId);
        // Parameters that are not hosted parameters carry no VST3 ID and are skipped; the first
        // match wins.
        for (auto* parameter : instance.getParameters())
            if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter))
                if (hosted->getParameterID() == wanted)
                    return parameter;
        return nullptr;
    }

    bool setParameter (juce::AudioPluginInstance& instance, const juce::String& parameterId, float minimum, float maximum, float value)
    {
        auto* parameter = findParameter (instance, parameterId);
        if (parameter == nullptr)
            return false;
        // Maps the value linearly into 0 ... 1 and clamps it. For IR Index 1 ... 6, value 3 gives
        // (3 - 1) / 5 = 0.4, and a value of 9 saturates at 1.
        parameter->setValueNotifyingHost (juce::jlimit (0.0f, 1.0f, (value - minimum) / (maximum - minimum)));
        return true;
    }

    bool setIrFile (juce::AudioPluginInstance& instance, const juce::String& path, const juce::String& name, juce::int64 lengthInSamples)
    {
        // The hosted state is XML holding the component's chunk in base64; that chunk is the
        // plug-in's binary XML (magic, text length, text, NUL) and then the wrapper's data.
        constexpr size_t binaryXmlOverhead = 9;
        juce::MemoryBlock hosted;
        instance.getStateInformation (hosted);
        // The outer layer is itself binary XML; the IComponent child's text is the base64 of the
        // inner chunk.
        auto head = juce::AudioProcessor::getXmlFromBinary (hosted.getData(), (int) hosted.getSize());
        auto* component = head != nullptr ? head->getChildByName ("IComponent") : nullptr;
        juce::MemoryBlock chunk;
        // A chunk shorter than the header is rejected before its length field at offset 4 is read.
        if (component == nullptr || ! chunk.fromBase64Encoding (component->getAllSubText()) || chunk.getSize() < binaryXmlOverhead)
            return false;
        auto state = juce::AudioProcessor::getXmlFromBinary (chunk.getData(), (int) chunk.getSize());
        if (state == nullptr)
            return false;
        // The header is 4 magic bytes, 4 length bytes and a NUL. A text length of 100 therefore
        // puts the plug-in's part in bytes 0 ... 108, and the wrapper's data starts at 109.
        const auto stateBytes =
            binaryXmlOverhead + (size_t) juce::ByteOrder::littleEndianInt (static_cast<const char*> (chunk.getData()) + 4);
        if (stateBytes > chunk.getSize())
            return false;

        auto* file = state->createNewChildElement ("IrFile");
        file->setAttribute ("path", path);
        file->setAttribute ("name", name);
        file->setAttribute ("length", juce::String (lengthInSamples));
        juce::MemoryBlock newChunk;
        juce::AudioProcessor::copyXmlToBinary (*state, newChunk);
        // The wrapper's trailing bytes are copied unchanged after the re-encoded plug-in state.
        newChunk.append (static_cast<const char*> (chunk.getData()) + stateBytes, chunk.getSize() - stateBytes);

        component->deleteAllTextElements();
        component->addTextElement (newChunk.toBase64Encoding());
        juce::MemoryBlock newHosted;
        juce::AudioProcessor::copyXmlToBinary (*head, newHosted);
        // The result of the restore is not checked, so true means only that the state had the
        // expected form.
        instance.setStateInformation (newHosted.getData(), (int) newHosted.getSize());
        return true;
    }

    bool prepare (juce::AudioPluginInstance& instance, int numChannels, double sampleRate, int blockSize, bool offline)
    {
        // Any channel count other than 1 selects stereo.
        const auto set = numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);
        if (! instance.setBusesLayout (layout))
            return false;

        instance.setNonRealtime (offline);
        // Rate and block size are set before prepareToPlay, which reads them.
        instance.setRateAndBufferSizeDetails (sampleRate, blockSize);
        instance.prepareToPlay (sampleRate, blockSize);
        return true;
    }
}
