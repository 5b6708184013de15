#include "platform/disk_space.h"
#include "platform/files.h"

#include <cerrno>
#include <sys/stat.h>
#include <sys/statvfs.h>

namespace vyk::platform {
namespace {

std::string parentOf(const std::string& path)
{
    const auto pos = path.find_last_of('/');
    if (pos == std::string::npos || pos == 0)
        return "/";
    return path.substr(0, pos);
}

std::string withoutTrailingSlashes(std::string path)
{
    // With the slash kept, the parent of /a/b/ would be /a/b, the same folder again. The size
    // check keeps "/" itself.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// The mount point of the filesystem that holds `existing`: its highest
// ancestor on the same device.
std::string mountPointOf(std::string existing, dev_t device)
{
    while (existing != "/") {
        const std::string parent = parentOf(existing);
        struct stat st {};
        if (::stat(parent.c_str(), &st) != 0 || st.st_dev != device)
            break;
        existing = parent;
    }
    return existing;
}

}  // namespace

DiskSpace queryFreeSpace(const std::string& where)
{
    DiskSpace result;
    if (where.empty() || where.front() != '/') {
        result.error = "not an absolute path";
        return result;
    }
    // The folder may not exist yet: ask the filesystem that would hold it.
    std::string existing = withoutTrailingSlashes(where);
    struct stat st {};
    while (::stat(existing.c_str(), &st) != 0) {
        // Only a missing name, or a file where a folder should be, leads upward; other errors end
        // the query.
        if (errno != ENOENT && errno != ENOTDIR) {
            result.error = lastSystemError();
            return result;
        }
        existing = parentOf(existing);
    }
    struct statvfs vfs {};
    if (::statvfs(existing.c_str(), &vfs) != 0) {
        result.error = lastSystemError();
        return result;
    }
    result.ok = true;
    // f_bavail counts units of f_frsize bytes: 1000 units of 4096 give 4096000.
    result.freeBytes = static_cast<std::int64_t>(vfs.f_bavail) * static_cast<std::int64_t>(vfs.f_frsize);
    result.volume = mountPointOf(existing, st.st_dev);
    return result;
}

}  // namespace vyk::platform
