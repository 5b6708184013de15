#include "platform/files.h"
#include "platform/sha256.h"
#include "platform/staging_name.h"
#include "platform/win/security.h"
#include "platform/win/text.h"

#include <restartmanager.h>

#include <algorithm>
#include <cstddef>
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
                win::Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, info[i].Process.dwProcessId));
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

// Whether an "Access is denied" is Windows refusing this user to replace
// `destination` for good (the folder's or the file's permissions, a
// protected folder) rather than another program holding it for now: asked
// by opening it for deleting with every kind of sharing, which no holder can
// prevent, and which a missing right refuses.
bool refusedForGood(const std::wstring& destination)
{
    win::Handle probe(CreateFileW(destination.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                  nullptr));
    if (probe.valid())
        return false;
    const DWORD code = GetLastError();
    // No file there: the folder itself refused the new one.
    return code == ERROR_ACCESS_DENIED || code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

const char* const kRefusedHint =
    " (Windows does not let this user replace the file here: the folder's permissions, or a protection such as "
    "Controlled Folder Access)";

// One try of a move or rename that failed with `code`: held for now, or
// failed for good (a refusal, a folder in the way, a program of the product
// running from that folder, which only its user can end).
Attempt judgeFailure(DWORD code, const std::wstring& destination, bool folder, bool& askedHolders, bool& refused)
{
    if (!isHeldError(code) || folder)
        return Attempt::failed;
    if (code == ERROR_ACCESS_DENIED && refusedForGood(destination)) {
        refused = true;
        return Attempt::failed;
    }
    const std::wstring shown = plainPath(destination);
    if (!askedHolders) {
        askedHolders = true;
        for (const Holder& holder : holdersOf(shown))
            if (sameFolder(folderPart(holder.image), folderPart(shown)))
                return Attempt::failed;
    }
    return Attempt::held;
}

// The reason of a move that failed, with who holds the file where Windows can tell.
std::string failureMessage(const std::string& reason, DWORD code, bool folder, bool refused,
                           const std::wstring& destination, const std::wstring& source)
{
    if (refused)
        return reason + kRefusedHint;
    std::string error = reason;
    if (isHeldError(code) && !folder) {
        // Who holds it now: the destination, else the staging file.
        std::vector<Holder> holders = holdersOf(plainPath(destination));
        if (holders.empty() && !source.empty())
            holders = holdersOf(plainPath(source));
        if (!holders.empty())
            error += " (in use by " + holderNames(holders) + ")";
    }
    return error;
}

// FILE_RENAME_INFO with its flags (Windows 10 1709 and later), spelled out:
// the headers give the flags only for newer targets than ours.
struct RenameInfoEx {
    DWORD flags;
    HANDLE rootDirectory;
    DWORD fileNameLength;  // bytes
    WCHAR fileName[1];
};
constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
constexpr DWORD kRenameReplaceIfExists = 0x1;
constexpr DWORD kRenamePosixSemantics = 0x2;
constexpr DWORD kRenameIgnoreReadOnly = 0x40;

enum class Renamed {
    done,
    failed,
    unsupported
};

// Renames the open file `h` to `destination`. With POSIX semantics a
// destination that others hold with delete sharing (the search indexer, a
// preview, a sync client, a scanner) is replaced at once, and a read-only
// one too; "unsupported" where the file system or the system has no such
// rename (SMB shares, FAT and exFAT, older Windows, Wine).
Renamed renameOpenFile(HANDLE h, const std::wstring& destination, bool replace, std::string& error,
                       const HeldFileWait& wait)
{
    std::vector<std::byte> buffer(offsetof(RenameInfoEx, fileName) + (destination.size() + 1) * sizeof(WCHAR));
    auto* info = reinterpret_cast<RenameInfoEx*>(buffer.data());
    info->flags = kRenamePosixSemantics | (replace ? kRenameReplaceIfExists | kRenameIgnoreReadOnly : 0);
    info->rootDirectory = nullptr;
    info->fileNameLength = static_cast<DWORD>(destination.size() * sizeof(WCHAR));
    std::copy(destination.begin(), destination.end(), info->fileName);
    info->fileName[destination.size()] = L'\0';

    const DWORD old = GetFileAttributesW(destination.c_str());
    const bool folder = old != INVALID_FILE_ATTRIBUTES && (old & FILE_ATTRIBUTE_DIRECTORY);
    bool unsupported = false;
    bool askedHolders = false;
    bool refused = false;
    DWORD code = ERROR_SUCCESS;
    const auto attempt = [&](std::string& reason) {
        if (SetFileInformationByHandle(h, kFileRenameInfoEx, info, static_cast<DWORD>(buffer.size())))
            return Attempt::done;
        code = GetLastError();
        if (code == ERROR_INVALID_PARAMETER || code == ERROR_NOT_SUPPORTED || code == ERROR_INVALID_FUNCTION ||
            code == ERROR_CALL_NOT_IMPLEMENTED) {
            unsupported = true;
            return Attempt::failed;
        }
        reason = win::systemMessage(code);
        return judgeFailure(code, destination, folder, askedHolders, refused);
    };
    std::string reason;
    if (retryWhileHeld(attempt, wait, reason))
        return Renamed::done;
    if (unsupported)
        return Renamed::unsupported;
    error = failureMessage(reason, code, folder, refused, destination, {});
    return Renamed::failed;
}

}  // namespace

