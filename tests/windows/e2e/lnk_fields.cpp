// For the end-to-end run: "lnk_fields --desktop" prints the user's desktop
// folder as the shell names it; "lnk_fields FILE" prints a shortcut's target,
// arguments, description and working folder, one per line, in UTF-8.
#include "platform/shell_link.h"

#include <objbase.h>
#include <shlobj.h>
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

// The first call only measures. With -1 as the length it counts the terminating null too, so "é"
// gives 3 and the string gets 2 bytes. A failed measurement gives 0 and an empty string.
std::string utf8(const wchar_t* text)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(size > 0 ? size - 1 : 0), '\0');
    // This call writes the null as well; it lands on the terminator that the string already has
    // behind its last byte.
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    return out;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc != 2)
        return 2;
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (std::wstring(argv[1]) == L"--desktop") {
        std::printf("%s\n", vyk::platform::shellFolder(0).c_str());
        return 0;
    }
    IShellLinkW* link = nullptr;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(&link))))
        return 1;
    // The loader and the getters are two interfaces of one COM object: Load through this one fills
    // what link reads out below. Each holds its own reference, so both are released, and before
    // CoUninitialize.
    IPersistFile* file = nullptr;
    link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file));
    int result = 1;
    if (file && SUCCEEDED(file->Load(argv[1], STGM_READ))) {
        wchar_t text[MAX_PATH * 2] = {};
        // SLGP_RAWPATH asks for the target as stored, with environment variables such as %windir%
        // left unexpanded.
        link->GetPath(text, MAX_PATH * 2, nullptr, SLGP_RAWPATH);
        std::printf("%s\n", utf8(text).c_str());
        link->GetArguments(text, MAX_PATH * 2);
        std::printf("%s\n", utf8(text).c_str());
        link->GetDescription(text, MAX_PATH * 2);
        std::printf("%s\n", utf8(text).c_str());
        link->GetWorkingDirectory(text, MAX_PATH * 2);
        std::printf("%s\n", utf8(text).c_str());
        result = 0;
    }
    if (file)
        file->Release();
    link->Release();
    CoUninitialize();
    return result;
}
