#include "ReverbTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace
{
    // Nice levels of this process's threads with the given name, from /proc.
    std::vector<int> niceLevelsOfThreads (const std::string& name)
    {
        std::vector<int> levels;
        for (const auto& entry : std::filesystem::directory_iterator ("/proc/self/task"))
        {
            std::ifstream comm (entry.path() / "comm");
            std::string taskName;
            std::getline (comm, taskName);
            if (taskName != name)
                continue;
            std::ifstream stat (entry.path() / "stat");
            std::string line;
            std::getline (stat, line);
            // After the parenthesised name, the nice level is the 17th field (field 19 of the line).
            std::istringstream fields (line.substr (line.rfind (')') + 2));
            std::string field;
            for (int i = 0; i < 17 && fields >> field; ++i)
            {}
            levels.push_back (std::stoi (field));
        }
        return levels;
    }
}

// The IR builds have no deadline of their own: the updater never runs ahead of an ordinary audio
// thread (or of the stage workers that follow it).
TEST (ReverbUpdater, runsBehindAnOrdinaryAudioThread)
{
    ConvolutionReverb reverb;
    ASSERT_TRUE (reverb.prepare (48000.0, 512, 2, {}));
    const auto levels = niceLevelsOfThreads ("IrUpdater");
    ASSERT_EQ (levels.size(), 1u);
    // Relative to the process's level, whatever nice level the tests run at.
    EXPECT_EQ (levels[0], std::min (19, getpriority (PRIO_PROCESS, 0) + ConvolutionReverb::updaterNiceSteps));
}
