// Shortcuts as desktop entries, written for real into an isolated home and
// read back by a parser of the format.
#include "shell/createWinShortcut.h"

#include "row_name.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <chrono>
#include <thread>

namespace fs = std::filesystem;

namespace {

// A home folder of its own, with XDG_CONFIG_HOME and XDG_DATA_HOME inside it.
struct IsolatedHome {
    // The temporary folder the whole test lives in; HOME points here until the destructor runs.
    fs::path home;
    std::string oldHome;
    IsolatedHome()
    {
        // mkdtemp writes the chosen characters over the X's in the buffer it is given, so the
        // pattern has to be a writable string and not a literal.
        std::string pattern = (fs::temp_directory_path() / "vykhome-XXXXXX").string();
        home = ::mkdtemp(pattern.data());
        // Copied before setenv, because the pointer getenv returns need not stay valid once the
        // variable changes.
        if (const char* h = std::getenv("HOME"))
            oldHome = h;
        setenv("HOME", home.c_str(), 1);
        // With both variables unset, the XDG defaults below HOME apply, .config and .local/share,
        // which are made just below. A value inherited from the developer's session would lead the
        // code out of the isolated home.
        unsetenv("XDG_CONFIG_HOME");
        unsetenv("XDG_DATA_HOME");
        fs::create_directories(home / ".config");
        // The desktop has a name other than Desktop, so a test passes only if the folder was
        // looked up in user-dirs.dirs and not assumed.
        fs::create_directories(home / "Schreibtisch");
        fs::create_directories(home / ".local/share/applications");
        // The $HOME in this text is written as it stands, so the code under test has to expand it.
        // The unnamed stream closes at the end of the statement, which puts the file on disk
        // before the test body starts.
        std::ofstream(home / ".config/user-dirs.dirs") << "# written by xdg-user-dirs-update\n"
                                                       << "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n";
    }
    ~IsolatedHome()
    {
        setenv("HOME", oldHome.c_str(), 1);
        fs::remove_all(home);
    }
    fs::path desktop() const { return home / "Schreibtisch"; }
};

std::string unescapeValue(const std::string& value)
{
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) {
            const char c = value[++i];
            out += c == 's' ? ' ' : c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
        } else {
            out += value[i];
        }
    }
    return out;
}

// Cuts each line at its first '=', so a value may hold further ones. Lines without '=', such as
// the group header, are skipped, and a repeated key keeps its last value. A file that can't be
// opened gives an empty map, and the at() calls in the tests then throw, which fails them.
std::map<std::string, std::string> readEntry(const fs::path& path)
{
    std::map<std::string, std::string> fields;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const auto eq = line.find('=');
        if (eq != std::string::npos)
            fields[line.substr(0, eq)] = unescapeValue(line.substr(eq + 1));
    }
    return fields;
}

// Exec as a launcher reads it: quoted arguments with \" \` \$ \\ escapes, %% for %.
std::vector<std::string> execArguments(const std::string& exec)
{
    // Works on the value after unescapeValue, so Exec goes through two layers: \\" in the file is
    // \" here and ends up as a plain quote in the argument.
    std::vector<std::string> args;
    std::string arg;
    // inArg is kept apart from the text collected so far, because a pair of quotes with nothing
    // between them is still an argument: a "" b gives three, the middle one empty.
    bool quoted = false, inArg = false;
    for (size_t i = 0; i < exec.size(); ++i) {
        const char c = exec[i];
        if (quoted) {
            if (c == '"')
                quoted = false;
            else if (c == '\\' && i + 1 < exec.size())
                arg += exec[++i];
            else if (c == '%' && i + 1 < exec.size() && exec[i + 1] == '%')
                arg += exec[++i];
            else
                arg += c;
        } else if (c == ' ') {
            // A further blank finds inArg false and adds nothing, so a run of blanks separates
            // like a single one.
            if (inArg)
                args.push_back(arg);
            arg.clear();
            inArg = false;
        } else if (c == '"') {
            quoted = inArg = true;
        } else {
            inArg = true;
            arg += c;
        }
    }
    // The last argument has no blank after it and would be lost without this.
    if (inArg)
        args.push_back(arg);
    return args;
}