std::string lastSystemError()
{
    return win::systemMessage(GetLastError());
}

namespace {

// Attributes of a sync client's online-only copy (not in our headers).
constexpr DWORD kRecallOnOpen = 0x00040000;
constexpr DWORD kRecallOnDataAccess = 0x00400000;

// The errors of a sync client that cannot bring a file down now (Windows'
// cloud files): the provider is not running, off line, failed or timed out.
bool isCloudError(DWORD code)
{
    switch (code) {
    case 362:  // ERROR_CLOUD_FILE_PROVIDER_NOT_RUNNING
    case 386:  // ERROR_CLOUD_FILE_AUTHENTICATION_FAILED
    case 387:  // ERROR_CLOUD_FILE_INSUFFICIENT_RESOURCES
    case 388:  // ERROR_CLOUD_FILE_NETWORK_UNAVAILABLE
    case 389:  // ERROR_CLOUD_FILE_UNSUCCESSFUL
    case 393:  // ERROR_CLOUD_FILE_REQUEST_ABORTED
    case 398:  // ERROR_CLOUD_FILE_REQUEST_CANCELED
    case 404:  // ERROR_CLOUD_FILE_PROVIDER_TERMINATED
    case 426:  // ERROR_CLOUD_FILE_REQUEST_TIMEOUT
        return true;
    default:
        return false;
    }
}

CopyRead failedRead(DWORD code)
{
    return {isCloudError(code) ? CopyRead::cloudUnavailable : CopyRead::unreadable, win::systemMessage(code)};
}

}  // namespace

bool isOnlineOnlyCopy(const std::string& path)
{
    const DWORD attributes = GetFileAttributesW(win::extendedPath(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & (kRecallOnOpen | kRecallOnDataAccess | FILE_ATTRIBUTE_OFFLINE)) != 0;
}

CopyRead readLocalCopy(const std::string& path, const std::function<void(const char*, std::size_t)>& sink,
                       const std::atomic_bool* cancel)
{
    // Overlapped, so that a read that waits for a sync client to bring the
    // file down can be given up.
    win::Handle file(CreateFileW(win::extendedPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_OVERLAPPED | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file.valid())
        return failedRead(GetLastError());
    if (GetFileType(file.h) != FILE_TYPE_DISK)
        return {CopyRead::unreadable, "not a regular file"};
    win::Handle done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!done.valid())
        return failedRead(GetLastError());
    std::vector<char> buffer(256 * 1024);
    std::uint64_t offset = 0;
    for (;;) {
        if (cancel && *cancel)
            return {CopyRead::cancelled, {}};
        OVERLAPPED at = {};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        at.hEvent = done.h;
        ResetEvent(done.h);
        if (!ReadFile(file.h, buffer.data(), static_cast<DWORD>(buffer.size()), nullptr, &at)) {
            const DWORD code = GetLastError();
            if (code == ERROR_HANDLE_EOF)
                return {CopyRead::read, {}};
            if (code != ERROR_IO_PENDING)
                return failedRead(code);
            while (WaitForSingleObject(done.h, 100) == WAIT_TIMEOUT) {
                if (cancel && *cancel) {
                    CancelIoEx(file.h, &at);
                    DWORD ignored = 0;
                    GetOverlappedResult(file.h, &at, &ignored, TRUE);  // the buffer is ours again
                    return {CopyRead::cancelled, {}};
                }
            }
        }
        DWORD got = 0;
        if (!GetOverlappedResult(file.h, &at, &got, FALSE)) {
            const DWORD code = GetLastError();
            if (code == ERROR_HANDLE_EOF)
                return {CopyRead::read, {}};
            return failedRead(code);
        }
        if (got == 0)
            return {CopyRead::read, {}};
        sink(buffer.data(), got);
        offset += got;
    }
}

bool deleteFile(const std::string& path)
{
    return DeleteFileW(win::extendedPath(path).c_str()) != 0;
}

void holdWhileWriting(int)
{
    // An open file cannot be deleted here: its handle holds it.
}

bool heldByAWriter(const std::string&)
{
    return false;
}

bool removeUnusedStagingFile(const std::string& path)
{
    // A staging file that a run fills is open without sharing: deleting it fails.
    const std::wstring wide = win::extendedPath(path);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES ||
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
        return false;
    return DeleteFileW(wide.c_str()) != 0;
}

bool moveIntoPlace(const std::string& from, const std::string& to, bool replace, std::string& error,
                   const HeldFileWait& wait)
{
    const std::wstring source = win::extendedPath(from);
    const std::wstring destination = win::extendedPath(to);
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
    bool refused = false;
    DWORD code = ERROR_SUCCESS;
    const auto attempt = [&](std::string& reason) {
        if (MoveFileExW(source.c_str(), destination.c_str(), flags))
            return Attempt::done;
        code = GetLastError();
        reason = win::systemMessage(code);
        return judgeFailure(code, destination, folder, askedHolders, refused);
    };
    std::string reason;
    if (retryWhileHeld(attempt, wait, reason))
        return true;
    if (readOnly)
        SetFileAttributesW(destination.c_str(), old);
    error = failureMessage(reason, code, folder, refused, destination, source);
    return false;
}

}  // namespace vyk::platform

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
    // A kept file that holds nothing is no start to go on from.
    if (!path_.empty() && (!keep_ || written_ == 0))
        DeleteFileW(win::extendedPath(path_).c_str());
    path_.clear();
    keep_ = false;
    written_ = 0;
}

