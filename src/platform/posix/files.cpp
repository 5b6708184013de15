#include "platform/files.h"
#include "platform/sha256.h"
#include "platform/staging_name.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace vyk::platform {
namespace {

struct Fd {
    int fd;
    explicit Fd(int f) : fd(f) {}
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

// The process's umask, read without changing it (umask(2) would, for a
// moment, for every thread).
mode_t currentUmask()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Umask:", 0) == 0)
            return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

std::string folderOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace

std::string lastSystemError()
{
    return std::strerror(errno);
}

bool isOnlineOnlyCopy(const std::string& /*path*/)
{
    return false;  // a sync client's files here are ordinary files
}

CopyRead readLocalCopy(const std::string& path, const std::function<void(const char*, std::size_t)>& sink,
                       const std::atomic_bool* cancel)
{
    // POSIX has no sharing modes: the file is read as it is. Opening does not
    // wait for a writer (a FIFO), and only a regular file is read.
    Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    struct stat st {};
    if (file.fd < 0 || ::fstat(file.fd, &st) != 0)
        return {CopyRead::unreadable, lastSystemError()};
    if (!S_ISREG(st.st_mode))
        return {CopyRead::unreadable, "not a regular file"};
    std::vector<char> buffer(256 * 1024);
    for (;;) {
        if (cancel && *cancel)
            return {CopyRead::cancelled, {}};
        const ssize_t n = ::read(file.fd, buffer.data(), buffer.size());
        if (n == 0)
            return {CopyRead::read, {}};
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return {CopyRead::unreadable, lastSystemError()};
        }
        sink(buffer.data(), static_cast<std::size_t>(n));
    }
}

bool deleteFile(const std::string& path)
{
    return ::unlink(path.c_str()) == 0;
}

// Nothing holds a file against a rename here, and a rename replaces a
// read-only file (the folder's rights decide): there is nothing to wait for.
bool moveIntoPlace(const std::string& from, const std::string& to, bool replace, std::string& error,
                   const HeldFileWait& /*wait*/)
{
    if (replace) {
        if (::rename(from.c_str(), to.c_str()) == 0)
            return true;
        error = lastSystemError();
        return false;
    }
    // Both ways fail when the destination exists, whoever created it and when.
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS) {
        error = lastSystemError();
        return false;
    }
#endif
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return true;
    }
    error = lastSystemError();
    return false;
}

void holdWhileWriting(int fd)
{
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    ::fcntl(fd, F_OFD_SETLK, &lock);
}

bool heldByAWriter(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return false;
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    const bool held = ::fcntl(fd, F_OFD_SETLK, &lock) != 0 && (errno == EAGAIN || errno == EACCES);
    ::close(fd);
    return held;
}

bool removeUnusedStagingFile(const std::string& path)
{
    // Never through a link, never waiting on a FIFO. Reading is enough to
    // ask for a lock that the filling run's lock excludes.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return false;
    struct stat st {};
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    // Only a file this user made: another's, or a second name of a file, is left alone.
    bool unused = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == ::geteuid();
    if (unused && ::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
        // Held by a run that fills it. Where the file system keeps no locks,
        // only a file untouched for an hour is taken for a leftover.
        unused = (errno == EINVAL || errno == ENOLCK || errno == EOPNOTSUPP) && std::time(nullptr) - st.st_mtime > 3600;
    }
    const bool removed = unused && ::unlink(path.c_str()) == 0;
    ::close(fd);
    return removed;
}

}  // namespace vyk::platform

namespace vyk::platform {

StagingFile::~StagingFile()
{
    discard();
}

void StagingFile::discard()
{
    if (handle_ >= 0)
        ::close(static_cast<int>(handle_));
    handle_ = -1;
    // A kept file that holds nothing is no start to go on from.
    if (!path_.empty() && (!keep_ || written_ == 0))
        ::unlink(path_.c_str());
    path_.clear();
    keep_ = false;
    ownerOnly_ = false;
    written_ = handedOver_ = 0;
}

namespace {

// Whether what `st` describes is a start that this user made: a regular
// file with one link, owned by the user who runs.
bool madeByUs(const struct stat& st)
{
    return S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == ::geteuid();
}

}  // namespace

bool StagingFile::resume(const std::string& path, std::uint64_t& size, std::string& error, bool* foreign)
{
    discard();
    if (foreign)
        *foreign = false;
    const auto notOurs = [&](int fd, const std::string& why) {
        if (fd >= 0)
            ::close(fd);
        if (foreign)
            *foreign = true;
        error = why;
        return false;
    };
    // Never through a link, never waiting for a writer (a FIFO).
    int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0 && errno == ELOOP)
        return notOurs(-1, "it is a symbolic link");
    struct stat st {};
    if (fd >= 0) {
        if (::fstat(fd, &st) != 0) {
            error = lastSystemError();
            ::close(fd);
            return false;
        }
        if (!madeByUs(st))
            return notOurs(fd, S_ISREG(st.st_mode) ? "it is not this user's own file" : "it is not a regular file");
        // Ours, but others could have written it (or still can, through a
        // handle opened meanwhile): nothing in it is trusted.
        if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
            ::close(fd);
            ::unlink(path.c_str());
            fd = -1;
        }
    } else if (errno != ENOENT) {
        error = lastSystemError();
        return false;
    }
    if (fd < 0) {
        // Writable by this user alone while it grows.
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
        if (fd < 0 && errno == EEXIST)
            return notOurs(-1, "another file took its name meanwhile");
        if (fd < 0 || ::fstat(fd, &st) != 0) {
            error = lastSystemError();
            if (fd >= 0)
                ::close(fd);
            return false;
        }
    }
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    // Held by another run that fills it: that run goes on, not this one.
    if (::fcntl(fd, F_OFD_SETLK, &lock) != 0 && (errno == EAGAIN || errno == EACCES)) {
        error = "another installation is filling it";
        ::close(fd);
        return false;
    }
    if (::lseek(fd, 0, SEEK_END) < 0) {
        error = lastSystemError();
        ::close(fd);
        return false;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    handle_ = fd;
    path_ = path;
    keep_ = true;
    written_ = handedOver_ = static_cast<std::uint64_t>(st.st_size);
    size = written_;
    return true;
}

