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

TEST(AnsiCodePage, RoundTripAndCut)
{
    // Wine's and Windows' western ANSI code page is 1252.
    if (GetACP() != 1252)
        GTEST_SKIP() << "ANSI code page " << GetACP();
    EXPECT_EQ(ansiRoundTrip(u"Ger\u00e4te \u20ac", 255), u"Ger\u00e4te \u20ac");
    EXPECT_EQ(ansiRoundTrip(u"\u03a9x", 255), u"?x");
    EXPECT_EQ(ansiRoundTrip(u"abcdefgh", 6), u"abcdef");
}
