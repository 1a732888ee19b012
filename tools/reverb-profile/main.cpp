// ostrafen-reverb-profile: what the reverb costs outside its steady per-block work.
//  1. The audio-thread time of a reconfiguring block (IR change, rate change) per IR and rate.
//  2. The IR updater's share of one core while the parameters stay put, in a session paced at
//     real time.

#include "reverb/ConvolutionReverb.h"

#include <chrono>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
    using Clock = std::chrono::steady_clock;

    struct Block
    {
        std::vector<float> in[2] { std::vector<float> (8192), std::vector<float> (8192) };
        std::vector<float> out[2] { std::vector<float> (8192), std::vector<float> (8192) };

        void run (ConvolutionReverb& reverb, double rate, int n, int ir)
        {
            const float* input[2] = { in[0].data(), in[1].data() };
            float* output[2] = { out[0].data(), out[1].data() };
            reverb.process (input, output, true, rate, n, 1.0f, 0.0f, 0.0f, ir);
        }
    };

    // CPU seconds used so far by this process's thread with the given name, or -1.
    double threadCpuSeconds (const std::string& name)
    {
        DIR* tasks = opendir ("/proc/self/task");
        double seconds = -1.0;
        while (auto* entry = tasks != nullptr ? readdir (tasks) : nullptr)
        {
            if (entry->d_name[0] == '.')
                continue;
            const std::string base = std::string ("/proc/self/task/") + entry->d_name;
            std::ifstream comm (base + "/comm");
            std::string taskName;
            std::getline (comm, taskName);
            if (taskName != name)
                continue;
            std::ifstream stat (base + "/stat");
            std::string line;
            std::getline (stat, line);
            // Fields after the parenthesised name: state is field 3, utime 14, stime 15.
            auto rest = line.substr (line.rfind (')') + 2);
            std::vector<std::string> fields;
            size_t start = 0;
            while (start < rest.size())
            {
                const auto end = rest.find (' ', start);
                fields.push_back (rest.substr (start, end - start));
                if (end == std::string::npos)
                    break;
                start = end + 1;
            }
            const double ticks = (double) sysconf (_SC_CLK_TCK);
            seconds = (std::stod (fields[11]) + std::stod (fields[12])) / ticks;
        }
        if (tasks != nullptr)
            closedir (tasks);
        return seconds;
    }
}

int main()
{
    auto reverb = std::make_unique<ConvolutionReverb>();
    reverb->init();
    Block block;

    std::printf ("Reconfiguring block on the audio thread (block 256, stereo):\n");
    std::printf ("%-6s %10s %14s %16s\n", "IR", "rate", "reconfigure", "next block");
    for (int ir : { 0, 1 })
        for (double rate : { 44100.0, 48000.0, 96000.0 })
        {
            // Start from another IR so that this block reconfigures for (ir, rate).
            block.run (*reverb, rate, 256, (ir + 3) % 6);
            const auto start = Clock::now();
            block.run (*reverb, rate, 256, ir);
            const auto middle = Clock::now();
            block.run (*reverb, rate, 256, ir);
            const auto end = Clock::now();
            std::printf ("%-6d %10.0f %11.1f ms %13.3f ms\n", ir + 1, rate,
                         std::chrono::duration<double, std::milli> (middle - start).count(),
                         std::chrono::duration<double, std::milli> (end - middle).count());
        }

    std::printf ("\nIR updater while the parameters stay put (IR 1, paced at real time, block 256):\n");
    for (double rate : { 48000.0, 96000.0 })
    {
        constexpr int n = 256;
        constexpr double seconds = 10.0;
        block.run (*reverb, rate, n, 0);
        const double before = threadCpuSeconds ("IrUpdater");
        auto deadline = Clock::now();
        const auto started = deadline;
        const auto blockDuration = std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> (n / rate));
        for (int i = 0; i < (int) (seconds * rate / n); ++i)
        {
            block.run (*reverb, rate, n, 0);
            deadline += blockDuration;
            std::this_thread::sleep_until (deadline);
        }
        const double wall = std::chrono::duration<double> (Clock::now() - started).count();
        const double used = threadCpuSeconds ("IrUpdater") - before;
        std::printf ("  %6.0f Hz: %.2f s of updater CPU in %.1f s = %.1f %% of one core\n", rate, used, wall, 100.0 * used / wall);
    }
    reverb->exit();
    return 0;
}
