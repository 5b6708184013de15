#pragma once
#include <cstdint>
#include <string>

namespace vyk::platform {

struct DiskSpace {
    bool ok = false;
    std::int64_t freeBytes = -1;  // bytes available to the calling user
    std::string volume;           // where the figure comes from: a mount point; empty on Windows
    std::string error;            // the system's message when !ok
};

// Free space of the drive or filesystem that holds `where`.
// Windows: `where` is a drive root such as "C:\".
// POSIX: `where` is an absolute path; the nearest existing ancestor is asked.
DiskSpace queryFreeSpace(const std::string& where);

}  // namespace vyk::platform
