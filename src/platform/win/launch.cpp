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

bool LaunchFile::open(const std::string& path, std::string& error, const HeldFileWait& wait)
{
    // Read sharing only: while held, nobody writes, renames or deletes it, and
    // the system may still read and map it to start it. A sync client or a
    // scanner that has it open for a moment is waited for.
    HANDLE file = INVALID_HANDLE_VALUE;
    const std::wstring wide = win::extendedPath(path);
    const auto attempt = [&](std::string& reason) {
        file = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        if (file != INVALID_HANDLE_VALUE)
            return Attempt::done;
        const DWORD code = GetLastError();
        reason = win::systemMessage(code);
        return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION ? Attempt::held : Attempt::failed;
    };
    if (!retryWhileHeld(attempt, wait, error))
        return false;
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

namespace {

// The path that the held file really has, without a junction or link on
// the way; empty (with the system's message) when it cannot be told.
std::wstring finalPath(HANDLE file, std::string& error)
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetFinalPathNameByHandleW(file, path.data(), static_cast<DWORD>(path.size()),
                                                       FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0) {
            error = win::systemMessage(GetLastError());
            return {};
        }
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(length);
    }
    // The shell takes the usual spellings: \\?\C:\... as C:\..., \\?\UNC\... as \\...
    if (path.starts_with(L"\\\\?\\UNC\\"))
        return L"\\\\" + path.substr(8);
    if (path.starts_with(L"\\\\?\\") && path.size() - 4 < MAX_PATH)
        return path.substr(4);
    return path;
}

// Whether `path` names the very file that `held` is open on.
bool sameFile(HANDLE held, const std::wstring& path)
{
    const HANDLE other = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (other == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION a{};
    BY_HANDLE_FILE_INFORMATION b{};
    const bool same = GetFileInformationByHandle(held, &a) && GetFileInformationByHandle(other, &b) &&
                      a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
                      a.nFileIndexLow == b.nFileIndexLow;
    CloseHandle(other);
    return same;
}

} // namespace

LaunchResult LaunchFile::launch(void* owner, const std::string& parameters, const std::string& directory)
{
    if (handle_ == -1)
        return {false, win::systemMessage(ERROR_INVALID_HANDLE)};
    // Started by the path the held file really has, not the path as typed: a
    // junction on the way that is turned between the check and the start
    // leads nowhere else. The file stays held until the system has started it.
    const HANDLE held = reinterpret_cast<HANDLE>(handle_);
    std::string error;
    const std::wstring path = finalPath(held, error);
    if (path.empty())
        return {false, error};
    if (!sameFile(held, path))
        return {false, "the file at " + win::narrow(path) + " is no longer the one that was checked"};
    return launchDetached(owner, win::narrow(path), parameters, directory);
}

LaunchResult launchDetached(void* owner, const std::string& file, const std::string& parameters,
                            const std::string& directory)
{
    const std::wstring wideFile = win::widen(file);
    const std::wstring wideParameters = win::widen(parameters);
    const std::wstring wideDirectory = win::widen(directory);
    // No verb: the file's default one. Empty texts go as empty strings, not
    // null. No error box of the shell's own: the caller says why.
    SHELLEXECUTEINFOW info = {};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.hwnd = static_cast<HWND>(owner);
    info.lpFile = wideFile.c_str();
    info.lpParameters = wideParameters.c_str();
    info.lpDirectory = wideDirectory.c_str();
    info.nShow = SW_SHOWNORMAL;
    // The shell may hand the start to an extension that COM brings in.
    const win::ComApartment com;
    if (ShellExecuteExW(&info))
        return {true, {}};
    const DWORD error = GetLastError();
    LaunchResult result{false, win::systemMessage(error)};
    // The user said no to the program's request for elevation.
    result.declined = error == ERROR_CANCELLED;
    return result;
}

} // namespace vyk::platform