// True when the validator accepts the entry by exit status 0. The single quotes keep the shell
// from expanding the path, which must therefore hold no single quote itself.
bool validates(const fs::path& entry)
{
    if (std::system("command -v desktop-file-validate >/dev/null 2>&1") != 0)
        return true;  // the validator is installed by scripts/test; without it there is nothing to ask
    const std::string command = "desktop-file-validate '" + entry.string() + "' >&2";
    return std::system(command.c_str()) == 0;
}

}  // namespace

// One row: the expected file name for a link name and a target. The target matters when the link
// name is empty.
struct NameCase {
    const char* name;
    std::string linkName, target, expected;
};

class ShortcutFileName : public ::testing::TestWithParam<NameCase> {};

TEST_P(ShortcutFileName, FollowsLinkNameOrTarget)
{
    EXPECT_EQ(vyk::shortcutFileName(GetParam().linkName, GetParam().target), GetParam().expected);
}

// A given link name is kept whole, so "vyk.desktop" gets a second suffix. A target loses its
// folder first and then its extension; the other way round, the dot in /apps/my.tools/run would
// cut the path inside the folder's name.
INSTANTIATE_TEST_SUITE_P(
    Names, ShortcutFileName,
    ::testing::Values(NameCase{"LinkName", "vyk", "/apps/vyk.exe", "vyk.desktop"},
                      NameCase{"LinkNameKeepsItsOwnExtension", "vyk.desktop", "/x", "vyk.desktop.desktop"},
                      NameCase{"TargetWithExtension", "", "/apps/run.exe", "run.desktop"},
                      NameCase{"DotInFolderIsNoExtension", "", "/apps/my.tools/run", "run.desktop"},
                      NameCase{"BareTarget", "", "run", "run.desktop"}),
    vyk::test::RowName());

TEST(Shortcut, ExeShortcutOnTheDesktopRecordsItsFields)
{
    IsolatedHome home;
    // The name holds the characters that need care inside a quoted Exec argument: double quotes, a
    // dollar sign, backticks and a percent sign. The $HOME here is part of the name and must come
    // back unexpanded.
    const fs::path folder = home.home / "Dropbox/My \"Apps\" $HOME `x` 50%";
    fs::create_directories(folder);
    // Both spellings of the folder must give the same fields. The second pass writes over the
    // entry left by the first, so replacing an existing shortcut is covered as well.
    for (const std::string& given : {folder.string(), folder.string() + "/"}) {
        vyk::createExeShortcut("vyk", "vyk", given, "", "quillnest");
        const fs::path entry = home.desktop() / "vyk.desktop";
        ASSERT_TRUE(fs::exists(entry));
        const auto fields = readEntry(entry);
        EXPECT_EQ(fields.at("Name"), "vyk");
        EXPECT_EQ(fields.at("Comment"), "quillnest");
        EXPECT_EQ(fields.at("Path"), folder.string() + "/");
        // The % in the folder's name: started through env (see below).
        EXPECT_EQ(execArguments(fields.at("Exec")), (std::vector<std::string>{"env", folder.string() + "/vyk.exe"}));
        struct stat st {};
        ASSERT_EQ(::stat(entry.c_str(), &st), 0);
        EXPECT_TRUE(st.st_mode & S_IXUSR) << "the entry is executable";
        EXPECT_TRUE(validates(entry));
    }
}

