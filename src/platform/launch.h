#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/files.h"

namespace vyk::platform {

// A wait that gives up at once.
inline HeldFileWait noHeldFileWait()
{
    HeldFileWait wait;
    wait.total = std::chrono::milliseconds(0);
    return wait;
}

struct LaunchResult {
    bool ok = false;
    std::string error;  // the system's message when !ok
    // Not started because the user said no (Windows: declined the elevation
    // that the program asks for). Nothing to report as a failure.
    bool declined = false;
};

// Starts `file` without waiting for it: a program is run, any other file is
// opened with its associated program. `parameters` is a command-line tail;
// `directory` the working directory (empty: the caller's). No shell is involved
// on POSIX. `owner` is the owning window handle where the OS has one.
LaunchResult launchDetached(void* owner, const std::string& file, const std::string& parameters,
                            const std::string& directory);

// A file held from its check to its start, so that what is started is what
// was read. On Windows nobody may write, rename or delete it while it is held.
// On Linux read() also copies the bytes it hands over into a sealed file in
// memory, and a program is started from that copy: neither a file put in its
// place nor bytes written into it reach the program. A file that is not a
// program is handed to its opener by its path (see launch()).
class LaunchFile {
public:
    LaunchFile() = default;
    ~LaunchFile();
    LaunchFile(const LaunchFile&) = delete;
    LaunchFile& operator=(const LaunchFile&) = delete;

    // Opens a regular file; false with the system's message. A file that
    // another program holds for a moment (a sync client, a scanner) is
    // waited for as `wait` says, where the system has such holds (Windows).
    bool open(const std::string& path, std::string& error, const HeldFileWait& wait = noHeldFileWait());
    // Hands the whole content, from its start, to `sink` in pieces.
    bool read(const std::function<void(const char*, std::size_t)>& sink, std::string& error);
    bool isOpen() const { return handle_ != -1; }
    // For a program that may ask for elevation (a setup): on Windows the held
    // bytes are copied into a new folder of ours below the user's local
    // application data, which only the user can write (an elevated start may
    // read it), and from then on that copy is held instead: read() reads it
    // and launch() starts it, with its folder as the working directory,
    // whatever `directory` says. Nobody who can write the original's folder
    // can put a DLL beside it. The copy's folder goes when the program has
    // ended while we still run, or when it is not started, and otherwise at
    // the next removeEndedPrivateCopies(). Elsewhere nothing is copied: a
    // program already starts from the sealed copy that read() makes.
    bool usePrivateCopy(std::string& error);
    // Starts the held file as launchDetached does.
    LaunchResult launch(void* owner, const std::string& parameters, const std::string& directory);

private:
    std::string path_;
    std::intptr_t handle_ = -1;
    std::intptr_t sealed_ = -1;  // Linux: the sealed copy of what read() handed over
    std::string copyFolder_;     // Windows: the private copy's folder, while it is ours to remove
};

// Removes the private copies of programs that have ended (or were never
// started), left from earlier runs; one still in use stays for the next time.
void removeEndedPrivateCopies();

// Splits a command-line tail into arguments the way a POSIX shell splits words
// (blanks, single and double quotes, backslash), without expanding anything.
std::vector<std::string> splitArguments(const std::string& line);

}  // namespace vyk::platform
