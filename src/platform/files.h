#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace vyk::platform {

class Sha256;

// Reads a file in pieces, handing each to `sink`, while others may read it too
// but nobody may write it. Only regular files are read: a pipe, a device or a
// folder never blocks or floods the caller. False when it cannot be read at
// this moment (missing, denied, open for writing, not a regular file).
bool readFileSharedRead(const std::string& path, const std::function<void(const char*, std::size_t)>& sink);
// The same, whole (for small files).
std::optional<std::string> readFileSharedRead(const std::string& path);

// Deletes a file; false when it could not be deleted.
bool deleteFile(const std::string& path);

// Moves a finished temporary file to its destination in the same folder.
// Without `replace` an existing destination is never overwritten, even one
// that appeared a moment ago. On failure `error` holds the system's message.
bool moveIntoPlace(const std::string& from, const std::string& to, bool replace, std::string& error);

// A file that grows beside its destination and takes its place only when
// committed. Its name, "~$<name>.<8 hex digits>.tmp", is one that the sync
// clients of shared folders (Dropbox, OneDrive, Nextcloud) never upload; on
// Windows it is also hidden and temporary while it grows. Created with the
// usual permissions (the umask applies); removed when destroyed uncommitted.
class StagingFile {
public:
    StagingFile() = default;
    ~StagingFile();
    StagingFile(const StagingFile&) = delete;
    StagingFile& operator=(const StagingFile&) = delete;

    // Creates a new staging file for `name` in `folder`; false with the system's message.
    bool create(const std::string& folder, const std::string& name, std::string& error);
    bool write(const char* data, std::size_t size, std::string& error);
    // Puts the bytes on the device. With `contents`, the file is read back
    // meanwhile and what it holds is added to that digest: the digest of
    // exactly what will take the destination's place. False with the
    // system's message.
    bool flush(Sha256* contents, std::string& error);
    // Puts the bytes on the device, closes the file and moves it to
    // `destination` (see moveIntoPlace); a program is made runnable where the
    // system has such a right. After a failure the staging file is removed.
    bool commit(const std::string& destination, bool replace, bool program, std::string& error);
    const std::string& path() const { return path_; }

private:
    void discard();
    std::string path_;
    std::intptr_t handle_ = -1;
    // Bytes written, and of those, already handed to the device's writeback.
    std::uint64_t written_ = 0;
    std::uint64_t handedOver_ = 0;
    bool flushed_ = false;
};

// Whether `fileName` is a staging file's name for `name` (exactly the pattern above).
bool isStagingName(const std::string& fileName, const std::string& name);

// The system's message for the last error of the calling thread (errno or GetLastError).
std::string lastSystemError();

} // namespace vyk::platform
