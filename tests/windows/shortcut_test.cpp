// Shortcuts through the shell link object and the registry's Shell Folders.
#include "platform/folder_picker.h"
#include "platform/shell_link.h"
#include "shell/createWinShortcut.h"

#include "row_name.h"
#include "win_helpers.h"

#include <objbase.h>
#include <shlguid.h>
#include <shobjidl.h>

#include <gtest/gtest.h>

#include <map>
#include <optional>

using vyk::test::TempFolder;

namespace {

const wchar_t* const kShellFolders = L"Software\\MicroSoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
const wchar_t* const kUserShellFolders = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

// Points the three Shell Folders values at folders of the test, and puts the
// old values back afterwards.
struct ShellFolders {
    // Destroyed after the destructor's body has run, so the registry no longer points here when
    // the folders are deleted.
    TempFolder root;
    // Old values by name; nullopt records that the value did not exist, which the destructor
    // restores by removing it.
    std::map<std::wstring, std::optional<std::wstring>> saved;

    ShellFolders()
    {
        // The shell writes its own Shell Folders values when it first loads:
        // let it do so before the test puts its folders there.
        {
            TempFolder scratch;
            vyk::platform::ShellLink warmUp;
            warmUp.setTarget("C:\\windows\\notepad.exe");
            warmUp.save(scratch / "warm-up.lnk");
        }
        // Each name serves as both the registry value and the folder under root, which is what
        // folder() relies on. The old value is read before the new one is written, or the test's
        // own path would be saved.
        for (const wchar_t* name : {L"Desktop", L"SendTo", L"Start Menu"}) {
            saved[name] = read(name);
            const std::filesystem::path folder = root.path / name;
            std::filesystem::create_directories(folder);
            write(name, folder.wstring());
        }
        // The desktop comes from the shell's known folder, which follows
        // "User Shell Folders".
        savedUserDesktop = read(L"Desktop", kUserShellFolders);
        write(L"Desktop", (root.path / L"Desktop").wstring(), kUserShellFolders);
    }
    // Runs when a test leaves its scope, also after a failed ASSERT, so the user's settings come
    // back before the next test.
    ~ShellFolders()
    {
        if (savedUserDesktop)
            write(L"Desktop", *savedUserDesktop, kUserShellFolders);
        else
            remove(L"Desktop", kUserShellFolders);
        for (const auto& [name, value] : saved) {
            if (value)
                write(name.c_str(), *value);
            else
                remove(name.c_str());
        }
    }
    // Reads a text value under HKEY_CURRENT_USER. An absent value or one of another type gives
    // nullopt.
    static std::optional<std::wstring> read(const wchar_t* name, const wchar_t* key = kShellFolders)
    {
        wchar_t buffer[1024] = {};
        DWORD bytes = sizeof buffer;
        // RRF_NOEXPAND keeps variables such as %USERPROFILE% as written, so putting the value back
        // does not freeze them into a fixed path.
        if (RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr,
                         buffer, &bytes) != ERROR_SUCCESS)
            return std::nullopt;
        return std::wstring(buffer);
    }
    // The type follows from the key: plain text for Shell Folders, expandable text for User Shell
    // Folders. Pass one of the two constants, since the choice compares pointers and not
    // characters.
    static void write(const wchar_t* name, const std::wstring& value, const wchar_t* key = kShellFolders)
    {
        // The size is in bytes and includes the terminating zero: 10 characters give 11 x 2 = 22.
        RegSetKeyValueW(HKEY_CURRENT_USER, key, name, key == kShellFolders ? REG_SZ : REG_EXPAND_SZ, value.c_str(),
                        static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    }
    static void remove(const wchar_t* name, const wchar_t* key = kShellFolders)
    {
        RegDeleteKeyValueW(HKEY_CURRENT_USER, key, name);
    }
    std::optional<std::wstring> savedUserDesktop;
    std::string folder(const wchar_t* name) const { return vyk::test::utf8((root.path / name)); }
};

struct LinkFields {
    std::wstring target, arguments, description, workingDirectory;
};

// Reads a link back through the shell's own COM object, independently of the code under test. The
// thread must have joined a COM apartment, which main does. On failure the fields stay empty and
// the caller's comparisons fail.
LinkFields readLink(const std::string& path)
{
    LinkFields fields;
    IShellLinkW* link = nullptr;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(&link))))
        return fields;
    IPersistFile* file = nullptr;
    // Loading goes through a second interface of the same object; file stays null if it is not
    // offered, and both references are released at the end.
    link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file));
    if (file && SUCCEEDED(file->Load(vyk::test::fromUtf8(path).c_str(), STGM_READ))) {
        wchar_t text[MAX_PATH * 2] = {};
        // The raw path is the one stored in the link, without environment variables being
        // expanded.
        link->GetPath(text, MAX_PATH * 2, nullptr, SLGP_RAWPATH);
        fields.target = text;
        // The buffer is reused for each field, which works because the previous text has already
        // been copied into fields.
        link->GetArguments(text, MAX_PATH * 2);
        fields.arguments = text;
        link->GetDescription(text, MAX_PATH * 2);
        fields.description = text;
        link->GetWorkingDirectory(text, MAX_PATH * 2);
        fields.workingDirectory = text;
    }
    if (file)
        file->Release();
    link->Release();
    return fields;
}

}  // namespace