TEST(Shortcut, AProgramWithAPercentInItsPathStartsFromTheEntry)
{
    if (std::system("command -v gio >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs gio (GLib's launcher) to start the entry";
    IsolatedHome home;
    const fs::path folder = home.home / "Cloud 100% \"mine\"";
    fs::create_directories(folder);
    // The script stands in for the program. It finds the isolated home through the HOME it
    // inherits from this process, by way of gio, and leaves its marker there.
    std::ofstream(folder / "vyk.exe") << "#!/bin/sh\necho started > \"$HOME/started.txt\"\n";
    // A file made by a stream has no execute permission, and without it the launcher could not
    // start the script.
    fs::permissions(folder / "vyk.exe", fs::perms::owner_all);
    vyk::createExeShortcut("vyk", "vyk", folder.string(), "", "quillnest");
    const fs::path entry = home.desktop() / "vyk.desktop";
    EXPECT_TRUE(validates(entry));
    const std::string command = "gio launch '" + entry.string() + "' >&2";
    EXPECT_EQ(std::system(command.c_str()), 0);
    // The launcher may return before the program has done its work, so the marker is polled for,
    // up to 100 times 50 ms, or about five seconds.
    for (int i = 0; i < 100 && !fs::exists(home.home / "started.txt"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(fs::exists(home.home / "started.txt")) << "the launcher found and started the program";
}

TEST(Shortcut, ControlCharactersNeverReachTheEntry)
{
    IsolatedHome home;
    const fs::path folder = home.home / "Cloud";
    fs::create_directories(folder);
    // Only shown: left out (the name shown is the file's, which may hold them).
    vyk::createExeShortcut("v\x01y\x1bk", "vyk", folder.string(), "", "quill\x7fnest");
    // The file name keeps the control characters of the link name, while the Name and Comment
    // values inside the entry lose them.
    const fs::path odd = home.desktop() / "v\x01y\x1bk.desktop";
    ASSERT_TRUE(fs::exists(odd));
    EXPECT_EQ(readEntry(odd).at("Name"), "vyk");
    EXPECT_EQ(readEntry(odd).at("Comment"), "quillnest");
    EXPECT_TRUE(validates(odd));
    // The first shortcut went to the odd file name, so nothing is at this path yet and its absence
    // at the end shows that the second call wrote nothing.
    const fs::path entry = home.desktop() / "vyk.desktop";
    // Part of the program's path: no entry could start it, so none is written.
    const fs::path oddFolder = home.home / "odd\x01folder";
    fs::create_directories(oddFolder);
    vyk::createExeShortcut("vyk", "vyk", oddFolder.string(), "", "quillnest");
    EXPECT_FALSE(fs::exists(entry));
}

TEST(Shortcut, ALinkAtTheEntrysPathIsReplacedNeverFollowed)
{
    IsolatedHome home;
    const fs::path victim = home.home / "victim.txt";
    std::ofstream(victim) << "keep me\n";
    ::chmod(victim.c_str(), 0600);
    // Opening this path for writing would follow the link and overwrite the victim, and a chmod by
    // path would change the victim's mode. The content and the 0600 mode are checked afterwards to
    // catch either.
    fs::create_symlink(victim, home.desktop() / "vyk.desktop");
    const fs::path folder = home.home / "Cloud";
    fs::create_directories(folder);

    vyk::createExeShortcut("vyk", "vyk", folder.string(), "", "quillnest");

    std::ifstream kept(victim);
    std::string content((std::istreambuf_iterator<char>(kept)), {});
    EXPECT_EQ(content, "keep me\n");
    struct stat st {};
    ASSERT_EQ(::stat(victim.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the link's target was not made executable";
    EXPECT_FALSE(fs::is_symlink(home.desktop() / "vyk.desktop"));
    EXPECT_EQ(readEntry(home.desktop() / "vyk.desktop").at("Comment"), "quillnest");
    // The desktop held just the link before the call, so exactly one item may be there now: the
    // entry that took its place.
    EXPECT_EQ(std::distance(fs::directory_iterator(home.desktop()), fs::directory_iterator()), 1)
        << "no staging file left";
}

TEST(Shortcut, ArgumentsStayLiteral)
{
    IsolatedHome home;
    std::string linkPath;
    // Single and double quotes both group words here. A bare %x in Exec would be a field code for
    // the launcher, so the entry has to carry it as %%x within quotes for execArguments to give
    // back %x.
    vyk::createShortcut("tool", "/opt/t/tool", 0, "", "", "--name 'a b' \"%x\"", "", linkPath);
    const auto fields = readEntry(linkPath);
    EXPECT_EQ(execArguments(fields.at("Exec")), (std::vector<std::string>{"/opt/t/tool", "--name", "a b", "%x"}));
    EXPECT_EQ(fields.at("Path"), "/opt/t/") << "the target's folder when no working directory is given";
    // No comment text was passed, and the key is then left out instead of being written with an
    // empty value.
    EXPECT_EQ(fields.count("Comment"), 0u);
    EXPECT_TRUE(validates(linkPath));
}

struct LocationCase {
    const char* name;
    std::uint8_t location;
    std::string subFolder;     // "$HOME" is replaced by the isolated home
    std::string expectedPath;  // relative to the home; "" when nothing is composed
    // Whether the file exists afterwards. A path can be composed and reported without a file being
    // written, as for a missing subfolder.
    bool written;
};

class ShortcutLocation : public ::testing::TestWithParam<LocationCase> {};

TEST_P(ShortcutLocation, ComposesThePathAndWritesOnlyWhereItCan)
{
    IsolatedHome home;
    fs::create_directories(home.home / "Links");
    fs::create_directories(home.desktop() / "Tools");
    const LocationCase& row = GetParam();
    std::string subFolder = row.subFolder;
    // The rows are built before any isolated home exists, so the placeholder is filled in here.
    // The search from position 0 is a test for the prefix, and 5 is the length of "$HOME".
    if (subFolder.rfind("$HOME", 0) == 0)
        subFolder = home.home.string() + subFolder.substr(5);
    // A marker value tells an output that was left alone from one that was set to an empty string.
    std::string linkPath = "unchanged";
    vyk::createShortcut("", "/apps/run.exe", row.location, subFolder, "", "", "", linkPath);
    if (row.expectedPath.empty()) {
        EXPECT_EQ(linkPath, "unchanged");
    } else {
        EXPECT_EQ(linkPath, (home.home / row.expectedPath).string());
        EXPECT_EQ(fs::exists(linkPath), row.written);
    }
}

// Codes 0, 2 and 3 lead to the desktop, the applications folder and a folder of the caller's own;
// 1, 4 and an empty own folder compose nothing. The double slash in Links//run.desktop is expected
// because the paths are compared as text, and a separator is added even after one that was typed.
INSTANTIATE_TEST_SUITE_P(
    Codes, ShortcutLocation,
    ::testing::Values(LocationCase{"Desktop", 0, "", "Schreibtisch/run.desktop", true},
                      LocationCase{"DesktopSubFolder", 0, "Tools", "Schreibtisch/Tools/run.desktop", true},
                      LocationCase{"MissingSubFolderIsNotCreated", 0, "Nope", "Schreibtisch/Nope/run.desktop", false},
                      LocationCase{"NoSendToFolderHere", 1, "", "", false},
                      LocationCase{"StartMenu", 2, "", ".local/share/applications/run.desktop", true},
                      LocationCase{"OwnFolder", 3, "$HOME/Links", "Links/run.desktop", true},
                      LocationCase{"OwnFolderWithTrailingSeparator", 3, "$HOME/Links/", "Links//run.desktop", true},
                      LocationCase{"OwnFolderEmpty", 3, "", "", false}, LocationCase{"CodeFour", 4, "", "", false}),
    vyk::test::RowName());

TEST(Shortcut, DesktopFallsBackToHomeDesktopWithoutUserDirs)
{
    IsolatedHome home;
    fs::remove(home.home / ".config/user-dirs.dirs");
    // Made by hand, since a missing folder is not created for a shortcut and the file would then
    // not be written.
    fs::create_directories(home.home / "Desktop");
    std::string linkPath;
    vyk::createShortcut("v", "/a/v", 0, "", "", "", "", linkPath);
    EXPECT_EQ(linkPath, (home.home / "Desktop/v.desktop").string());
    EXPECT_TRUE(fs::exists(linkPath));
}
