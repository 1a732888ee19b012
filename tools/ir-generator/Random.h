#pragma once

#include <cmath>
#include <cstdint>

// Deterministic pseudo-random numbers (xoshiro256** seeded through splitmix64) with our own
// Gaussian transform, so the generated IRs do not depend on any standard library's distributions.
class Random
{
public:
    explicit Random (uint64_t seed)
    {
        for (auto& word : state)
        {
            seed += 0x9e3779b97f4a7c15ull;
            uint64_t z = seed;
            z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
            z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
            word = z ^ (z >> 31);
        }
    }

    uint64_t next()
    {
        const uint64_t result = rotl (state[1] * 5, 7) * 9;
        const uint64_t t = state[1] << 17;
        state[2] ^= state[0];
        state[3] ^= state[1];
        state[1] ^= state[2];
        state[0] ^= state[3];
        state[2] ^= t;
        state[3] = rotl (state[3], 45);
        return result;
    }

    // Uniform in (0, 1), never exactly 0 so that it can go through a logarithm.
    double uniform() { return (static_cast<double> (next() >> 11) + 0.5) * (1.0 / 9007199254740992.0); }

    // Standard normal (Box-Muller; the second value of each pair is kept for the next call).
    double gaussian()
    {
        if (hasSpare)
        {
            hasSpare = false;
            return spare;
        }
        const double radius = std::sqrt (-2.0 * std::log (uniform()));
        const double angle = 6.283185307179586 * uniform();
        spare = radius * std::sin (angle);
        hasSpare = true;
        return radius * std::cos (angle);
    }

private:
    static uint64_t rotl (uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

    uint64_t state[4] {};
    double spare = 0.0;
    bool hasSpare = false;
};