bool StagingFile::resume(const std::string& path, std::uint64_t& size, std::string& error, bool* foreign)
{
    discard();
    if (foreign)
        *foreign = false;
    // Held without sharing, as a new one is; hidden, and not temporary: it
    // is to outlive this run when the run ends early. Never through a link.
    HANDLE h = CreateFileW(win::extendedPath(path).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = GetLastError() == ERROR_SHARING_VIOLATION ? std::string("another installation is filling it")
                                                          : lastSystemError();
        return false;
    }
    const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
    BY_HANDLE_FILE_INFORMATION info = {};
    LARGE_INTEGER end = {};
    if (!GetFileInformationByHandle(h, &info) || !SetFilePointerEx(h, LARGE_INTEGER{}, &end, FILE_END)) {
        error = lastSystemError();
        CloseHandle(h);
        return false;
    }
    // A start is ours only as a plain file of one link that this user owns:
    // anything else at that name is left alone.
    const char* notOurs = (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))
                              ? "it is not a regular file"
                          : info.nNumberOfLinks != 1               ? "it has more than one name"
                          : existed && !win::ownedByCurrentUser(h) ? "it is not this user's own file"
                                                                   : nullptr;
    if (notOurs) {
        CloseHandle(h);
        if (foreign)
            *foreign = true;
        error = notOurs;
        return false;
    }
    handle_ = reinterpret_cast<std::intptr_t>(h);
    path_ = path;
    keep_ = true;
    size = static_cast<std::uint64_t>(end.QuadPart);
    written_ = size;
    return true;
}

std::string StagingFile::head(std::size_t count) const
{
    std::string bytes(count, '\0');
    if (handle_ == -1)
        return {};
    HANDLE h = reinterpret_cast<HANDLE>(handle_);
    // From the first byte; the reading moves the file's position, which
    // goes back to where it was.
    LARGE_INTEGER was = {};
    OVERLAPPED at = {};
    DWORD got = 0;
    if (!SetFilePointerEx(h, LARGE_INTEGER{}, &was, FILE_CURRENT) ||
        !ReadFile(h, bytes.data(), static_cast<DWORD>(count), &got, &at))
        got = 0;
    SetFilePointerEx(h, was, nullptr, FILE_BEGIN);
    bytes.resize(got);
    return bytes;
}

bool StagingFile::restart(std::string& error)
{
    HANDLE h = reinterpret_cast<HANDLE>(handle_);
    if (!SetFilePointerEx(h, LARGE_INTEGER{}, nullptr, FILE_BEGIN) || !SetEndOfFile(h)) {
        error = lastSystemError();
        return false;
    }
    written_ = 0;
    flushed_ = false;
    return true;
}

bool StagingFile::create(const std::string& folder, const std::string& name, std::string& error, Access access)
{
    discard();
    win::SecurityAttributes ownerOnly;
    if (access == Access::ownerOnly && !ownerOnly.make(win::kOwnerOnlyFile, error))
        return false;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string path = folder + "\\" + stagingName(name);
        // DELETE: it is renamed into place while still open.
        HANDLE h = CreateFileW(win::extendedPath(path).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0,
                               access == Access::ownerOnly ? ownerOnly.get() : nullptr, CREATE_NEW,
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
        written_ += written;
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
    // neither hidden nor temporary.
    FILE_BASIC_INFO basic = {};
    basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    if (!(flushed_ || FlushFileBuffers(h)) || !SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic)) {
        error = lastSystemError();
        discard();
        return false;
    }
    // Renamed while still open: nobody can take the complete file between
    // its close and its move, and a destination held with delete sharing is
    // replaced all the same.
    switch (renameOpenFile(h, win::extendedPath(destination), replace, error, wait)) {
    case Renamed::done:
        // In place, complete and on the device: what closing says changes nothing.
        handle_ = -1;
        path_.clear();
        CloseHandle(h);
        return true;
    case Renamed::failed:
        discard();
        return false;
    case Renamed::unsupported:
        break;
    }
    // Where the file system renames no open file that way, it is closed and
    // moved by its path.
    handle_ = -1;
    bool ok = CloseHandle(h) != 0;
    if (!ok)
        error = lastSystemError();
    if (ok && !moveIntoPlace(path_, destination, replace, error, wait))
        ok = false;
    if (!ok) {
        discard();
        return false;
    }
    path_.clear();
    return true;
}

}  // namespace vyk::platform
