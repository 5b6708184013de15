#pragma once
// A console program asked to stop (Ctrl-C, Ctrl-Break, the console closed,
// SIGINT, SIGTERM, SIGHUP) sets `flag` instead of ending at once, so that it
// can stop its work and clean up after itself. For the distributor's command.
#include <atomic>

namespace vyk::platform {

void catchInterrupts(std::atomic_bool& flag);

// A write that cannot be done fails with the system's message instead of
// ending the program: output into a pipe that was closed (`| head`, an ssh
// session gone) or a file past the size limit (`ulimit -f`). POSIX only;
// Windows ends nothing for them.
void keepRunningWhenWritesFail();

}  // namespace vyk::platform
