#include "platform/ansi.h"
#include "platform/files.h"

#include "win_helpers.h"

#include <gtest/gtest.h>

using namespace vyk::platform;
using vyk::test::TempFolder;

TEST(SessionsFile, UnreadableWhileAnotherHandleWritesIt)
{
    TempFolder dir;
    const std::string path = dir / "vyk1ul.txt";
    std::ofstream(vyk::test::fromUtf8(path), std::ios::binary) << "pc1\r\npc2\r\n";
    EXPECT_EQ(readFileSharedRead(path), std::string("pc1\r\npc2\r\n"));

    HANDLE writer = CreateFileW(vyk::test::fromUtf8(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(readFileSharedRead(path).has_value()) << "a writer makes it unreadable for now";
    CloseHandle(writer);

    HANDLE reader = CreateFileW(vyk::test::fromUtf8(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(readFileSharedRead(path).has_value()) << "other readers are welcome";
    CloseHandle(reader);

    EXPECT_TRUE(deleteFile(path));
    EXPECT_FALSE(deleteFile(path)) << "deleting a missing file fails quietly";
    EXPECT_FALSE(readFileSharedRead(path).has_value());
}

TEST(Files, MoveIntoPlaceNeverOverwritesWithoutReplace)
{
    TempFolder dir;
    std::ofstream(vyk::test::fromUtf8(dir / "new")) << "new";
    std::ofstream(vyk::test::fromUtf8(dir / "dest")) << "old";
    std::string error;
    EXPECT_FALSE(moveIntoPlace(dir / "new", dir / "dest", false, error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(vyk::test::readAll(vyk::test::fromUtf8(dir / "dest")), "old");
    EXPECT_TRUE(moveIntoPlace(dir / "new", dir / "dest", true, error)) << error;
    EXPECT_EQ(vyk::test::readAll(vyk::test::fromUtf8(dir / "dest")), "new");
}

TEST(Staging, HiddenAndTemporaryWhileItGrowsAnOrdinaryFileOnceInPlace)
{
    TempFolder dir;
    const std::string destination = dir / "vyk.exe";
    std::ofstream(vyk::test::fromUtf8(destination), std::ios::binary) << "old";
    StagingFile part;
    std::string error;
    ASSERT_TRUE(part.create(dir.str(), "vyk.exe", error)) << error;
    const std::string name = part.path().substr(part.path().find_last_of("\\/") + 1);
    EXPECT_TRUE(isStagingName(name, "vyk.exe")) << name;
    // Hidden while it grows (Windows also keeps the temporary attribute, which Wine drops).
    EXPECT_TRUE(GetFileAttributesW(vyk::test::fromUtf8(part.path()).c_str()) & FILE_ATTRIBUTE_HIDDEN);
    ASSERT_TRUE(part.write("new bytes", 9, error)) << error;
    EXPECT_EQ(vyk::test::readAll(vyk::test::fromUtf8(destination)), "old");

    // Windows moves no file that is still open: the commit closes it first.
    ASSERT_TRUE(part.commit(destination, true, false, error)) << error;
    EXPECT_EQ(vyk::test::readAll(vyk::test::fromUtf8(destination)), "new bytes");
    const DWORD placed = GetFileAttributesW(vyk::test::fromUtf8(destination).c_str());
    EXPECT_FALSE(placed & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY)) << placed;
    EXPECT_EQ(GetFileAttributesW(vyk::test::fromUtf8(part.path()).c_str()), INVALID_FILE_ATTRIBUTES);

    // Without the replace flag an existing file stays, and the staging file goes.
    StagingFile second;
    ASSERT_TRUE(second.create(dir.str(), "vyk.exe", error));
    const std::string secondPath = second.path();
    EXPECT_FALSE(second.commit(destination, false, false, error));
    EXPECT_EQ(vyk::test::readAll(vyk::test::fromUtf8(destination)), "new bytes");
    EXPECT_EQ(GetFileAttributesW(vyk::test::fromUtf8(secondPath).c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(AnsiCodePage, RoundTripAndCut)
{
    // Wine's and Windows' western ANSI code page is 1252.
    if (GetACP() != 1252)
        GTEST_SKIP() << "ANSI code page " << GetACP();
    EXPECT_EQ(ansiRoundTrip(u"Ger\u00e4te \u20ac", 255), u"Ger\u00e4te \u20ac");
    EXPECT_EQ(ansiRoundTrip(u"\u03a9x", 255), u"?x");
    EXPECT_EQ(ansiRoundTrip(u"abcdefgh", 6), u"abcdef");
}
