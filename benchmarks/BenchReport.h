#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// What ostrafen-bench measured of one engine at one block, and how it prints: the CSV, the
// readable table and the ratios of this engine against zita-convolver and the FFT floor.
// Main thread only.

// Largest error against the double-precision reference, as a share of the output's peak, that
// counts as exact; the engines reach about 1e-6.
constexpr double benchCheckTolerance = 1.0e-4;

struct BenchRow
{
    std::string engine;
    uint32_t block = 0;
    bool available = false;
    bool checked = false;  // the offline run passed the check
    double checkError = 0.0;
    double cpuPercent = 0.0, p50 = 0.0, p99 = 0.0, max = 0.0;
    uint64_t overruns = 0;
    double pacedError = 0.0;
    double floorPercent = -1.0;  // negative: no FFT plan for this block
    std::size_t instances = 1;
    long threads = 0;                   // threads the peer added to the process during the paced run
    double megabytesPerInstance = 0.0;  // resident memory the peer added, per instance

    // Why the paced run failed the check the offline run passed (empty when it did not): its
    // error above the tolerance, or late blocks with no thread of its own running, so that its
    // workers never ran and its CPU figure leaves their work out. Such a row is no basis for a
    // ratio.
    std::string pacedFailure() const;
    bool comparable() const { return checked && pacedFailure().empty(); }
};

// A row's engine name: the peer's, with "-xN" for N instances (see makeInstances).
std::string withInstances (const std::string& engine, std::size_t instances);

// The columns after max_error describe the run, so that CSVs of several runs can be joined.
void printCsv (const std::vector<BenchRow>& rows, int loadThreads, const std::string& audioPolicy);

// The readable table; a row whose paced run failed is marked, and a line after the table says why.
void printTable (const std::vector<BenchRow>& rows);

// Per block size: this engine against zita-convolver (p99, max, total CPU) and its total CPU
// against the FFT floor; "-" where a figure is missing or its row is not comparable.
void printRatios (const std::vector<BenchRow>& rows, const std::vector<uint32_t>& blockSizes, std::size_t instances);
