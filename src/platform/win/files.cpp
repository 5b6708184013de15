#include "platform/files.h"
#include "platform/sha256.h"
#include "platform/staging_name.h"
#include "platform/win/text.h"

#include <restartmanager.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace vyk::platform {
namespace {

// What another program's open handle does to a move or delete: the source
// held gives a sharing violation, the destination held access denied.
bool isHeldError(DWORD code)
{
    return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION || code == ERROR_ACCESS_DENIED;
}

struct Holder {
    std::wstring name;   // as the program calls itself
    std::wstring image;  // its executable's full path, where it can be read
};

// The programs that hold `path` open, as Restart Manager knows them; empty
// where it cannot tell.
std::vector<Holder> holdersOf(const std::wstring& path)
{
    DWORD session = 0;
    WCHAR key[CCH_RM_SESSION_KEY + 1] = {};
    if (RmStartSession(&session, 0, key) != ERROR_SUCCESS)
        return {};
    std::vector<Holder> holders;
    LPCWSTR files[] = {path.c_str()};
    if (RmRegisterResources(session, 1, files, 0, nullptr, 0, nullptr) == ERROR_SUCCESS) {
        std::vector<RM_PROCESS_INFO> info;
        UINT needed = 0;
        UINT count = 0;
        DWORD reasons = 0;
        DWORD result = ERROR_MORE_DATA;
        // The list may grow between the two calls.
        for (int tries = 0; tries < 3 && result == ERROR_MORE_DATA; ++tries) {
            info.resize(needed);
            count = needed;
            result = RmGetList(session, &needed, &count, info.empty() ? nullptr : info.data(), &reasons);
        }
        if (result == ERROR_SUCCESS) {
            for (UINT i = 0; i < count && i < info.size(); ++i) {
                Holder holder{info[i].strAppName, {}};
                win::Handle process(
                    OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, info[i].Process.dwProcessId));
                if (process.valid()) {
                    wchar_t image[32768];
                    DWORD length = static_cast<DWORD>(std::size(image));
                    if (QueryFullProcessImageNameW(process.h, 0, image, &length))
                        holder.image.assign(image, length);
                }
                if (holder.name.empty())
                    holder.name = holder.image.substr(holder.image.find_last_of(L'\\') + 1);
                holders.push_back(std::move(holder));
            }
        }
    }
    RmEndSession(session);
    return holders;
}

