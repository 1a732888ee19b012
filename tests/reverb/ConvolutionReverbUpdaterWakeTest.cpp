#include "ReverbTestSupport.h"

#include "engine/ConvolutionEngine.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <vector>

// In real time, a block in which the engines wake all their workers (every stage boundary falls
// there) does not wake the updater too: its wake-up moves to the next block. Offline nothing
// moves, so renders stay exact.
namespace
{
    constexpr int blockSize = 256;  // also the engines' internal block

    struct WakeCase
    {
        const char* name;
        bool offline;
        int changeBlockEnd;  // the sample at which the block with the decay change ends
        uint32_t sentInThatBlock;
        int sentBlocksLater;  // real time, when not sent in that block: how many blocks later it is
    };
    [[maybe_unused]] void PrintTo (const WakeCase& c, std::ostream* os)
    {
        *os << c.name;
    }

    class ReverbUpdaterWake : public testing::TestWithParam<WakeCase>
    {};
}  // namespace

TEST_P (ReverbUpdaterWake, movesOffBlocksThatWakeWorkersInRealTimeOnly)
{
    const auto& test = GetParam();
    ReverbRig rig (test.offline, 48000.0, blockSize);
    // Prepared again without rousing the workers, so that the first blocks introduce them one a
    // block whatever the machine's timing (as for a host that plays long after prepare).
    ReverbAccess::setPreparedLookWindow (*rig.reverb, std::chrono::nanoseconds::zero());
    ASSERT_TRUE (rig.reverb->prepare (48000.0, blockSize, 2, {}));

    ReverbRig::Settings settings;
    for (int end = blockSize; end < test.changeBlockEnd; end += blockSize)
        rig.run (blockSize, settings);
    const uint32_t before = ReverbAccess::updaterWakeUps (*rig.reverb);

    settings.decay = 0.5f;
    rig.run (blockSize, settings);
    EXPECT_EQ (ReverbAccess::updaterWakeUps (*rig.reverb) - before, test.sentInThatBlock);

    // In real time the rebuild that the wake-up starts cannot be switched in before the held-back
    // wake-up's block has begun, so the blocks up to it add only that wake-up (offline, the
    // rebuild is waited for and its switch asks for another).
    if (! test.offline && test.sentInThatBlock == 0)
    {
        for (int later = 1; later < test.sentBlocksLater; ++later)
        {
            rig.run (blockSize, settings);
            EXPECT_EQ (ReverbAccess::updaterWakeUps (*rig.reverb) - before, 0u) << "woken " << later << " blocks later";
        }
        rig.run (blockSize, settings);
        EXPECT_EQ (ReverbAccess::updaterWakeUps (*rig.reverb) - before, 1u)
            << "the wake-up must come " << test.sentBlocksLater << " blocks later";
    }
}

// Every stage's block divides the last stage's partition, so all boundaries meet at its end. At
// B 256 the six workers (stages 512 ... 16384) are woken for the audio thread in blocks 1 to 6.
INSTANTIATE_TEST_SUITE_P (
    Cases, ReverbUpdaterWake,
    testing::Values (WakeCase { "realtimeWhereAllStagesComplete", false, (int) ConvolutionEngine::tailPartitionSize, 0, 1 },
                     WakeCase { "realtimeElsewhere", false, 9 * blockSize, 1, 0 },
                     WakeCase { "offlineWhereAllStagesComplete", true, (int) ConvolutionEngine::tailPartitionSize, 1, 0 }),
    [] (const testing::TestParamInfo<WakeCase>& caseInfo) { return std::string (caseInfo.param.name); });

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
    EXPECT_EQ (levels[0], ConvolutionReverb::updaterNiceLevel);
    EXPECT_GT (levels[0], getpriority (PRIO_PROCESS, 0));
}
