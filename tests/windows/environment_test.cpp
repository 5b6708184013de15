/*
 * Puts the real system into a known state through Win32 calls and compares what the platform
 * functions then answer. Environment variables, folders and links are set up by the tests
 * themselves, while the drive and language tests rely on the machine or on a variable set by the
 * test run. Where the system can't provide the condition, a test skips itself instead of failing.
 * Environment variables belong to the process, so each test uses names of its own.
 */
#include "platform/disk_space.h"
#include "platform/environment.h"
#include "platform/language.h"

#include "win_helpers.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace vyk::platform;

TEST(Environment, SetUnsetAndNonAscii)
{
    SetEnvironmentVariableW(L"VYK_TEST", L"Gr\u00fc\u00dfe \u20ac");
    EXPECT_EQ(getEnv("VYK_TEST"), "Grüße €");
    SetEnvironmentVariableW(L"VYK_TEST", nullptr);
    EXPECT_EQ(getEnv("VYK_TEST"), "");
    // Long enough to outgrow a small fixed buffer, so a cut value would show.
    const std::string longValue(5000, 'x');
    SetEnvironmentVariableA("VYK_LONG", longValue.c_str());
    EXPECT_EQ(getEnv("VYK_LONG"), longValue) << "the whole value, however long";
}

TEST(Environment, UnsetLeavesNothingForProgramsStartedLater)
{
    SetEnvironmentVariableW(L"VYKINST_FTP_PASSWORD", L"hunter2");
    // A Windows process keeps two copies, the system's block and the C runtime's. Both are filled
    // first, so that clearing just one of them would be noticed.
    _wputenv_s(L"VYKINST_FTP_PASSWORD", L"hunter2");
    unsetEnv("VYKINST_FTP_PASSWORD");
    EXPECT_EQ(GetEnvironmentVariableW(L"VYKINST_FTP_PASSWORD", nullptr, 0), 0u) << "the block CreateProcess hands on";
    EXPECT_EQ(_wgetenv(L"VYKINST_FTP_PASSWORD"), nullptr) << "the C runtime's copy";
}

TEST(Environment, WindowsConventions)
{
    EXPECT_STREQ(profileVariable(), "USERPROFILE");
    EXPECT_STREQ(fixedCandidateFolder(), "C:\\temp");
    EXPECT_EQ(pathSeparator(), '\\');
    EXPECT_FALSE(getEnv("USERPROFILE").empty());
    EXPECT_TRUE(folderExists("C:\\windows"));
    // An existing file, so the answer has to depend on the kind of item and not merely on whether
    // the path is found.
    EXPECT_FALSE(folderExists("C:\\windows\\win.ini"));
    EXPECT_FALSE(currentDirectory().empty());
}

TEST(Environment, AFolderLinkAnswersForItsTarget)
{
    vyk::test::TempFolder dir;
    std::filesystem::create_directories(dir.path / "real");
    const std::wstring link = (dir.path / "Dropbox").wstring();
    if (!CreateSymbolicLinkW(link.c_str(), (dir.path / "real").wstring().c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY))
        GTEST_SKIP() << "no symbolic links here (error " << GetLastError() << ")";
    // Wine 8 makes the link, but no lookup finds it afterwards, not even the link itself.
    if (GetFileAttributesW(link.c_str()) == INVALID_FILE_ATTRIBUTES)
        GTEST_SKIP() << "symbolic links are made but not found here (Wine)";
    EXPECT_TRUE(folderExists(dir / "Dropbox"));
    // Removes the target and leaves the link. The link's own attributes still say directory, so
    // folderExists has to look through it to answer no.
    std::filesystem::remove(dir.path / "real");
    EXPECT_FALSE(folderExists(dir / "Dropbox")) << "a dangling link is no folder";
    // Takes away the link itself, not what it points to.
    RemoveDirectoryW(link.c_str());
}

TEST(DiskSpace, DriveRootAndMissingDrive)
{
    const DiskSpace c = queryFreeSpace("C:\\");
    ASSERT_TRUE(c.ok) << c.error;
    EXPECT_GT(c.freeBytes, 0);
    const DiskSpace missing = queryFreeSpace("Q:\\");
    EXPECT_FALSE(missing.ok);
    EXPECT_FALSE(missing.error.empty());
}

TEST(Language, FollowsTheUserInterfaceLanguage)
{
    const char* expected = std::getenv("VYK_EXPECT_LANGUAGE");
    if (!expected)
        GTEST_SKIP() << "run by ctest with a locale and VYK_EXPECT_LANGUAGE";
    EXPECT_EQ(detectLanguage(), std::atoi(expected)) << "UI language 0x" << std::hex << GetUserDefaultUILanguage();
}

// A folder typed with a trailing blank or dot is the folder without them, as
// the system's file calls take it; the separator at the end stays.
TEST(Environment, AFolderIsMadeFullOnceWithoutTrailingBlanksAndDots)
{
    const std::pair<const char*, const char*> rows[] = {
        {"C:\\temp\\vyk. ", "C:\\temp\\vyk"},
        {"C:\\temp\\vyk \\", "C:\\temp\\vyk\\"},
        {"C:\\temp\\Ordner f\xc3\xbcr vyk", "C:\\temp\\Ordner f\xc3\xbcr vyk"},
        {"C:\\temp/vyk/", "C:\\temp\\vyk\\"},
        {"C:\\", "C:\\"},
        {"\\\\?\\C:\\temp\\vyk. ", "\\\\?\\C:\\temp\\vyk. "},
    };
    for (const auto& [typed, full] : rows)
        EXPECT_EQ(vyk::platform::fullFolderPath(typed), full) << typed;
}
