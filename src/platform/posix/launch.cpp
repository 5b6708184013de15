#include "platform/launch.h"
#include "platform/environment.h"
#include "platform/files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vyk::platform {
namespace {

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

// Runs argv[0] detached (double fork, so nobody has to reap it) in `directory`.
// The exec's own failure comes back through a close-on-exec pipe.
LaunchResult spawnDetached(const std::vector<std::string>& args, const std::string& directory)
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
        const pid_t grandchild = ::fork();
        if (grandchild != 0)
            ::_exit(grandchild < 0 ? 127 : 0);
        int err = 0;
        if (!directory.empty() && ::chdir(directory.c_str()) != 0)
            err = errno;
        else {
            ::execv(argv[0], argv.data());
            err = errno;
        }
        [[maybe_unused]] ssize_t n = ::write(status.fds[1], &err, sizeof err);
        ::_exit(127);
    }
    ::close(status.fds[1]);
    status.fds[1] = -1;
    int childStatus = 0;
    while (::waitpid(child, &childStatus, 0) < 0 && errno == EINTR) {
    }
    int err = 0;
    ssize_t n;
    while ((n = ::read(status.fds[0], &err, sizeof err)) < 0 && errno == EINTR) {
    }
    if (n == static_cast<ssize_t>(sizeof err))
        return {false, std::strerror(err)};
    if (!WIFEXITED(childStatus) || WEXITSTATUS(childStatus) != 0)
        return {false, "could not start a process"};
    return {true, {}};
}

} // namespace

LaunchResult launchDetached(void* /*owner*/, const std::string& file, const std::string& parameters,
                            const std::string& directory)
{
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0)
        return {false, lastSystemError()};
    // The child changes its directory before exec: a relative name must not move with it.
    const std::string absolute = file.front() == '/' ? file : currentDirectory() + '/' + file;
    std::vector<std::string> args;
    if (isExecutableFile(absolute)) {
        args.push_back(absolute);
    } else {
        args = {"/usr/bin/xdg-open", absolute};
        if (!isExecutableFile(args[0]))
            return {false, "no program to open the file with (xdg-open is missing)"};
    }
    for (auto& arg : splitArguments(parameters))
        args.push_back(std::move(arg));
    return spawnDetached(args, directory);
}

} // namespace vyk::platform