std::string StagingFile::head(std::size_t count) const
{
    std::string bytes(count, '\0');
    const ssize_t got = handle_ >= 0 ? ::pread(static_cast<int>(handle_), bytes.data(), count, 0) : -1;
    bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return bytes;
}

bool StagingFile::restart(std::string& error)
{
    const int fd = static_cast<int>(handle_);
    if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) < 0) {
        error = lastSystemError();
        return false;
    }
    written_ = handedOver_ = 0;
    flushed_ = false;
    return true;
}

bool StagingFile::create(const std::string& folder, const std::string& name, std::string& error, Access access)
{
    discard();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string path = folder + "/" + stagingName(name);
        // Writable by this user alone while it grows; as the umask gives
        // once in place.
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            // Locked while it grows, so another installer's clean-up knows it is in use.
            struct flock lock {};
            lock.l_type = F_WRLCK;
            lock.l_whence = SEEK_SET;
            ::fcntl(fd, F_OFD_SETLK, &lock);
            handle_ = fd;
            path_ = path;
            ownerOnly_ = access == Access::ownerOnly;
            return true;
        }
        if (errno != EEXIST) {
            error = lastSystemError();
            return false;
        }
    }
    error = lastSystemError();
    return false;
}

bool StagingFile::write(const char* data, std::size_t size, std::string& error)
{
    while (size > 0) {
        const ssize_t n = ::write(static_cast<int>(handle_), data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = lastSystemError();
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
        written_ += static_cast<std::uint64_t>(n);
    }
    flushed_ = false;
#ifdef __linux__
    // The device starts writing while more bytes arrive, so that the flush
    // before the move waits for little. Starting writeback does not wait.
    constexpr std::uint64_t kWritebackStep = 8 * 1024 * 1024;
    if (written_ - handedOver_ >= kWritebackStep) {
        ::sync_file_range(static_cast<int>(handle_), static_cast<off_t>(handedOver_),
                          static_cast<off_t>(written_ - handedOver_), SYNC_FILE_RANGE_WRITE);
        handedOver_ = written_;
    }
#endif
    return true;
}

bool StagingFile::flush(Sha256* contents, std::string& error)
{
    const int fd = static_cast<int>(handle_);
    if (!contents) {
        if (::fsync(fd) != 0) {
            error = lastSystemError();
            return false;
        }
        flushed_ = true;
        return true;
    }
    // The device writes while the bytes are read back (from memory, as a
    // rule), so the digest costs little time of its own.
    int flushError = 0;
    std::thread flusher([fd, &flushError] {
        if (::fsync(fd) != 0)
            flushError = errno;
    });
    std::vector<char> buffer(256 * 1024);
    off_t offset = 0;
    int readError = 0;
    for (;;) {
        const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), offset);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            readError = errno;
            break;
        }
        contents->add(buffer.data(), static_cast<std::size_t>(n));
        offset += n;
    }
    flusher.join();
    if (readError != 0 || flushError != 0) {
        error = std::strerror(readError != 0 ? readError : flushError);
        return false;
    }
    flushed_ = true;
    return true;
}

bool StagingFile::commit(const std::string& destination, bool replace, bool program, std::string& error,
                         const HeldFileWait& wait)
{
    const int fd = static_cast<int>(handle_);
    bool ok = flushed_ || ::fsync(fd) == 0;
    // As the umask gives, now that it is whole and checked (a secret stays the user's).
    if (ok && !ownerOnly_)
        ok = ::fchmod(fd, (program ? 0777 : 0666) & ~currentUmask()) == 0;
    if (!ok)
        error = lastSystemError();
    handle_ = -1;
    if (::close(fd) != 0 && ok) {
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
    // The new name itself must reach the device too.
    const int folder = ::open(folderOf(destination).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return true;
}

}  // namespace vyk::platform
