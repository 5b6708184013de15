// Shortcuts as freedesktop desktop entries.
#include "platform/shell_link.h"
#include "platform/files.h"
#include "platform/environment.h"
#include "platform/launch.h"

#include <cstdio>
#include <fstream>
#include <sys/stat.h>
#include <vector>

namespace vyk::platform {

struct ShellLink::Impl {
    std::string target, arguments, description, workingDirectory, displayName;
};

namespace {

// A value of type string or localestring: \s \n \t \r \\ escapes.
std::string escapeValue(const std::string& value)
{
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        switch (value[i]) {
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        case ' ':
            out += i == 0 ? "\\s" : " ";  // a leading blank would be trimmed
            break;
        default:
            out += value[i];
        }
    }
    return out;
}

// One argument of Exec: always quoted, so blanks and reserved characters stay
// literal; inside the quotes " ` $ \ are backslash-escaped, and % doubles.
std::string quoteExecArgument(const std::string& arg)
{
    std::string out = "\"";
    for (char c : arg) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            out += '\\';
        if (c == '%')
            out += '%';
        out += c;
    }
    return out + "\"";
}

// Control characters other than tab, line feed and carriage return have no
// escape in a desktop entry: a value may not hold them.
bool isUnwritable(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && c != '\t' && c != '\n' && c != '\r') || u == 0x7f;
}

bool hasUnwritable(const std::string& value)
{
    for (char c : value)
        if (isUnwritable(c))
            return true;
    return false;
}

// A text that is only shown: what it cannot hold is left out.
std::string shownText(std::string value)
{
    std::erase_if(value, isUnwritable);
    return value;
}

std::string homeFolder()
{
    return getEnv("HOME");
}

// XDG_DESKTOP_DIR from user-dirs.dirs, else ~/Desktop.
std::string desktopFolder()
{
    const std::string home = homeFolder();
    std::string config = getEnv("XDG_CONFIG_HOME");
    if (config.empty() && !home.empty())
        config = home + "/.config";
    std::ifstream dirs(config + "/user-dirs.dirs");
    std::string line;
    while (std::getline(dirs, line)) {
        const std::string key = "XDG_DESKTOP_DIR=";
        if (line.rfind(key, 0) != 0)
            continue;
        std::string value = line.substr(key.size());
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        if (value.rfind("$HOME", 0) == 0)
            value = home + value.substr(5);
        if (!value.empty() && value.front() == '/')
            return value;
    }
    return home.empty() ? std::string() : home + "/Desktop";
}

}  // namespace

ShellLink::ShellLink() : impl_(std::make_unique<Impl>())
{
}
ShellLink::~ShellLink() = default;

void ShellLink::setTarget(const std::string& target)
{
    impl_->target = target;
}
void ShellLink::setArguments(const std::string& arguments)
{
    impl_->arguments = arguments;
}
void ShellLink::setDescription(const std::string& description)
{
    impl_->description = description;
}
void ShellLink::setWorkingDirectory(const std::string& directory)
{
    impl_->workingDirectory = directory;
}
void ShellLink::setDisplayName(const std::string& name)
{
    impl_->displayName = name;
}

bool ShellLink::save(const std::string& path, std::string* reason)
{
    // A program, argument or folder that an entry cannot name: no entry.
    if (hasUnwritable(impl_->target) || hasUnwritable(impl_->arguments) || hasUnwritable(impl_->workingDirectory)) {
        if (reason)
            *reason = "the program's path holds a character that a desktop entry cannot carry";
        return false;
    }
    // Launchers look the program up by its name as written, before they undo
    // the doubled %: a program whose path holds a % is started through env.
    std::string exec = impl_->target.find('%') != std::string::npos ? "env " : "";
    exec += quoteExecArgument(impl_->target);
    for (const auto& arg : splitArguments(impl_->arguments))
        exec += ' ' + quoteExecArgument(arg);

    std::string entry = "[Desktop Entry]\nType=Application\n";
    entry += "Name=" + escapeValue(shownText(impl_->displayName)) + '\n';
    entry += "Exec=" + escapeValue(exec) + '\n';
    if (!impl_->workingDirectory.empty())
        entry += "Path=" + escapeValue(impl_->workingDirectory) + '\n';
    if (!impl_->description.empty())
        entry += "Comment=" + escapeValue(shownText(impl_->description)) + '\n';

    // Written beside its place and moved there: a link standing at the path
    // is replaced, never followed, and no half-written entry is ever seen.
    const auto slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    StagingFile file;
    std::string error;
    const bool saved = file.create(folder, path.substr(slash == std::string::npos ? 0 : slash + 1), error) &&
                       file.write(entry.data(), entry.size(), error) && file.commit(path, true, true, error);
    if (!saved && reason)
        *reason = error;
    return saved;
}

const char* shortcutExtension()
{
    return ".desktop";
}

std::string shellFolder(int location)
{
    switch (location) {
    case 0:
        return desktopFolder();
    case 2: {
        std::string data = getEnv("XDG_DATA_HOME");
        if (data.empty() && !homeFolder().empty())
            data = homeFolder() + "/.local/share";
        return data.empty() ? std::string() : data + "/applications";
    }
    default:
        return {};  // no send-to folder here
    }
}

}  // namespace vyk::platform
