#pragma once
// The shell's folder picker (Windows). Elsewhere the GUI uses Qt's dialog.
#include <string>

namespace vyk::platform {

// The browse flags: only file-system folders, the new dialog style, and no
// new-folder button unless allowed (0x0041 / 0x0241).
unsigned browseFlags(bool allowNewFolder);

// Shows the modal picker owned by `owner` with `startFolder` preselected (when
// given); the chosen folder's path, or empty text when nothing was chosen.
std::string browseForFolder(void* owner, const std::string& title, const std::string& startFolder, bool allowNewFolder);

}  // namespace vyk::platform