struct NameCase {
    const char* name;
    std::string linkName, target, expected;
};

class LinkFileName : public ::testing::TestWithParam<NameCase> {};

TEST_P(LinkFileName, FollowsLinkNameOrTarget)
{
    EXPECT_EQ(vyk::shortcutFileName(GetParam().linkName, GetParam().target), GetParam().expected);
}

// A given link name wins over the target and gets .lnk even if it already ends that way. Without
// one, the name is what follows the last backslash or drive colon, minus its extension. The dot in
// my.tools belongs to a folder and must not cut the name.
INSTANTIATE_TEST_SUITE_P(Names, LinkFileName,
                         ::testing::Values(NameCase{"LinkName", "vyk", "C:\\Apps\\vyk.exe", "vyk.lnk"},
                                           NameCase{"LinkNameEndingInLnk", "vyk.lnk", "C:\\x", "vyk.lnk.lnk"},
                                           NameCase{"DotInFolder", "", "C:\\Apps\\my.tools\\run", "run.lnk"},
                                           NameCase{"Extension", "", "C:\\Apps\\run.exe", "run.lnk"},
                                           NameCase{"AfterDriveColon", "", "D:run.exe", "run.lnk"}),
                         vyk::test::RowName());

struct LocationCase {
    const char* name;
    std::uint8_t location;
    const wchar_t* folder;     // Shell Folders value, or nullptr for location 3 / none
    std::string subFolder;     // "*" stands for the test's own Links folder
    std::string expectedTail;  // after the folder; "" when nothing is composed
    // Whether the link file should exist afterwards; it is checked only in rows with an
    // expectedTail.
    bool written;
};

class LinkLocation : public ::testing::TestWithParam<LocationCase> {};

TEST_P(LinkLocation, ComposesThePathAndWritesWhereItCan)
{
    const LocationCase& row = GetParam();
    ShellFolders shell;
    // Tools exists and Nope does not, which separates the DesktopSubFolder row from
    // MissingSubFolder: both get a path, but only the first gets a file.
    std::filesystem::create_directories(shell.root.path / L"Desktop" / L"Tools");
    std::filesystem::create_directories(shell.root.path / L"Links");
    const std::string links = vyk::test::utf8((shell.root.path / L"Links"));
    const std::string subFolder = row.subFolder == "*" ? links : row.subFolder;
    // A marker that shows whether createShortcut touched its output; it must survive when no path
    // is composed.
    std::string linkPath = "unchanged";
    vyk::createShortcut("", "C:\\Apps\\run.exe", row.location, subFolder, "", "", "", linkPath);
    if (row.expectedTail.empty()) {
        EXPECT_EQ(linkPath, "unchanged");
        return;
    }
    // For DesktopSubFolder this is the test's Desktop folder, and adding \Tools\run.lnk gives the
    // whole path. The file name comes from the target because the link name passed above is empty.
    const std::string base = row.folder ? shell.folder(row.folder) : links;
    EXPECT_EQ(linkPath, base + row.expectedTail);
    EXPECT_EQ(std::filesystem::exists(vyk::test::fromUtf8(linkPath)), row.written);
}

