#include "platform/files.h"
#include "platform/sha256.h"
#include "platform/staging_name.h"
#include "platform/win/text.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace vyk::platform {

std::string lastSystemError()
{
    return win::systemMessage(GetLastError());
}

bool readFileSharedRead(const std::string& path, const std::function<void(const char*, std::size_t)>& sink)
{
    // Others may read along, but a writer makes the file unreadable for now.
    win::Handle file(CreateFileW(win::widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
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
    return DeleteFileW(win::widen(path).c_str()) != 0;
}

bool moveIntoPlace(const std::string& from, const std::string& to, bool replace, std::string& error)
{
    // Without MOVEFILE_REPLACE_EXISTING the move fails when the destination exists.
    const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
    if (MoveFileExW(win::widen(from).c_str(), win::widen(to).c_str(), flags))
        return true;
    error = lastSystemError();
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
        DeleteFileW(win::widen(path_).c_str());
    path_.clear();
}

bool StagingFile::create(const std::string& folder, const std::string& name, std::string& error)
{
    discard();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string path = folder + "\\" + stagingName(name);
        HANDLE h = CreateFileW(win::widen(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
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

bool StagingFile::commit(const std::string& destination, bool replace, bool /*program*/, std::string& error)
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
    if (ok && !moveIntoPlace(path_, destination, replace, error))
        ok = false;
    if (!ok) {
        discard();
        return false;
    }
    path_.clear();
    return true;
}

} // namespace vyk::platform
