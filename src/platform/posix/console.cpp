#include "platform/console.h"

#include <cstdio>

namespace vyk::platform {

void writeOutput(OutputStream stream, const std::string& utf8)
{
    std::FILE* to = stream == OutputStream::Out ? stdout : stderr;
    std::fwrite(utf8.data(), 1, utf8.size(), to);
    std::fflush(to);
}

}  // namespace vyk::platform
