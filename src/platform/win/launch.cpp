#include "platform/launch.h"
#include "platform/win/com.h"
#include "platform/win/text.h"

#include <shellapi.h>

namespace vyk::platform {

LaunchFile::~LaunchFile()
{
    if (handle_ != -1)
        CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

bool LaunchFile::open(const std::string& path, std::string& error)
{
    // Read sharing only: while held, nobody writes, renames or deletes it, and
    // the system may still read and map it to start it.
    const HANDLE file = CreateFileW(win::extendedPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = win::systemMessage(GetLastError());
        return false;
    }
    if (GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        error = "not a regular file";
        return false;
    }
    handle_ = reinterpret_cast<std::intptr_t>(file);
    path_ = path;
    return true;
}

bool LaunchFile::read(const std::function<void(const char*, std::size_t)>& sink, std::string& error)
{
    const HANDLE file = reinterpret_cast<HANDLE>(handle_);
    LARGE_INTEGER start{};
    if (!SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) {
        error = win::systemMessage(GetLastError());
        return false;
    }
    static thread_local char buffer[256 * 1024];
    for (;;) {
        DWORD read = 0;
        if (!ReadFile(file, buffer, sizeof buffer, &read, nullptr)) {
            error = win::systemMessage(GetLastError());
            return false;
        }
        if (read == 0)
            return true;
        sink(buffer, read);
    }
}

LaunchResult LaunchFile::launch(void* owner, const std::string& parameters, const std::string& directory)
{
    if (handle_ == -1)
        return {false, win::systemMessage(ERROR_INVALID_HANDLE)};
    // The file stays held until the system has started it.
    return launchDetached(owner, path_, parameters, directory);
}

LaunchResult launchDetached(void* owner, const std::string& file, const std::string& parameters,
                            const std::string& directory)
{
    const std::wstring wideFile = win::widen(file);
    const std::wstring wideParameters = win::widen(parameters);
    const std::wstring wideDirectory = win::widen(directory);
    // No verb: the file's default one. Empty texts go as empty strings, not null.
    // The shell may hand the start to an extension that COM brings in.
    const win::ComApartment com;
    const HINSTANCE result = ShellExecuteW(static_cast<HWND>(owner), nullptr, wideFile.c_str(),
                                           wideParameters.c_str(), wideDirectory.c_str(), SW_SHOWNORMAL);
    const auto code = reinterpret_cast<ULONG_PTR>(result);
    if (code > 32)
        return {true, {}};
    // The small results are system error codes, except a few SE_ERR_* of their own.
    DWORD error = static_cast<DWORD>(code);
    switch (code) {
    case 0: error = ERROR_OUTOFMEMORY; break;
    case SE_ERR_SHARE: error = ERROR_SHARING_VIOLATION; break;
    case SE_ERR_ASSOCINCOMPLETE:
    case SE_ERR_NOASSOC: error = ERROR_NO_ASSOCIATION; break;
    case SE_ERR_DDETIMEOUT:
    case SE_ERR_DDEFAIL:
    case SE_ERR_DDEBUSY: error = ERROR_DDE_FAIL; break;
    case SE_ERR_DLLNOTFOUND: error = ERROR_DLL_NOT_FOUND; break;
    default: break;
    }
    return {false, win::systemMessage(error)};
}

} // namespace vyk::platform
