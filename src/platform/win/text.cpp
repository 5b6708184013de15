/*
 * Converts between UTF-8 and UTF-16, makes paths fit for file calls beyond MAX_PATH and turns
 * error codes into text. The conversions measure first, then fill a string of exactly that size;
 * extendedPath and systemMessage build on them.
 */
#include "platform/win/text.h"

namespace vyk::platform::win {

std::wstring widen(const std::string& utf8)
{
    // The system call rejects a length of zero, so empty text is answered here.
    if (utf8.empty())
        return {};
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), length);
    return wide;
}

std::string narrow(const wchar_t* wide, size_t length)
{
    if (length == 0)
        return {};
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), utf8.data(), bytes, nullptr, nullptr);
    return utf8;
}

std::string narrow(const std::wstring& wide)
{
    return narrow(wide.data(), wide.size());
}

std::wstring extendedPath(const std::string& utf8)
{
    const std::wstring wide = widen(utf8);
    if (wide.empty() || wide.starts_with(L"\\\\?\\") || wide.starts_with(L"\\\\.\\"))
        return wide;
    std::wstring full(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (length == 0)
            return wide;  // the call itself reports what is wrong with the path
        // On success the length excludes the terminator, otherwise it is the needed size including
        // it. For a full path of 300 characters the first call returns 301, the second 300, which
        // is below 301 and ends the loop.
        if (length < full.size()) {
            full.resize(length);
            break;
        }
        full.resize(length);  // the size it needs, with the terminator
    }
    // Making a path full can itself yield a device path: NUL becomes \\.\NUL.
    if (full.starts_with(L"\\\\?\\") || full.starts_with(L"\\\\.\\"))
        return full;
    // \\server\share loses its two leading backslashes and becomes \\?\UNC\server\share.
    if (full.starts_with(L"\\\\"))
        return L"\\\\?\\UNC\\" + full.substr(2);
    if (full.size() >= 2 && full[1] == L':')
        return L"\\\\?\\" + full;
    return full;
}

std::string systemMessage(DWORD code)
{
    wchar_t* buffer = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    // Copied out before the system's buffer is freed.
    std::wstring message = length ? std::wstring(buffer, length) : std::wstring();
    LocalFree(buffer);
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' '))
        message.pop_back();
    if (message.empty())
        return "system error " + std::to_string(code);
    return narrow(message);
}

}  // namespace vyk::platform::win
