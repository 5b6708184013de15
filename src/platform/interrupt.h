#pragma once
// A console program asked to stop (Ctrl-C, Ctrl-Break, the console closed,
// SIGINT, SIGTERM, SIGHUP) sets `flag` instead of ending at once, so that it
// can stop its work and clean up after itself. For the distributor's command.
#include <atomic>

namespace vyk::platform {

void catchInterrupts(std::atomic_bool& flag);

} // namespace vyk::platform
