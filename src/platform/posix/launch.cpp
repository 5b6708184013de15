#include "platform/launch.h"
#include "platform/environment.h"
#include "platform/files.h"

#include <poll.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vyk::platform {
namespace {

constexpr const char* kOpener = "/usr/bin/xdg-open";
// How long the opener may take to hand a file over. One that is still
// running then has started a program for the file (xdg-open without a
// desktop runs that program itself) and is left to it.
constexpr int kOpenerWaitMs = 3000;

bool isExecutableFile(const std::string& file)
{
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(file.c_str(), X_OK) == 0;
}

struct Pipe {
    int fds[2] = {-1, -1};
    ~Pipe()
    {
        for (int fd : fds)
            if (fd >= 0)
                ::close(fd);
    }
};

// What travels back through the status pipe.
struct Report {
    int kind;  // kExecFailed: value is errno; kExited: value is the wait status
    int value;
};
constexpr int kExecFailed = 1;
constexpr int kExited = 2;

void report(int fd, int kind, int value)
{
    const Report r{kind, value};
    [[maybe_unused]] ssize_t n = ::write(fd, &r, sizeof r);
}

// Runs args[0] (or, with `program` >= 0, the file open as that descriptor)
// in `directory`, detached from us: nobody has to reap it. With `waitForExit`
// a detached watcher waits for it and reports its exit status, which is
// waited for up to kOpenerWaitMs; `exitStatus` is then its status, or -1
// when it was still running.
LaunchResult spawn(const std::vector<std::string>& args, int program, const std::string& directory, bool waitForExit,
                   int* exitStatus = nullptr)
{
    std::vector<char*> argv;
    for (const auto& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    Pipe status;
    if (::pipe2(status.fds, O_CLOEXEC) != 0)
        return {false, lastSystemError()};

    const pid_t child = ::fork();
    if (child < 0)
        return {false, lastSystemError()};
    if (child == 0) {
        // Only async-signal-safe calls from here on.
        ::setsid();
        const pid_t detached = ::fork();
        if (detached != 0)
            ::_exit(detached < 0 ? 127 : 0);
        pid_t started = 0;
        if (waitForExit && (started = ::fork()) != 0) {
            // The watcher.
            int wstatus = 0;
            while (started > 0 && ::waitpid(started, &wstatus, 0) < 0 && errno == EINTR) {}
            report(status.fds[1], kExited, started > 0 ? wstatus : -1);
            ::_exit(0);
        }
        if (waitForExit) {
            // The opener never asks on our terminal (mimeopen would wait there for good).
            const int devNull = ::open("/dev/null", O_RDONLY);
            if (devNull >= 0)
                ::dup2(devNull, 0);
        }
        int err = 0;
        if (!directory.empty() && ::chdir(directory.c_str()) != 0) {
            err = errno;
        } else if (program >= 0) {
            // A script's interpreter reads it through /dev/fd: it must stay open across the exec.
            ::fcntl(program, F_SETFD, 0);
            ::fexecve(program, argv.data(), environ);
            err = errno;
        } else {
            ::execv(argv[0], argv.data());
            err = errno;
        }
        report(status.fds[1], kExecFailed, err);
        ::_exit(127);
    }
    ::close(status.fds[1]);
    status.fds[1] = -1;
    int childStatus = 0;
    while (::waitpid(child, &childStatus, 0) < 0 && errno == EINTR) {}
    if (!WIFEXITED(childStatus) || WEXITSTATUS(childStatus) != 0)
        return {false, "could not start a process"};

    Report r{};
    ssize_t n = -1;
    pollfd wait{status.fds[0], POLLIN, 0};
    const int ready = waitForExit ? ::poll(&wait, 1, kOpenerWaitMs) : 1;
    if (ready > 0)
        while ((n = ::read(status.fds[0], &r, sizeof r)) < 0 && errno == EINTR) {}
    if (n == static_cast<ssize_t>(sizeof r) && r.kind == kExecFailed)
        return {false, std::strerror(r.value)};
    if (exitStatus)
        *exitStatus = n == static_cast<ssize_t>(sizeof r) && r.kind == kExited ? r.value : -1;
    return {true, {}};
}

// Opens `file` with its associated program through xdg-open, which takes the
// file alone. Its exit status tells whether a program took the file.
LaunchResult openWithAssociatedProgram(const std::string& file, const std::string& parameters,
                                       const std::string& directory)
{
    if (!splitArguments(parameters).empty())
        return {false, "the file is not a program: it is opened with its associated program, which takes no "
                       "parameters"};
    if (!isExecutableFile(kOpener))
        return {false, "no program to open the file with (xdg-open is missing)"};
    int exitStatus = -1;
    LaunchResult result = spawn({kOpener, file}, -1, directory, true, &exitStatus);
    if (!result.ok || exitStatus == -1 || (WIFEXITED(exitStatus) && WEXITSTATUS(exitStatus) == 0))
        return result;
    if (!WIFEXITED(exitStatus))
        return {false, "xdg-open ended abnormally"};
    switch (WEXITSTATUS(exitStatus)) {
    case 2:
        return {false, "xdg-open: the file does not exist"};
    case 3:
        return {false, "no program is associated with this kind of file (xdg-open found none)"};
    default:
        return {false, "xdg-open could not open the file (status " + std::to_string(WEXITSTATUS(exitStatus)) + ")"};
    }
}

std::string absolutePath(const std::string& file)
{
    // The child changes its directory before exec: a relative name must not move with it.
    return file.front() == '/' ? file : currentDirectory() + '/' + file;
}

}  // namespace

LaunchFile::~LaunchFile()
{
    if (handle_ >= 0)
        ::close(static_cast<int>(handle_));
    if (sealed_ >= 0)
        ::close(static_cast<int>(sealed_));
}

bool LaunchFile::open(const std::string& path, std::string& error, const HeldFileWait& /*wait*/)
{
    if (path.empty()) {
        error = std::strerror(ENOENT);
        return false;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        error = lastSystemError();
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        error = S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "not a regular file";
        return false;
    }
    handle_ = fd;
    path_ = absolutePath(path);
    return true;
}

namespace {

// A file in memory that nobody can change once sealed, to start a program
// from; -1 where the system has none.
int makeSealableCopy(const std::string& path)
{
#ifdef MFD_ALLOW_SEALING
    const std::string name = path.substr(path.find_last_of('/') + 1);
#ifdef MFD_EXEC
    // Systems that make memory files unrunnable by default allow it when asked.
    int fd = ::memfd_create(name.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING | MFD_EXEC);
    if (fd >= 0 || errno != EINVAL)
        return fd;
#endif
    return ::memfd_create(name.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING);
#else
    (void)path;
    return -1;
#endif
}

bool writeAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

bool LaunchFile::read(const std::function<void(const char*, std::size_t)>& sink, std::string& error)
{
    // The bytes handed to `sink` go into a private copy too, which is sealed
    // at the end: a program starts from exactly the bytes that were read,
    // whatever is written into the file meanwhile.
    if (sealed_ >= 0)
        ::close(static_cast<int>(sealed_));
    int copy = makeSealableCopy(path_);
    const int fd = static_cast<int>(handle_);
    char buffer[256 * 1024];
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = lastSystemError();
            if (copy >= 0)
                ::close(copy);
            sealed_ = -1;
            return false;
        }
        if (copy >= 0 && !writeAll(copy, buffer, static_cast<std::size_t>(n))) {
            ::close(copy);  // no memory for a copy: the held file serves
            copy = -1;
        }
        sink(buffer, static_cast<std::size_t>(n));
        at += n;
    }
#ifdef F_SEAL_SEAL
    if (copy >= 0 && ::fcntl(copy, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
        ::close(copy);
        copy = -1;
    }
#endif
    sealed_ = copy;
    return true;
}

bool LaunchFile::usePrivateCopy(std::string& error)
{
    // A program starts from the sealed copy that read() makes; nothing here
    // asks for elevation or looks for libraries beside itself.
    if (handle_ < 0)
        error = std::strerror(EBADF);
    return handle_ >= 0;
}

void removeEndedPrivateCopies()
{
}

LaunchResult LaunchFile::launch(void* /*owner*/, const std::string& parameters, const std::string& directory)
{
    if (handle_ < 0)
        return {false, std::strerror(EBADF)};
    struct stat st {};
    if (::fstat(static_cast<int>(handle_), &st) != 0)
        return {false, lastSystemError()};
    // A program runs from the held descriptor; anything else is opened.
    if (!(st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)))
        return openWithAssociatedProgram(path_, parameters, directory);
    std::vector<std::string> args{path_};
    for (auto& arg : splitArguments(parameters))
        args.push_back(std::move(arg));
    // From the sealed copy of what was read; a program that was not read
    // first is read now.
    std::string error;
    if (sealed_ < 0 && !read([](const char*, std::size_t) {}, error))
        return {false, error};
    if (sealed_ >= 0) {
        LaunchResult result = spawn(args, static_cast<int>(sealed_), directory, false);
        // A system that runs no program from memory runs the held file.
        if (result.ok || result.error != std::strerror(EACCES))
            return result;
    }
    return spawn(args, static_cast<int>(handle_), directory, false);
}

LaunchResult launchDetached(void* owner, const std::string& file, const std::string& parameters,
                            const std::string& directory)
{
    LaunchFile held;
    std::string error;
    if (!held.open(file, error))
        return {false, error};
    return held.launch(owner, parameters, directory);
}

}  // namespace vyk::platform
