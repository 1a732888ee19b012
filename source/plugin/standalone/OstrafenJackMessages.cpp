#include "plugin/standalone/OstrafenJackMessages.h"

#include <atomic>
#include <dlfcn.h>

namespace
{
    using MessageFunction = void (*) (const char*);
    using SetMessageFunction = void (*) (MessageFunction);

    std::atomic<bool> errorReported { false };

    extern "C" void ignoreJackInfo (const char*)
    {}
    extern "C" void noteJackError (const char*)
    {
        errorReported = true;
    }
}

namespace OstrafenJackMessages
{
    void quiet()
    {
        // The same library the framework opens later by the same name; the handle is kept for
        // the program's life so that the callbacks stay set.
        static void* const library = dlopen ("libjack.so.0", RTLD_LAZY);
        if (library == nullptr)
            return;
        if (auto* setError = reinterpret_cast<SetMessageFunction> (dlsym (library, "jack_set_error_function")))
            setError (noteJackError);
        if (auto* setInfo = reinterpret_cast<SetMessageFunction> (dlsym (library, "jack_set_info_function")))
            setInfo (ignoreJackInfo);
    }

    const char* describeMissingServer()
    {
        return errorReported ? "JACK: no server answered, so JACK is not offered; to play through JACK, start a JACK server, then "
                               "choose JACK under Audio Settings"
                             : "";
    }
}
