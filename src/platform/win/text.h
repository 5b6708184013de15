#pragma once
// UTF-8 <-> UTF-16 and the system's messages, for the Windows implementations.
#include <windows.h>

#include <string>

namespace vyk::platform::win {

std::wstring widen(const std::string& utf8);
std::string narrow(const std::wstring& wide);
std::string narrow(const wchar_t* wide, size_t length);
// The form of a path that the file calls take beyond MAX_PATH: made full
// (a relative path, ".", ".." and "/" are resolved as the system would), then
// "\\?\C:\..." or "\\?\UNC\server\share\...". A path that already has
// such a prefix, or a device path, is passed on as it is.
std::wstring extendedPath(const std::string& utf8);
// The system's text for an error code, without the trailing line break.
std::string systemMessage(DWORD code);

// Closes a handle when it goes out of scope.
struct Handle {
    HANDLE h;
    explicit Handle(HANDLE handle) : h(handle) {}
    ~Handle()
    {
        if (h != INVALID_HANDLE_VALUE && h != nullptr)
            CloseHandle(h);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    bool valid() const { return h != INVALID_HANDLE_VALUE && h != nullptr; }
};

}  // namespace vyk::platform::win