// Codes 0 to 2 pick a Shell Folders value and 3 takes the subfolder argument as the whole folder.
// Code 3 with an empty folder and code 4 leave the output alone.
INSTANTIATE_TEST_SUITE_P(
    Codes, LinkLocation,
    ::testing::Values(LocationCase{"Desktop", 0, L"Desktop", "", "\\run.lnk", true},
                      LocationCase{"SendTo", 1, L"SendTo", "", "\\run.lnk", true},
                      LocationCase{"StartMenu", 2, L"Start Menu", "", "\\run.lnk", true},
                      LocationCase{"DesktopSubFolder", 0, L"Desktop", "Tools", "\\Tools\\run.lnk", true},
                      LocationCase{"MissingSubFolder", 0, L"Desktop", "Nope", "\\Nope\\run.lnk", false},
                      LocationCase{"OwnFolder", 3, nullptr, "*", "\\run.lnk", true},
                      LocationCase{"OwnFolderEmpty", 3, nullptr, "", "", false},
                      LocationCase{"CodeFour", 4, nullptr, "", "", false}),
    vyk::test::RowName());

TEST(Link, FourFieldsReadBackWithNonAsciiText)
{
    ShellFolders shell;
    TempFolder apps;
    const std::string folder = apps / "Cloud Ordner \u00e9\u00e8";
    std::filesystem::create_directories(vyk::test::fromUtf8(folder));
    // The folder and program name are joined into the target, with .exe added, and the folder with
    // a trailing backslash becomes the working directory. The accented letters show that UTF-8
    // input reaches the link intact.
    vyk::createExeShortcut("vyk", "vyk", folder, "/lang \u00e9", "quillnest \u00fc");
    const std::string link = shell.folder(L"Desktop") + "\\vyk.lnk";
    ASSERT_TRUE(std::filesystem::exists(vyk::test::fromUtf8(link)));
    const LinkFields fields = readLink(link);
    EXPECT_EQ(fields.target, vyk::test::fromUtf8(folder + "\\vyk.exe").wstring());
    EXPECT_EQ(fields.arguments, L"/lang \u00e9");
    EXPECT_EQ(fields.description, L"quillnest \u00fc");
    EXPECT_EQ(fields.workingDirectory, vyk::test::fromUtf8(folder + "\\").wstring());
}

TEST(Link, MissingRegistryValueWritesNothing)
{
    ShellFolders shell;
    // Must follow the constructor, which has saved the old value and written its own. The SendTo
    // folder itself still exists, so only the missing value can stop the link.
    ShellFolders::remove(L"SendTo");
    std::string linkPath = "unchanged";
    vyk::createShortcut("x", "C:\\Apps\\x.exe", 1, "", "", "", "", linkPath);
    EXPECT_EQ(linkPath, "unchanged");
    EXPECT_FALSE(std::filesystem::exists(shell.root.path / L"SendTo" / L"x.lnk"));
}

TEST(Link, ValueOfAnotherTypeIsAnError)
{
    ShellFolders shell;
    const DWORD number = 7;
    // Replaces the text with a number under the same name. The destructor later overwrites both
    // data and type with the saved text, or removes the value if there was none.
    RegSetKeyValueW(HKEY_CURRENT_USER, kShellFolders, L"Start Menu", REG_DWORD, &number, sizeof number);
    std::string linkPath;
    // Unlike a missing value, which is passed over quietly, a value of the wrong type has to
    // throw.
    EXPECT_THROW(vyk::createShortcut("x", "C:\\Apps\\x.exe", 2, "", "", "", "", linkPath), std::runtime_error);
}

TEST(FolderPicker, Flags)
{
    // The two results differ only in bit 0x0200, which is set when the argument is false.
    EXPECT_EQ(vyk::platform::browseFlags(true), 0x0041u);
    EXPECT_EQ(vyk::platform::browseFlags(false), 0x0241u);
}
