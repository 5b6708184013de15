#include "platform/files.h"
#include "platform/win/text.h"

namespace vyk::platform {

std::string lastSystemError()
{
    return win::systemMessage(GetLastError());
}

std::optional<std::string> readFileSharedRead(const std::string& path)
{
    // Others may read along, but a writer makes the file unreadable for now.
    win::Handle file(CreateFileW(win::widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid())
        return std::nullopt;
    std::string content;
    char buffer[65536];
    for (;;) {
        DWORD read = 0;
        if (!ReadFile(file.h, buffer, sizeof buffer, &read, nullptr))
            return std::nullopt;
        if (read == 0)
            return content;
        content.append(buffer, read);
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
