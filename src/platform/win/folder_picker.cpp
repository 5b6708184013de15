#include "platform/folder_picker.h"
#include "platform/win/text.h"

#include <shlobj.h>

namespace vyk::platform {
namespace {

// The start folder of the last call, for the callback while the dialog is open.
std::wstring browseStartFolder;

int CALLBACK browseCallback(HWND dialog, UINT message, LPARAM, LPARAM)
{
    // The selection can be set only once the dialog exists; the 1 says that the text is a path,
    // not an item list.
    if (message == BFFM_INITIALIZED)
        SendMessageW(dialog, BFFM_SETSELECTIONW, 1, reinterpret_cast<LPARAM>(browseStartFolder.c_str()));
    return 0;
}

}  // namespace

unsigned browseFlags(bool allowNewFolder)
{
    unsigned flags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
    if (!allowNewFolder)
        flags |= BIF_NONEWFOLDERBUTTON;
    return flags;
}

std::string browseForFolder(void* owner, const std::string& title, const std::string& startFolder, bool allowNewFolder)
{
    BROWSEINFOW info{};
    browseStartFolder = win::widen(startFolder);
    wchar_t path[MAX_PATH + 1] = {};
    const std::wstring wideTitle = win::widen(title);  // an empty title is an empty string, never none
    info.hwndOwner = static_cast<HWND>(owner);
    info.pidlRoot = nullptr;
    info.pszDisplayName = path;
    info.lpszTitle = wideTitle.c_str();
    info.ulFlags = browseFlags(allowNewFolder);
    info.lpfn = startFolder.empty() ? nullptr : browseCallback;
    info.lParam = 0;

    PIDLIST_ABSOLUTE item = SHBrowseForFolderW(&info);
    if (!item)
        return {};
    std::string folder;
    if (SHGetPathFromIDListW(item, path))
        folder = win::narrow(std::wstring(path, wcsnlen(path, MAX_PATH + 1)));
    CoTaskMemFree(item);
    return folder;
}

}  // namespace vyk::platform
