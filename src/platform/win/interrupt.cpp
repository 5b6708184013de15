#include "platform/interrupt.h"

#include <windows.h>

namespace vyk::platform {
namespace {

std::atomic_bool* interrupted = nullptr;

BOOL WINAPI onConsoleEvent(DWORD event)
{
    if (!interrupted)
        return FALSE;
    interrupted->store(true);
    // For a console that closes (or a logoff, a shutdown) the system ends
    // the process as soon as this returns: the program is given the few
    // seconds the system allows to stop and clean up, and ends itself.
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
        Sleep(5000);
    return TRUE;
}

}  // namespace

void catchInterrupts(std::atomic_bool& flag)
{
    interrupted = &flag;
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

void keepRunningWhenWritesFail()
{
}

}  // namespace vyk::platform
