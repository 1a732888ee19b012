// ostrafen-ir-generator: writes the six venue IRs as the library embeds them, or measures them.
//
//   ostrafen-ir-generator generate OUTDIR [K]   writes the IR files into OUTDIR (all six, or IR K)
//   ostrafen-ir-generator measure DIR [K]       prints decay times and checks per IR
//   ostrafen-ir-generator figures DIR [K]       prints the room-acoustic figures beside each venue's
//                                               target ranges; exits 1 when one is out of range
//
// K counts 1 ... 6 as in every tool and in the plug-in's IR Index; the resource files are named
// from 0, so IR K is stored in ir_(K-1).f32.
//
// File format: little-endian float32, the left channel then the right channel, each the
// meaningful length followed by 16,384 zero samples.

#include "Figures.h"
#include "Measurement.h"
#include "RoomSynthesis.h"
#include "ToolOptions.h"
#include "VenueTargets.h"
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

    const ToolOptions::OptionTable optionTable {
        "ostrafen-ir-generator",
        "usage: ostrafen-ir-generator generate OUTDIR [K]   write the IR files into OUTDIR (all six, or IR K)\n"
        "       ostrafen-ir-generator measure DIR [K]       print each IR's decay times and checks\n"
        "       ostrafen-ir-generator figures DIR [K]       print each IR's room-acoustic figures beside its venue's\n"
        "                                                   target ranges; exit status 1 when one is out of range\n"
        "K counts 1 ... 6, as the plug-in's IR Index does; IR K is stored in DIR/ir_(K-1).f32.\n",
        {},
        {},
        3
    };

    // The third-octave rows behind the smoothness figures, then every figure beside its range.
    int printFigures (int index, const ChannelPair& ir)
    {
        const auto figures = Figures::measure (ir, generatorSampleRate);
        std::printf ("IR %d %s\n  third-octave Hz    ", index + 1, venues[static_cast<size_t> (index)].name);
        for (int band = 0; band < Figures::numThirds; ++band)
            std::printf ("%7.0f", Figures::thirdCentre (band));
        std::printf ("\n  T30 s              ");
        for (double t : figures.thirdT30)
            std::printf ("%7.2f", t);
        std::printf ("\n  late spectrum dB   ");
        for (double level : figures.lateSpectrumDb)
            std::printf ("%7.1f", level - figures.lateSpectrumDb[Figures::firstThirdFrom1k]);
        std::printf ("   (80 ms ... 1.08 s, re 1 kHz)\n");
        return VenueTargets::printChecks ("  figure                      value   target range", VenueTargets::checksFor (index, figures));
    }
}

int main (int argc, char** argv)
{
    const auto parsed = ToolOptions::parse (argc, argv, optionTable);
    if (! parsed.line)
        return parsed.exitStatus;
    const auto& arguments = parsed.line->positionals;
    if (arguments.size() < 2)
        return ToolOptions::refuse (optionTable, "give a command (generate, measure or figures) and a folder (see --help)");
    const std::string& command = arguments[0];
    const std::string& directory = arguments[1];
    if (command != "generate" && command != "measure" && command != "figures")
        return ToolOptions::refuse (optionTable, "unknown command " + command + ": generate, measure or figures (see --help)");
    int first = 0, last = numVenues - 1;
    if (arguments.size() == 3)
    {
        const auto number = ToolOptions::wholeNumber (arguments[2], 1, numVenues);
        if (! number)
            return ToolOptions::refuse (optionTable,
                                        "bad IR number '" + arguments[2] + "' (expected 1 ... " + std::to_string (numVenues) + ")");
        first = last = static_cast<int> (*number) - 1;
    }

    int outOfRange = 0;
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
            std::printf ("wrote IR %d, %s (%s)\n", index + 1, path.c_str(), venue.name);
        }
        else
        {
            ChannelPair ir;
            if (! readIrFile (path, zeroTailLength, ir))
            {
                std::fprintf (stderr, "cannot read %s\n", path.c_str());
                return 1;
            }
            if (command == "measure")
                printMeasurement (("IR " + std::to_string (index + 1) + " " + venue.name).c_str(), ir, generatorSampleRate);
            else
                outOfRange += printFigures (index, ir);
        }
    }
    if (outOfRange > 0)
    {
        std::printf ("%d figures out of range\n", outOfRange);
        return 1;
    }
    return 0;
}
