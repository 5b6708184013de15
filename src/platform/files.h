#pragma once
#include <atomic>
#include <chrono>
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

// What reading the local copy of a file came to.
struct CopyRead {
    enum Outcome {
        read,              // handed to the sink whole
        unreadable,        // missing, denied, not a regular file, a read error
        cloudUnavailable,  // an online-only copy that the sync client cannot bring down now
        cancelled,         // *cancel was set
    };
    Outcome outcome = unreadable;
    std::string error;  // the system's message, where it gave one
};

// Whether `path` is an online-only copy of a sync client (Windows' cloud
// files: OneDrive and others): reading it makes the client bring it down
// first. False where the system has no such files.
bool isOnlineOnlyCopy(const std::string& path);

// Reads a file as readFileSharedRead does, but gives up as soon as *cancel
// is set, also while the system waits for a sync client to bring the file
// down; tells an online-only copy whose sync client is not there from a
// file that cannot be read.
CopyRead readLocalCopy(const std::string& path, const std::function<void(const char*, std::size_t)>& sink,
                       const std::atomic_bool* cancel);

// Deletes a file; false when it could not be deleted.
bool deleteFile(const std::string& path);

// How a step waits out a file that another program holds for a moment: a
// virus scanner looking at a new program, a sync client uploading, the search
// indexer. Pauses start at `first` and double up to `longest`; after `total`
// the step fails with the system's reason.
struct HeldFileWait {
    std::chrono::milliseconds first{50};
    std::chrono::milliseconds longest{500};
    std::chrono::milliseconds total{10000};
    // Told before each pause with the system's reason; false gives up at once
    // (a cancelled run). May be empty.
    std::function<bool(const std::string& reason)> waiting;
};

// What one try of a step came to.
enum class Attempt {
    done,
    failed,
    held
};

// Tries `attempt` until it is done or fails for good, pausing as `wait` says
// while it reports the file held. `attempt` leaves the system's reason in
// its argument. True when it was done.
bool retryWhileHeld(const std::function<Attempt(std::string& reason)>& attempt, const HeldFileWait& wait,
                    std::string& reason);

// Moves a finished temporary file to its destination in the same folder.
// Without `replace` an existing destination is never overwritten, even one
// that appeared a moment ago. With `replace` a read-only destination is
// replaced too. Where the system lets other programs hold a file against a
// move (Windows), a held source or destination is waited for as `wait` says.
// On failure `error` holds the system's message, and where the system can
// tell, the programs that hold the file.
bool moveIntoPlace(const std::string& from, const std::string& to, bool replace, std::string& error,
                   const HeldFileWait& wait = {});

// A file that grows beside its destination and takes its place only when
// committed. Its name, "~$<name>.<8 hex digits>.tmp", is one that the sync
// clients of shared folders (Dropbox, OneDrive, Nextcloud) never upload; on
// Windows it is also hidden and temporary while it grows. Created with the
// usual permissions (the umask applies), or for its owner only; removed when
// destroyed uncommitted.
class StagingFile {
public:
    StagingFile() = default;
    ~StagingFile();
    StagingFile(const StagingFile&) = delete;
    StagingFile& operator=(const StagingFile&) = delete;

    enum class Access {
        // As the folder gives once in place (Windows: inherited; POSIX: 0666
        // less the umask, 0777 for a program); POSIX: 0600 while it grows.
        usual,
        ownerOnly,  // a secret: Windows: the user and the system, nothing inherited; POSIX: 0600
    };
    // Creates a new staging file for `name` in `folder`, with `access` from
    // the first byte on; false with the system's message.
    bool create(const std::string& folder, const std::string& name, std::string& error, Access access = Access::usual);
    bool write(const char* data, std::size_t size, std::string& error);
    // Puts the bytes on the device. With `contents`, the file is read back
    // meanwhile and what it holds is added to that digest: the digest of
    // exactly what will take the destination's place. False with the
    // system's message.
    bool flush(Sha256* contents, std::string& error);
    // Puts the bytes on the device, closes the file and moves it to
    // `destination` (see moveIntoPlace, which waits as `wait` says); a
    // program is made runnable where the system has such a right. The staging
    // file is kept until the last try, and removed after a failure.
    bool commit(const std::string& destination, bool replace, bool program, std::string& error,
                const HeldFileWait& wait = {});
    // Opens the staging file at `path` that an earlier run left (or makes
    // it, empty), held as create() holds it and positioned at its end, to go
    // on where it ended; `size` receives the bytes it holds. Destroyed
    // uncommitted it stays, for a later run. A start is taken only when it
    // is ours: a regular file with one link, owned by the user who runs and
    // writable by nobody else (POSIX), opened without following a link and
    // without blocking. Anything else at that name is left alone (`foreign`
    // set); one of ours that others could write is removed and made anew.
    // False with the system's message, also while another run holds it.
    bool resume(const std::string& path, std::uint64_t& size, std::string& error, bool* foreign = nullptr);
    // The first bytes of what the file holds, read through its own handle.
    std::string head(std::size_t count) const;
    // Drops every byte, to begin again from the first.
    bool restart(std::string& error);
    // From now on removed when destroyed uncommitted, after all.
    void forget() { keep_ = false; }
    const std::string& path() const { return path_; }

private:
    void discard();
    std::string path_;
    std::intptr_t handle_ = -1;
    // Bytes written, and of those, already handed to the device's writeback.
    std::uint64_t written_ = 0;
    std::uint64_t handedOver_ = 0;
    bool flushed_ = false;
    bool keep_ = false;  // a resumed file: left in place when uncommitted
    bool ownerOnly_ = false;
};

// Writes `size` bytes as `name` in `folder`, whole or not at all: staged
// beside it with `access`, then moved into place. False with the system's message.
bool writeWholeFile(const std::string& folder, const std::string& name, const char* data, std::size_t size,
                    std::string& error, StagingFile::Access access = StagingFile::Access::usual);

// The staging file of a file whose digest is known keeps its bytes when a
// run ends early, so the next run goes on from them; its name ties it to
// that digest: "~$<name>.<the digest's first 16 hex digits>.tmp".
std::string resumableStagingName(const std::string& name, const std::string& digest);
// Whether `fileName` is such a name for `name`; `tag` receives its 16 digits.
bool isResumableStagingName(const std::string& fileName, const std::string& name, std::string* tag = nullptr);
// The tag of any staging file's name of ours for `name`: the lower-case hex
// digits of "~$<name>.<tag>.tmp", however many (8 for a run's own, 16 for a
// start kept for a digest); nothing for any other name.
std::optional<std::string> stagingTag(const std::string& fileName, const std::string& name);

// Removes a staging file that a run left behind (killed, or a power cut). One
// that a running installer still fills, on this device or another through a
// share, is left alone: it is held (Windows: open without sharing; POSIX:
// locked while it grows). False when nothing was removed.
bool removeUnusedStagingFile(const std::string& path);

// A file that a running program writes and another may clean up (a run's
// log): `holdWhileWriting` marks the open file `fd` (a POSIX descriptor;
// nothing on Windows, where an open file cannot be deleted anyway), and
// `heldByAWriter` tells whether some process still holds the one at `path`.
void holdWhileWriting(int fd);
bool heldByAWriter(const std::string& path);

// Whether `fileName` is a staging file's name for `name` (exactly the pattern above).
bool isStagingName(const std::string& fileName, const std::string& name);

// The system's message for the last error of the calling thread (errno or GetLastError).
std::string lastSystemError();

}  // namespace vyk::platform