std::wstring folderPart(const std::wstring& path)
{
    const std::size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

bool sameFolder(const std::wstring& a, const std::wstring& b)
{
    return !a.empty() && CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

std::string holderNames(const std::vector<Holder>& holders)
{
    std::wstring names;
    for (const Holder& holder : holders)
        names += (names.empty() ? L"" : L", ") + holder.name;
    return win::narrow(names);
}

// The full path without the extended-length prefix, as Restart Manager and
// process images name files.
std::wstring plainPath(const std::wstring& extended)
{
    if (extended.starts_with(L"\\\\?\\UNC\\"))
        return L"\\\\" + extended.substr(8);
    if (extended.starts_with(L"\\\\?\\"))
        return extended.substr(4);
    return extended;
}

} // namespace

std::string lastSystemError()
{
    return win::systemMessage(GetLastError());
}

bool readFileSharedRead(const std::string& path, const std::function<void(const char*, std::size_t)>& sink)
{
    // Others may read along, but a writer makes the file unreadable for now.
    win::Handle file(CreateFileW(win::extendedPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid() || GetFileType(file.h) != FILE_TYPE_DISK)
        return false;
    char buffer[65536];
    for (;;) {
        DWORD read = 0;
        if (!ReadFile(file.h, buffer, sizeof buffer, &read, nullptr))
            return false;
        if (read == 0)
            return true;
        sink(buffer, read);
    }
}

bool deleteFile(const std::string& path)
{
    return DeleteFileW(win::extendedPath(path).c_str()) != 0;
}

bool removeUnusedStagingFile(const std::string& path)
{
    // A staging file that a run fills is open without sharing: deleting it fails.
    const std::wstring wide = win::extendedPath(path);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
        return false;
    return DeleteFileW(wide.c_str()) != 0;
}

bool moveIntoPlace(const std::string& from, const std::string& to, bool replace, std::string& error,
                   const HeldFileWait& wait)
{
    const std::wstring source = win::extendedPath(from);
    const std::wstring destination = win::extendedPath(to);
    const std::wstring shownDestination = plainPath(destination);
    // A read-only copy is replaced too: Windows refuses to move over one, so
    // its attribute goes now that the new file is complete, and comes back
    // when the move fails after all.
    const DWORD old = replace ? GetFileAttributesW(destination.c_str()) : INVALID_FILE_ATTRIBUTES;
    const bool folder = old != INVALID_FILE_ATTRIBUTES && (old & FILE_ATTRIBUTE_DIRECTORY);
    const bool readOnly = old != INVALID_FILE_ATTRIBUTES && !folder && (old & FILE_ATTRIBUTE_READONLY) &&
                          SetFileAttributesW(destination.c_str(), old & ~FILE_ATTRIBUTE_READONLY);

    // Without MOVEFILE_REPLACE_EXISTING the move fails when the destination exists.
    const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
    bool askedHolders = false;
    DWORD code = ERROR_SUCCESS;
    const auto attempt = [&](std::string& reason) {
        if (MoveFileExW(source.c_str(), destination.c_str(), flags))
            return Attempt::done;
        code = GetLastError();
        reason = win::systemMessage(code);
        // A folder in the way stays in the way.
        if (!isHeldError(code) || folder)
            return Attempt::failed;
        // A program of the product running from this folder does not let go
        // by waiting: closing it is the user's part.
        if (!askedHolders) {
            askedHolders = true;
            for (const Holder& holder : holdersOf(shownDestination))
                if (sameFolder(folderPart(holder.image), folderPart(shownDestination)))
                    return Attempt::failed;
        }
        return Attempt::held;
    };
    std::string reason;
    if (retryWhileHeld(attempt, wait, reason))
        return true;
    if (readOnly)
        SetFileAttributesW(destination.c_str(), old);
    error = reason;
    if (isHeldError(code) && !folder) {
        // Who holds it now: the destination, else the staging file.
        std::vector<Holder> holders = holdersOf(shownDestination);
        if (holders.empty())
            holders = holdersOf(plainPath(source));
        if (!holders.empty())
            error += " (in use by " + holderNames(holders) + ")";
    }
    return false;
}

} // namespace vyk::platform

namespace vyk::platform {

StagingFile::~StagingFile()
{
    discard();
}

void StagingFile::discard()
{
    if (handle_ != -1)
        CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = -1;
    if (!path_.empty())
        DeleteFileW(win::extendedPath(path_).c_str());
    path_.clear();
}

bool StagingFile::create(const std::string& folder, const std::string& name, std::string& error)
{
    discard();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string path = folder + "\\" + stagingName(name);
        HANDLE h = CreateFileW(win::extendedPath(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            handle_ = reinterpret_cast<std::intptr_t>(h);
            path_ = path;
            return true;
        }
        if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) {
            error = lastSystemError();
            return false;
        }
    }
    error = lastSystemError();
    return false;
}

bool StagingFile::write(const char* data, std::size_t size, std::string& error)
{
    HANDLE h = reinterpret_cast<HANDLE>(handle_);
    while (size > 0) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
        DWORD written = 0;
        if (!WriteFile(h, data, chunk, &written, nullptr)) {
            error = lastSystemError();
            return false;
        }
        data += written;
        size -= written;
    }
    flushed_ = false;
    return true;
}

bool StagingFile::flush(Sha256* contents, std::string& error)
{
    HANDLE h = reinterpret_cast<HANDLE>(handle_);
    // Read back from the cache first (a temporary file's bytes stay there),
    // then put them on the device: I/O on one handle is done one request at
    // a time, so the two would not overlap on threads of their own.
    if (contents) {
        std::vector<char> buffer(256 * 1024);
        std::uint64_t offset = 0;
        for (;;) {
            OVERLAPPED at = {};
            at.Offset = static_cast<DWORD>(offset);
            at.OffsetHigh = static_cast<DWORD>(offset >> 32);
            DWORD read = 0;
            if (!ReadFile(h, buffer.data(), static_cast<DWORD>(buffer.size()), &read, &at)) {
                if (GetLastError() == ERROR_HANDLE_EOF)
                    break;
                error = lastSystemError();
                return false;
            }
            if (read == 0)
                break;
            contents->add(buffer.data(), read);
            offset += read;
        }
    }
    if (!FlushFileBuffers(h)) {
        error = lastSystemError();
        return false;
    }
    flushed_ = true;
    return true;
}

bool StagingFile::commit(const std::string& destination, bool replace, bool /*program*/, std::string& error,
                         const HeldFileWait& wait)
{
    HANDLE h = reinterpret_cast<HANDLE>(handle_);
    // On the device first; then an ordinary file again, so the moved file is
    // neither hidden nor temporary. Windows moves no file that is still open.
    FILE_BASIC_INFO basic = {};
    basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    bool ok = (flushed_ || FlushFileBuffers(h)) && SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic);
    if (!ok)
        error = lastSystemError();
    handle_ = -1;
    if (!CloseHandle(h) && ok) {
        error = lastSystemError();
        ok = false;
    }
    if (ok && !moveIntoPlace(path_, destination, replace, error, wait))
        ok = false;
    if (!ok) {
        discard();
        return false;
    }
    path_.clear();
    return true;
}

} // namespace vyk::platform
