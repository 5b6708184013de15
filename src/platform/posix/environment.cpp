#include "platform/environment.h"

#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vyk::platform {

std::string getEnv(const std::string& name)
{
    const char* value = std::getenv(name.c_str());
    // A std::string must not be built from null, which getenv returns for an unset name.
    return value ? std::string(value) : std::string();
}

void unsetEnv(const std::string& name)
{
    ::unsetenv(name.c_str());
}

const char* profileVariable()
{
    return "HOME";
}
const char* fixedCandidateFolder()
{
    return "/tmp";
}
char pathSeparator()
{
    return '/';
}

int startablePathLimit()
{
    return PATH_MAX - 1;
}

bool startablePath(const std::string& path)
{
    return path.size() <= static_cast<std::size_t>(startablePathLimit());
}

void loadLibrariesFromSystemOnly()
{
}

std::string fullFolderPath(const std::string& path)
{
    return path;
}

std::string currentDirectory()
{
    std::vector<char> buffer(4096);
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        // ERANGE means that the buffer is too small, so it doubles from 4096 to 8192 and so on;
        // another error gives empty text.
        if (errno != ERANGE)
            return {};
        buffer.resize(buffer.size() * 2);
    }
    return std::string(buffer.data());
}

bool folderExists(const std::string& path)
{
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace vyk::platform
