#include "platform/disk_space.h"
#include "platform/win/text.h"

namespace vyk::platform {

DiskSpace queryFreeSpace(const std::string& where)
{
    DiskSpace result;
    ULARGE_INTEGER available{}, total{};
    // The total is asked for and not used: only the caller's share counts.
    if (!GetDiskFreeSpaceExW(win::widen(where).c_str(), &available, &total, nullptr)) {
        result.error = win::systemMessage(GetLastError());
        return result;
    }
    result.ok = true;
    result.freeBytes = static_cast<std::int64_t>(available.QuadPart);
    return result;
}

}  // namespace vyk::platform
