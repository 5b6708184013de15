#include "platform/launch.h"
#include "platform/win/text.h"

#include <shellapi.h>

namespace vyk::platform {

LaunchResult launchDetached(void* owner, const std::string& file, const std::string& parameters,
                            const std::string& directory)
{
    const std::wstring wideFile = win::widen(file);
    const std::wstring wideParameters = win::widen(parameters);
    const std::wstring wideDirectory = win::widen(directory);
    // No verb: the file's default one. Empty texts go as empty strings, not null.
    const HINSTANCE result = ShellExecuteW(static_cast<HWND>(owner), nullptr, wideFile.c_str(),
                                           wideParameters.c_str(), wideDirectory.c_str(), SW_SHOWNORMAL);
    const auto code = reinterpret_cast<ULONG_PTR>(result);
    if (code > 32)
        return {true, {}};
    // The small results are system error codes, except a few SE_ERR_* of their own.
    DWORD error = static_cast<DWORD>(code);
    switch (code) {
    case 0: error = ERROR_OUTOFMEMORY; break;
    case SE_ERR_SHARE: error = ERROR_SHARING_VIOLATION; break;
    case SE_ERR_ASSOCINCOMPLETE:
    case SE_ERR_NOASSOC: error = ERROR_NO_ASSOCIATION; break;
    case SE_ERR_DDETIMEOUT:
    case SE_ERR_DDEFAIL:
    case SE_ERR_DDEBUSY: error = ERROR_DDE_FAIL; break;
    case SE_ERR_DLLNOTFOUND: error = ERROR_DLL_NOT_FOUND; break;
    default: break;
    }
    return {false, win::systemMessage(error)};
}

} // namespace vyk::platform
