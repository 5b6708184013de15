#pragma once
#include <string>
#include <vector>

namespace vyk::platform {

struct LaunchResult {
    bool ok = false;
    std::string error;  // the system's message when !ok
};

// Starts `file` without waiting for it: a program is run, any other file is
// opened with its associated program. `parameters` is a command-line tail;
// `directory` the working directory (empty: the caller's). No shell is involved
// on POSIX. `owner` is the owning window handle where the OS has one.
LaunchResult launchDetached(void* owner, const std::string& file, const std::string& parameters,
                            const std::string& directory);

// Splits a command-line tail into arguments the way a POSIX shell splits words
// (blanks, single and double quotes, backslash), without expanding anything.
std::vector<std::string> splitArguments(const std::string& line);

} // namespace vyk::platform
