#pragma once

#include "Figures.h"
#include "Venues.h"

#include <string>
#include <vector>

// The range each venue's measured figures must fall in: what is published for rooms of its kind
// and size (VenueTargets.cpp names the sources), and the smoothness goals every venue shares.
// Used by the generator's figures command and by the venue test, on one thread.
namespace VenueTargets
{
    struct Range
    {
        double low, high;
        bool holds (double value) const { return value >= low && value <= high; }
    };

    // One figure of one venue: its name, the value measured and the range it must fall in.
    struct Check
    {
        std::string figure;
        double value;
        Range range;
        bool holds() const { return range.holds (value); }
    };

    // Every check of venue `index` (0 ... numVenues - 1) against its measured figures.
    std::vector<Check> checksFor (int index, const Figures::VenueFigures& figures);

    // Prints the figures beside their ranges to stdout, marking each one out of range; returns
    // the number out of range.
    int printChecks (const char* title, const std::vector<Check>& checks);
}
