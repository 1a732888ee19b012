#pragma once

#include <string>
#include <vector>

// Acoustic measurements of a stored IR: reverberation time per octave band from the Schroeder
// backward integral (T30: the slope between -5 and -35 dB, extrapolated to 60 dB; EDT: 0 to
// -10 dB), the fall of energy in 100 ms windows, the left/right correlation and the strongest
// early reflections. Used by the generator's measure command to report what the data holds
// rather than what the venue table intended.
struct ChannelPair
{
    std::vector<float> left;
    std::vector<float> right;
};

// Reads a stored IR file (little-endian float32, left then right, equal lengths) and drops the
// zero tail of `zeroTail` samples per channel. Returns false when the file cannot be read.
bool readIrFile (const std::string& path, unsigned zeroTail, ChannelPair& result);

// Prints the report for one IR to stdout.
void printMeasurement (const char* title, const ChannelPair& ir, double sampleRate);
