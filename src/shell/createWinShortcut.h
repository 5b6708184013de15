#pragma once
// Shortcut creation: file naming and path composition, on top of the
// platform's shell link. Needs no Qt, so the Windows build tests it under Wine.
#include <cstdint>
#include <string>

namespace vyk {

// Name of the shortcut file: linkName + extension when linkName is given, else
// the target's file name with its extension replaced (or the extension appended).
std::string shortcutFileName(const std::string& linkName, const std::string& target);

// Creates a shortcut to `target` in the folder of `location` (0 desktop,
// 1 send-to, 2 start menu, 3 subFolder itself; any other: none). With a folder,
// linkPath receives the composed path even when the save fails; without one
// nothing is written and linkPath is left as it was. False when no shortcut
// was written; `error`, where given, then receives the system's reason.
bool createShortcut(const std::string& linkName, const std::string& target, std::uint8_t location,
                    const std::string& subFolder, const std::string& workDir, const std::string& arguments,
                    const std::string& description, std::string& linkPath, std::string* error = nullptr);

// A desktop shortcut to folder + exeBaseName + ".exe", working in folder;
// false when it was not written. `linkPath` receives its path where known,
// `error` the system's reason when it was not written.
bool createExeShortcut(const std::string& linkName, const std::string& exeBaseName, const std::string& folder,
                       const std::string& arguments, const std::string& description, std::string* linkPath = nullptr,
                       std::string* error = nullptr);

}  // namespace vyk
