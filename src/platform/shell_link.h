#pragma once
#include <memory>
#include <string>

namespace vyk::platform {

// A shortcut being put together. Windows: the shell link object (its creation
// throws std::runtime_error with the system's message). POSIX: a freedesktop
// desktop entry. Only the four recorded fields are set; everything else keeps
// the format's defaults.
class ShellLink {
public:
    ShellLink();
    ~ShellLink();
    ShellLink(const ShellLink&) = delete;
    ShellLink& operator=(const ShellLink&) = delete;

    void setTarget(const std::string& target);
    void setArguments(const std::string& arguments);
    void setDescription(const std::string& description);
    void setWorkingDirectory(const std::string& directory);
    // The name a desktop entry shows; the Windows link has no such field.
    void setDisplayName(const std::string& name);

    // Writes the shortcut file; false when it could not be written, with
    // the system's reason in `error` where given.
    bool save(const std::string& path, std::string* error = nullptr);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// Extension of a shortcut file on this OS (".lnk", ".desktop").
const char* shortcutExtension();

// The folder of a shell location: 0 desktop, 1 send-to, 2 start menu; empty
// when the OS has none or it is not configured.
std::string shellFolder(int location);

}  // namespace vyk::platform
