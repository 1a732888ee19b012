#pragma once

#include <random>
#include <vector>

// count host call lengths from 1 to maxBlock, drawn with a fixed seed so that a case repeats.
inline std::vector<int> randomCallLengths (int maxBlock, unsigned seed, std::size_t count)
{
    std::mt19937 random (seed);
    std::uniform_int_distribution<int> length (1, maxBlock);
    std::vector<int> lengths (count);
    for (int& n : lengths)
        n = length (random);
    return lengths;
}
