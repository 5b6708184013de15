#include "platform/interrupt.h"

#include <csignal>

namespace vyk::platform {
namespace {

std::atomic_bool* interrupted = nullptr;

extern "C" void onSignal(int)
{
    if (interrupted)
        interrupted->store(true);  // lock-free: safe in a signal handler
}

}  // namespace

void catchInterrupts(std::atomic_bool& flag)
{
    static_assert(std::atomic_bool::is_always_lock_free);
    // Set before the handlers are installed, so the first signal already finds it; the flag must
    // outlive them.
    interrupted = &flag;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal, &action, nullptr);
}

void keepRunningWhenWritesFail()
{
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (const int signal : {SIGPIPE, SIGXFSZ})
        sigaction(signal, &ignore, nullptr);
}

}  // namespace vyk::platform
