#include "platform/environment.h"
#include "platform/win/text.h"

#include <cstdlib>
#include <vector>

namespace vyk::platform {

std::string getEnv(const std::string& name)
{
    const std::wstring wideName = win::widen(name);
    // The whole value, however long: ask for its size first.
    const DWORD size = GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
    if (size == 0)
        return {};
    std::vector<wchar_t> buffer(size);
    const DWORD length = GetEnvironmentVariableW(wideName.c_str(), buffer.data(), size);
    return length < size ? win::narrow(buffer.data(), length) : std::string();
}

void unsetEnv(const std::string& name)
{
    // Both the system's block (what CreateProcess and ShellExecute hand on)
    // and the C runtime's copy.
    const std::wstring wide = win::widen(name);
    SetEnvironmentVariableW(wide.c_str(), nullptr);
    _wputenv_s(wide.c_str(), L"");
}

const char* profileVariable()
{
    return "USERPROFILE";
}
const char* fixedCandidateFolder()
{
    return "C:\\temp";
}
char pathSeparator()
{
    return '\\';
}

void loadLibrariesFromSystemOnly()
{
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
    SetDllDirectoryW(L"");  // nor the current folder
}

std::string fullFolderPath(const std::string& path)
{
    // The separators at the end go first: the segment before them is the
    // one whose trailing blanks and dots the system drops.
    std::wstring wide = win::widen(path);
    std::size_t end = wide.size();
    while (end > 0 && (wide[end - 1] == L'\\' || wide[end - 1] == L'/'))
        --end;
    const std::wstring trailing = wide.substr(end);
    wide.resize(end);
    if (wide.empty() || wide.back() == L':' || wide.starts_with(L"\\\\?\\"))
        return path;  // a root, or a path that the system takes as it is
    const DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (size == 0)
        return path;
    std::vector<wchar_t> buffer(size);
    const DWORD length = GetFullPathNameW(wide.c_str(), size, buffer.data(), nullptr);
    if (length == 0 || length >= size)
        return path;
    std::wstring full(buffer.data(), length);
    if (!trailing.empty() && (full.empty() || full.back() != L'\\'))
        full += L'\\';
    return win::narrow(full);
}

std::string currentDirectory()
{
    const DWORD size = GetCurrentDirectoryW(0, nullptr);
    if (size == 0)
        return {};
    std::vector<wchar_t> buffer(size);
    const DWORD length = GetCurrentDirectoryW(size, buffer.data());
    return win::narrow(buffer.data(), length);
}

int startablePathLimit()
{
    return MAX_PATH - 1;
}

bool startablePath(const std::string& path)
{
    return win::widen(path).size() <= static_cast<std::size_t>(startablePathLimit());
}

bool folderExists(const std::string& path)
{
    if (path.empty())
        return false;
    // Opened with links followed: a link answers for its target, and a
    // dangling one is no folder.
    const win::Handle folder(CreateFileW(win::extendedPath(path).c_str(), FILE_READ_ATTRIBUTES,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                         FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION information{};
    return folder.valid() && GetFileInformationByHandle(folder.h, &information) &&
           (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace vyk::platform
