#pragma once

#include <linux/capability.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <ostream>

// The calling thread's scheduling as the kernel has it, and the changes the scheduling tests make
// to their own threads.
namespace thread_scheduling
{
    struct Observed
    {
        int policy = -1;
        int priority = 0;  // real-time policies only
        int niceLevel = 0;
    };

    inline std::ostream& operator<< (std::ostream& os, const Observed& o)
    {
        return os << "policy " << o.policy << ", priority " << o.priority << ", nice " << o.niceLevel;
    }

    inline Observed ofCallingThread()
    {
        sched_param param {};
        sched_getparam (0, &param);
        return { sched_getscheduler (0) & ~SCHED_RESET_ON_FORK, param.sched_priority, getpriority (PRIO_PROCESS, 0) };
    }

    // Raising one's own nice level is always permitted.
    inline bool setNiceLevel (int niceLevel)
    {
        return setpriority (PRIO_PROCESS, 0, niceLevel) == 0;
    }

    // Refused without CAP_SYS_NICE or a high enough RLIMIT_RTPRIO.
    inline bool setFifo (int priority)
    {
        sched_param param {};
        param.sched_priority = priority;
        return pthread_setschedparam (pthread_self(), SCHED_FIFO, &param) == 0;
    }

    // Takes CAP_SYS_NICE from the calling thread's effective set (capabilities are per thread): with
    // RLIMIT_RTPRIO at 0 it may then not raise its priority, as an unprivileged worker.
    inline bool dropNiceCapability()
    {
        __user_cap_header_struct header { _LINUX_CAPABILITY_VERSION_3, 0 };
        __user_cap_data_struct data[2] {};
        if (syscall (SYS_capget, &header, data) != 0)
            return false;
        data[0].effective &= ~(1u << CAP_SYS_NICE);
        return syscall (SYS_capset, &header, data) == 0;
    }

    // Lowers RLIMIT_RTPRIO's soft limit to 0 for its lifetime (lowering is always permitted).
    class NoRealtimeLimit
    {
    public:
        NoRealtimeLimit()
        {
            getrlimit (RLIMIT_RTPRIO, &saved);
            rlimit none = saved;
            none.rlim_cur = 0;
            setrlimit (RLIMIT_RTPRIO, &none);
        }
        ~NoRealtimeLimit() { setrlimit (RLIMIT_RTPRIO, &saved); }
        NoRealtimeLimit (const NoRealtimeLimit&) = delete;
        NoRealtimeLimit& operator= (const NoRealtimeLimit&) = delete;

    private:
        rlimit saved {};
    };
}  // namespace thread_scheduling
