/*
 * Composes the path and properties of a shortcut as plain strings and hands them to the platform's
 * ShellLink, which writes the file. The exe variant builds the target and calls the general
 * function for the desktop; that one names the file, finds its folder and saves. A false return
 * without a path means that no folder was known, and one with a path that the save failed.
 */
#include "createWinShortcut.h"

#include "platform/environment.h"
#include "platform/shell_link.h"

namespace vyk {
namespace {

// Where a file name starts: after the last separator (and on Windows a drive colon).
std::size_t fileNameStart(const std::string& path)
{
    const char sep = platform::pathSeparator();
    // With "\" as separator, "C:\app\vyk.exe" gives 7 and "C:vyk.exe" gives 2; a bare name gives
    // 0.
    const std::string stops = sep == '\\' ? std::string("\\:") : std::string(1, sep);
    const auto pos = path.find_last_of(stops);
    return pos == std::string::npos ? 0 : pos + 1;
}

}  // namespace

std::string shortcutFileName(const std::string& linkName, const std::string& target)
{
    const std::string ext = platform::shortcutExtension();
    if (!linkName.empty())
        return linkName + ext;
    // The folder is cut off before the dot is sought, so the dot in "app.v2\vyk" is not taken for
    // an extension.
    std::string name = target.substr(fileNameStart(target));
    const auto dot = name.rfind('.');
    if (dot != std::string::npos)
        name.erase(dot);
    return name + ext;
}

bool createShortcut(const std::string& linkName, const std::string& target, std::uint8_t location,
                    const std::string& subFolder, const std::string& workDir, const std::string& arguments,
                    const std::string& description, std::string& linkPath, std::string* error)
{
    platform::ShellLink link;  // on Windows a failure to create the link object leaves here
    link.setTarget(target);
    link.setArguments(arguments);
    link.setDescription(description);

    const std::string fileName = shortcutFileName(linkName, target);
    link.setDisplayName(fileName.substr(0, fileName.size() - std::string(platform::shortcutExtension()).size()));

    std::string folder;
    // Any location above 3 leaves the folder empty and so ends in the return below.
    if (location <= 2)
        folder = platform::shellFolder(location);
    else if (location == 3)
        folder = subFolder;
    if (folder.empty())
        return false;

    const char sep = platform::pathSeparator();
    std::string path = folder + sep;
    // For location 3 the subfolder is already the whole folder and must not be added twice.
    if (!subFolder.empty() && location != 3)
        path += subFolder + sep;
    path += fileName;

    // The cut keeps the separator: "C:\vyk.exe" works in "C:\", the root, and not in "C:", which
    // means the drive's current folder.
    link.setWorkingDirectory(workDir.empty() ? target.substr(0, fileNameStart(target)) : workDir);
    const bool saved = link.save(path, error);
    linkPath = path;
    return saved;
}

bool createExeShortcut(const std::string& linkName, const std::string& exeBaseName, const std::string& folder,
                       const std::string& arguments, const std::string& description, std::string* linkPath,
                       std::string* error)
{
    std::string dir = folder;
    const char sep = platform::pathSeparator();
    // The empty test comes first because back() needs a character.
    if (dir.empty() || dir.back() != sep)
        dir += sep;
    std::string path;
    const bool saved = createShortcut(linkName, dir + exeBaseName + ".exe", 0, std::string(), std::string(), arguments,
                                      description, path, error);
    // The local path starts empty, so the caller's string is emptied when the desktop folder is
    // unknown.
    if (linkPath)
        *linkPath = path;
    return saved;
}

}  // namespace vyk
