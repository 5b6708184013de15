#include "platform/console.h"

#include <unistd.h>

#include <cstdio>

namespace vyk::platform {

void writeOutput(OutputStream stream, const std::string& utf8)
{
    std::FILE* to = stream == OutputStream::Out ? stdout : stderr;
    std::fwrite(utf8.data(), 1, utf8.size(), to);
    std::fflush(to);
}

bool isTerminal(OutputStream stream)
{
    return ::isatty(stream == OutputStream::Out ? STDOUT_FILENO : STDERR_FILENO) == 1;
}

}  // namespace vyk::platform
