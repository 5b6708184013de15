#include "platform/launch.h"
#include "platform/win/com.h"
#include "platform/win/security.h"
#include "platform/win/text.h"

#include <bcrypt.h>
#include <shellapi.h>
#include <shlobj.h>

#include <filesystem>
#include <thread>

namespace vyk::platform {
namespace {

// Private copies live in <local application data>\vykInst\setup-<random>.
constexpr wchar_t kCopiesFolder[] = L"vykInst";
constexpr wchar_t kCopyPrefix[] = L"setup-";

// The folder of the private copies, below the user's local application
// data; empty when the system does not know that (with its message).
std::wstring copiesFolder(std::string& error)
{
    PWSTR path = nullptr;
    const HRESULT result = SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &path);
    std::wstring folder = SUCCEEDED(result) && path ? path : L"";
    CoTaskMemFree(path);
    if (folder.empty()) {
        error = "the local application data folder is not known: " + win::systemMessage(static_cast<DWORD>(result));
        return folder;
    }
    return folder + L"\\" + kCopiesFolder;
}

// Removes a private copy's folder with everything in it, as far as nothing
// holds it (a program that still runs holds its file). With `wait`, a folder
// held for a moment (the system lets go of an ended program's file a little
// later) is waited for.
void removeFolder(const std::wstring& folder, const HeldFileWait& wait = noHeldFileWait())
{
    std::string ignored;
    retryWhileHeld(
        [&](std::string& reason) {
            std::error_code error;
            std::filesystem::remove_all(std::filesystem::path(folder), error);
            reason = error.message();
            return error ? Attempt::held : Attempt::done;
        },
        wait, ignored);
}

// Full control for the user and the system, reading and running for an
// elevated administrator (a setup elevated under another account must read
// itself), and nothing for anybody else; nothing inherited from the parent.
constexpr wchar_t kPrivateFolder[] = L"D:P(A;OICI;FA;;;{user})(A;OICI;FA;;;SY)(A;OICI;FRFX;;;BA)";

// A new, empty private folder below `base`; empty with the system's message.
std::wstring makePrivateFolder(const std::wstring& base, std::string& error)
{
    win::SecurityAttributes access;
    if (!access.make(kPrivateFolder, error))
        return {};
    for (int tries = 0;; ++tries) {
        unsigned char random[8];
        if (BCryptGenRandom(nullptr, random, sizeof random, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) {
            error = "no random name for the private folder";
            return {};
        }
        std::wstring folder = base + L"\\" + kCopyPrefix;
        for (unsigned char byte : random) {
            folder += L"0123456789abcdef"[byte >> 4];
            folder += L"0123456789abcdef"[byte & 15];
        }
        if (CreateDirectoryW(folder.c_str(), access.get()))
            return folder;
        const DWORD code = GetLastError();
        if (code != ERROR_ALREADY_EXISTS || tries == 8) {
            error = "cannot make " + win::narrow(folder) + ": " + win::systemMessage(code);
            return {};
        }
    }
}

// Opens a file to hold it: read sharing only, so that while held nobody
// writes, renames or deletes it, and the system may still read and map it to
// start it.
HANDLE openHeld(const std::wstring& path)
{
    return CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
}

}  // namespace

LaunchFile::~LaunchFile()
{
    if (handle_ != -1)
        CloseHandle(reinterpret_cast<HANDLE>(handle_));
    // A private copy that was not started goes at once.
    if (!copyFolder_.empty())
        removeFolder(win::widen(copyFolder_));
}

bool LaunchFile::open(const std::string& path, std::string& error, const HeldFileWait& wait)
{
    // A sync client or a scanner that has it open for a moment is waited for.
    HANDLE file = INVALID_HANDLE_VALUE;
    const std::wstring wide = win::extendedPath(path);
    const auto attempt = [&](std::string& reason) {
        file = openHeld(wide);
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

bool LaunchFile::usePrivateCopy(std::string& error)
{
    if (handle_ == -1) {
        error = win::systemMessage(ERROR_INVALID_HANDLE);
        return false;
    }
    const std::wstring base = copiesFolder(error);
    if (base.empty())
        return false;
    if (!CreateDirectoryW(base.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        error = "cannot make " + win::narrow(base) + ": " + win::systemMessage(GetLastError());
        return false;
    }
    const std::wstring folder = makePrivateFolder(base, error);
    if (folder.empty())
        return false;
    copyFolder_ = win::narrow(folder);  // ours to remove from here on
    // The copy keeps the file's name: a setup may go by it.
    const std::wstring copy = folder + L"\\" + win::widen(path_.substr(path_.find_last_of("\\/") + 1));
    {
        const win::Handle out(
            CreateFileW(copy.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!out.valid()) {
            error = "cannot make the private copy " + win::narrow(copy) + ": " + win::systemMessage(GetLastError());
            return false;
        }
        DWORD writeError = ERROR_SUCCESS;
        const bool read = this->read(
            [&](const char* data, std::size_t size) {
                while (size > 0 && writeError == ERROR_SUCCESS) {
                    DWORD written = 0;
                    if (!WriteFile(out.h, data, static_cast<DWORD>(size), &written, nullptr) || written == 0) {
                        writeError = GetLastError();
                        break;
                    }
                    data += written;
                    size -= written;
                }
            },
            error);
        if (!read)
            return false;
        if (writeError != ERROR_SUCCESS) {
            error = "cannot write the private copy " + win::narrow(copy) + ": " + win::systemMessage(writeError);
            return false;
        }
    }
    // From here on the copy is what is held, read and started.
    const HANDLE held = openHeld(copy);
    if (held == INVALID_HANDLE_VALUE) {
        error = "cannot open the private copy " + win::narrow(copy) + ": " + win::systemMessage(GetLastError());
        return false;
    }
    CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = reinterpret_cast<std::intptr_t>(held);
    path_ = win::narrow(copy);
    return true;
}

void removeEndedPrivateCopies()
{
    std::string unknown;
    const std::wstring copies = copiesFolder(unknown);
    if (copies.empty())
        return;
    const std::wstring base = copies + L"\\";
    WIN32_FIND_DATAW entry;
    const HANDLE find = FindFirstFileW((base + kCopyPrefix + L"*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE)
        return;
    do {
        if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            continue;
        const std::wstring folder = base + entry.cFileName;
        // A link or junction is removed itself, never followed.
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
            RemoveDirectoryW(folder.c_str());
        else
            removeFolder(folder);
    } while (FindNextFileW(find, &entry));
    FindClose(find);
}

namespace {

// Starts `file` through the shell; with `process`, also hands over the
// started program's process handle where the shell gives one (else null).
LaunchResult shellExecute(void* owner, const std::wstring& file, const std::wstring& parameters,
                          const std::wstring& directory, HANDLE* process)
{
    // No verb: the file's default one. Empty texts go as empty strings, not
    // null. No error box of the shell's own: the caller says why.
    SHELLEXECUTEINFOW info = {};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI | (process ? SEE_MASK_NOCLOSEPROCESS : 0);
    info.hwnd = static_cast<HWND>(owner);
    info.lpFile = file.c_str();
    info.lpParameters = parameters.c_str();
    info.lpDirectory = directory.c_str();
    info.nShow = SW_SHOWNORMAL;
    // The shell may hand the start to an extension that COM brings in.
    const win::ComApartment com;
    if (ShellExecuteExW(&info)) {
        if (process)
            *process = info.hProcess;
        return {true, {}};
    }
    const DWORD error = GetLastError();
    LaunchResult result{false, win::systemMessage(error)};
    // The user said no to the program's request for elevation.
    result.declined = error == ERROR_CANCELLED;
    return result;
}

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
    const HANDLE other =
        CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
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

}  // namespace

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
    if (copyFolder_.empty())
        return shellExecute(owner, path, win::widen(parameters), win::widen(directory), nullptr);
    // A private copy runs in its own folder, which goes once the program has
    // ended; if we end first, the next run removes it.
    const std::wstring folder = win::widen(copyFolder_);
    HANDLE process = nullptr;
    const LaunchResult result = shellExecute(owner, path, win::widen(parameters), folder, &process);
    if (result.ok) {
        // The running program holds its file now; our hold would only keep
        // the folder from going.
        CloseHandle(held);
        handle_ = -1;
        copyFolder_.clear();
        if (process)
            std::thread([process, folder] {
                WaitForSingleObject(process, INFINITE);
                CloseHandle(process);
                removeFolder(folder, HeldFileWait{});
            }).detach();
    }
    return result;
}

LaunchResult launchDetached(void* owner, const std::string& file, const std::string& parameters,
                            const std::string& directory)
{
    return shellExecute(owner, win::widen(file), win::widen(parameters), win::widen(directory), nullptr);
}

}  // namespace vyk::platform
