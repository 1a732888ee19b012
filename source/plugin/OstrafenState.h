#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

// Reading the processor's state chunk: the framework's binary XML wrapper (magic, text length,
// UTF-8 text, NUL) around the parameter tree's XML. Everything here is bounded: the chunk size,
// the nesting depth and the work per byte. Called from the host's state calls (never the audio
// thread); no state of its own.
namespace OstrafenState
{
    // The magic number at the start of the framework's binary XML wrapper.
    inline constexpr juce::uint32 binaryXmlMagic = 0x21324356;

    // The state tree a chunk holds, or an invalid tree if the chunk is larger than
    // OstrafenStateLimits::maxStateBytes, is not the binary XML wrapper, its XML is malformed
    // or nested too deeply, or its root is not the parameters' state type. As the framework's
    // reader did, text stops at the stored length, at the chunk's end or at the first NUL.
    juce::ValueTree readTree (const void* data, size_t sizeInBytes);

    // Makes every parameter entry's value fit its parameter: a value that is not a finite
    // number is removed (the parameter returns to its default), a finite one (also one beyond a
    // double, like 1e400) is clamped to the parameter's range, so that no value outside it is
    // ever converted or stored. The value text is read without the framework's conversion,
    // whose arithmetic overflows on long exponents.
    void fitValues (juce::ValueTree& state, juce::AudioProcessorValueTreeState& parameters);
}
