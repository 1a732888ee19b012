// ostrafen-ir-generator: writes the six venue IRs as the library embeds them, or measures them.
//
//   ostrafen-ir-generator generate OUTDIR [INDEX]   writes OUTDIR/ir_K.f32 (all six, or one)
//   ostrafen-ir-generator measure DIR [INDEX]       prints decay times and checks per IR
//
// File format: little-endian float32, the left channel then the right channel, each the
// meaningful length followed by 16,384 zero samples.

#include "Measurement.h"
#include "RoomSynthesis.h"
#include "Venues.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace
{
    constexpr unsigned zeroTailLength = 16384;

    std::string pathFor (const std::string& directory, int index)
    {
        return directory + "/ir_" + std::to_string (index) + ".f32";
    }

    void appendLittleEndian (std::vector<unsigned char>& bytes, float value)
    {
        uint32_t bits;
        std::memcpy (&bits, &value, sizeof (bits));
        for (int shift = 0; shift < 32; shift += 8)
            bytes.push_back (static_cast<unsigned char> (bits >> shift));
    }

    bool writeIr (const std::string& path, const StereoIr& ir)
    {
        std::vector<unsigned char> bytes;
        bytes.reserve (8 * (ir.left.size() + zeroTailLength));
        for (const auto* channel : { &ir.left, &ir.right })
        {
            for (float sample : *channel)
                appendLittleEndian (bytes, sample);
            for (unsigned n = 0; n < zeroTailLength; ++n)
                appendLittleEndian (bytes, 0.0f);
        }
        std::ofstream file (path, std::ios::binary);
        file.write (reinterpret_cast<const char*> (bytes.data()), static_cast<std::streamsize> (bytes.size()));
        return static_cast<bool> (file);
    }

    int usage()
    {
        std::fprintf (stderr, "usage: ostrafen-ir-generator generate|measure DIR [INDEX]\n");
        return 2;
    }
}

int main (int argc, char** argv)
{
    if (argc < 3 || argc > 4)
        return usage();
    const std::string command = argv[1];
    const std::string directory = argv[2];
    int first = 0, last = numVenues - 1;
    if (argc == 4)
    {
        first = last = std::atoi (argv[3]);
        if (first < 0 || first >= numVenues)
            return usage();
    }

    for (int index = first; index <= last; ++index)
    {
        const auto& venue = venues[static_cast<size_t> (index)];
        const std::string path = pathFor (directory, index);
        if (command == "generate")
        {
            if (! writeIr (path, synthesiseVenue (venue)))
            {
                std::fprintf (stderr, "cannot write %s\n", path.c_str());
                return 1;
            }
            std::printf ("wrote %s (%s)\n", path.c_str(), venue.name);
        }
        else if (command == "measure")
        {
            ChannelPair ir;
            if (! readIrFile (path, zeroTailLength, ir))
            {
                std::fprintf (stderr, "cannot read %s\n", path.c_str());
                return 1;
            }
            printMeasurement ((std::to_string (index) + " " + venue.name).c_str(), ir, generatorSampleRate);
        }
        else
        {
            return usage();
        }
    }
    return 0;
}
