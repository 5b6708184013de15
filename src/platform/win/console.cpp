#include "platform/console.h"

#include "platform/win/text.h"

#include <algorithm>
#include <mutex>

namespace vyk::platform {
namespace {

// A windowed program has no standard handles unless it was given some (a
// redirection, a pipe): then it writes to the console of the program that
// started it, when there is one.
HANDLE parentConsole()
{
    static HANDLE console = [] {
        if (!AttachConsole(ATTACH_PARENT_PROCESS))
            return INVALID_HANDLE_VALUE;
        return CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    }();
    return console;
}

}  // namespace

void writeOutput(OutputStream stream, const std::string& utf8)
{
    static std::mutex one;
    const std::lock_guard lock(one);
    HANDLE handle = GetStdHandle(stream == OutputStream::Out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
        handle = parentConsole();
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
        return;
    DWORD mode = 0;
    if (GetConsoleMode(handle, &mode)) {
        // A console shows UTF-16 as it is, whatever its code page.
        std::wstring wide = win::widen(utf8);
        for (std::size_t at = 0; at < wide.size();) {
            DWORD written = 0;
            const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(wide.size() - at, 8192));
            if (!WriteConsoleW(handle, wide.data() + at, chunk, &written, nullptr) || written == 0)
                return;
            at += written;
        }
        return;
    }
    for (std::size_t at = 0; at < utf8.size();) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(utf8.size() - at, 1 << 20));
        if (!WriteFile(handle, utf8.data() + at, chunk, &written, nullptr) || written == 0)
            return;
        at += written;
    }
}

bool isTerminal(OutputStream stream)
{
    HANDLE handle = GetStdHandle(stream == OutputStream::Out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
        handle = parentConsole();
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

}  // namespace vyk::platform
