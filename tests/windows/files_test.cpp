/*
 * Checks how files are read, staged, moved into place and deleted, mostly against real files in a
 * temporary folder that belongs to one test. A staging file goes through create, write and commit
 * in that order, and the tests then look at the result with plain Win32 calls rather than through
 * the code under test. For conflicts with other programs, a FileHolder keeps a file open while a
 * HeldFileWait sets how long the move may go on trying and counts or records its waits. Two
 * further groups cover the extended form of long paths and the conversion through the ANSI code
 * page. Tests that depend on Windows behaviour or on code page 1252 are skipped or relaxed
 * elsewhere.
 */
#include "platform/ansi.h"
#include "platform/files.h"
#include "platform/win/text.h"

#include "row_name.h"
#include "win_helpers.h"

#include <gtest/gtest.h>

#include <aclapi.h>
#include <sddl.h>

#include <iostream>
#include <vector>

using namespace vyk::platform;
using vyk::test::TempFolder;

namespace {

// Binary mode keeps the bytes as given. The stream is a temporary that closes at the end of the
// statement, so the test itself no longer holds the file when it is moved or deleted next.
void writeText(const std::string& path, const std::string& text)
{
    std::ofstream(vyk::test::fromUtf8(path), std::ios::binary) << text;
}

std::string readText(const std::string& path)
{
    return vyk::test::readAll(vyk::test::fromUtf8(path));
}

}  // namespace

TEST(SessionsFile, UnreadableWhileAnotherHandleWritesIt)
{
    TempFolder dir;
    const std::string path = dir / "vyk1ul.txt";
    std::ofstream(vyk::test::fromUtf8(path), std::ios::binary) << "pc1\r\npc2\r\n";
    EXPECT_EQ(readFileSharedRead(path), std::string("pc1\r\npc2\r\n"));

    // This handle lets others read and write, so the refusal below comes from the sharing that
    // readFileSharedRead itself asks for: it does not put up with an open writer.
    HANDLE writer = CreateFileW(vyk::test::fromUtf8(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(readFileSharedRead(path).has_value()) << "a writer makes it unreadable for now";
    // The writer has to go first: the next open shares reading only and would fail while a handle
    // with write access exists.
    CloseHandle(writer);

    HANDLE reader = CreateFileW(vyk::test::fromUtf8(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(readFileSharedRead(path).has_value()) << "other readers are welcome";
    // This handle does not share deletion, so deleteFile below would fail if it were still open.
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
    // The refused move must also leave its source alone, because the second call moves the same
    // file "new" again, this time with the replace flag.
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
    // Cuts the folder off: the name begins one past the last separator of either kind.
    const std::string name = part.path().substr(part.path().find_last_of("\\/") + 1);
    EXPECT_TRUE(isStagingName(name, "vyk.exe")) << name;
    // Hidden while it grows (Windows also keeps the temporary attribute, which Wine drops).
    EXPECT_TRUE(GetFileAttributesW(vyk::test::fromUtf8(part.path()).c_str()) & FILE_ATTRIBUTE_HIDDEN);
    // Nine is the length of "new bytes" without its null. The destination must still read "old"
    // afterwards, since only the commit may touch it.
    ASSERT_TRUE(part.write("new bytes", 9, error)) << error;
    EXPECT_EQ(vyk::test::readAll(vyk::test::fromUtf8(destination)), "old");

    // Windows moves no file that is still open: the commit closes it first.
    ASSERT_TRUE(part.commit(destination, true, false, error)) << error;
    EXPECT_EQ(vyk::test::readAll(vyk::test::fromUtf8(destination)), "new bytes");
    const DWORD placed = GetFileAttributesW(vyk::test::fromUtf8(destination).c_str());
    // A missing file would fail here as well: INVALID_FILE_ATTRIBUTES has all bits set, so the
    // mask would find both flags.
    EXPECT_FALSE(placed & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY)) << placed;
    EXPECT_EQ(GetFileAttributesW(vyk::test::fromUtf8(part.path()).c_str()), INVALID_FILE_ATTRIBUTES);

    // Without the replace flag an existing file stays, and the staging file goes.
    StagingFile second;
    ASSERT_TRUE(second.create(dir.str(), "vyk.exe", error));
    // Kept before the commit, so the last check looks for the right file whatever path() returns
    // afterwards.
    const std::string secondPath = second.path();
    // Nothing was written to this one, so a wrong replacement would show as an empty destination
    // instead of "new bytes".
    EXPECT_FALSE(second.commit(destination, false, false, error));
    EXPECT_EQ(vyk::test::readAll(vyk::test::fromUtf8(destination)), "new bytes");
    EXPECT_EQ(GetFileAttributesW(vyk::test::fromUtf8(secondPath).c_str()), INVALID_FILE_ATTRIBUTES);
}

// A secret (the users' settings with the password) is readable by its owner
// and the system only, from its first byte to its place; the folder's rights
// do not reach it.
TEST(Staging, AnOwnerOnlyFileLetsInOnlyItsUserAndTheSystem)
{
    TempFolder dir;
    const std::string destination = dir / "vykInst.ini";
    StagingFile secret;
    std::string error;
    ASSERT_TRUE(secret.create(dir.str(), "vykInst.ini", error, StagingFile::Access::ownerOnly)) << error;
    ASSERT_TRUE(secret.write("password=x\n", 11, error)) << error;
    ASSERT_TRUE(secret.commit(destination, true, false, error)) << error;

    // GetNamedSecurityInfoW allocates the descriptor, and dacl only points into it. The descriptor
    // may therefore be freed only after the loop over the entries.
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(GetNamedSecurityInfoW(vyk::test::fromUtf8(destination).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                    nullptr, nullptr, &dacl, nullptr, &descriptor),
              ERROR_SUCCESS);
    // A null list grants everybody full access, while a list with no entries grants nobody any; in
    // that second case mine stays false and the test fails further down.
    ASSERT_NE(dacl, nullptr) << "no access list: everybody may read it";
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(descriptor, &control, &revision);
    // Wine keeps the entries, not the flag.
    if (!vyk::test::underWine()) {
        EXPECT_TRUE(control & SE_DACL_PROTECTED) << "it inherits the folder's rights";
    }
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    // The buffer receives a TOKEN_USER followed by the SID it points to. 64-bit elements give it
    // the alignment for that pointer, and 64 of them make 512 bytes. The variable me points into
    // it, so the vector must outlive the loop.
    std::vector<std::uint64_t> user(64);
    DWORD size = 0;
    ASSERT_TRUE(GetTokenInformation(token, TokenUser, user.data(), static_cast<DWORD>(user.size() * 8), &size));
    CloseHandle(token);
    const PSID me = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
    // 64 bytes are plenty: the system's SID, S-1-5-18, has one sub-authority and takes 8 + 4 = 12
    // bytes.
    std::vector<std::uint64_t> system(8);
    DWORD systemSize = static_cast<DWORD>(system.size() * 8);
    ASSERT_TRUE(CreateWellKnownSid(WinLocalSystemSid, nullptr, system.data(), &systemSize));
    std::vector<std::wstring> others;
    bool mine = false;
    // Sorts the entries into three kinds: the current user, the system, and anybody else, whose
    // SID is kept as text for the failure message.
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        ACCESS_ALLOWED_ACE* ace = nullptr;
        ASSERT_TRUE(GetAce(dacl, i, reinterpret_cast<void**>(&ace)));
        // The entry is read through the layout of an allow entry, so its type has to be checked
        // before SidStart means anything.
        ASSERT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
        // SidStart is merely the first DWORD of the SID, which runs on behind the structure; its
        // address is the SID.
        const PSID sid = &ace->SidStart;
        // Full access is made of many bits, so the masked value is compared with all of them; a
        // mere nonzero test would accept read access alone.
        if (EqualSid(sid, me))
            mine = (ace->Mask & FILE_ALL_ACCESS) == FILE_ALL_ACCESS;
        else if (!EqualSid(sid, system.data())) {
            // The text is allocated by the system and goes back through LocalFree. If the
            // conversion fails, "?" still records that a stranger is in the list.
            LPWSTR text = nullptr;
            ConvertSidToStringSidW(sid, &text);
            others.emplace_back(text ? text : L"?");
            LocalFree(text);
        }
    }
    LocalFree(descriptor);
    EXPECT_TRUE(mine);
    // GoogleTest evaluates the streamed part only when the check fails, so front() is not called
    // on an empty vector.
    EXPECT_TRUE(others.empty()) << vyk::test::utf8(others.front());
    EXPECT_EQ(readText(destination), "password=x\n");
}

// The search indexer, a preview or a sync client holds the old copy but lets
// others delete it: the new file takes its place at once, without waiting.
TEST(Staging, ADestinationHeldWithDeleteSharingIsReplacedAtOnce)
{
    if (vyk::test::underWine())
        GTEST_SKIP() << "Wine replaces no file that another program has open, whatever it shares; Windows 10 "
                        "1709 and later do, by a rename with POSIX semantics";
    TempFolder dir;
    const std::string destination = dir / "sample.jpg";
    writeText(destination, "old");
    // The hold of 8000 ms far outlasts the 700 ms that the commit may wait, so sitting the holder
    // out cannot make this test pass.
    vyk::test::FileHolder holder(destination, 8000, /*shareDelete=*/true);
    ASSERT_TRUE(holder.holding);
    StagingFile part;
    std::string error;
    ASSERT_TRUE(part.create(dir.str(), "sample.jpg", error)) << error;
    ASSERT_TRUE(part.write("new", 3, error)) << error;
    HeldFileWait wait;
    wait.total = std::chrono::milliseconds(700);
    int waits = 0;
    // The comma counts the call first and then gives true as the result.
    wait.waiting = [&](const std::string&) { return ++waits, true; };
    EXPECT_TRUE(part.commit(destination, true, false, error, wait)) << error;
    EXPECT_EQ(waits, 0) << "nothing to wait for";
    EXPECT_EQ(readText(destination), "new");
}

// A virus scanner, a sync client or the search indexer holds the old copy or
// the new file for a moment: the move waits for it, and fails with the
// system's reason once the time is out.
struct HolderRow {
    const char* name;
    // Chooses which end of the move is blocked: the old copy at the destination or the new file
    // itself.
    bool holdDestination;  // else the file that moves into place
    // How long the holder keeps the file, against waitMs, the longest time the move may wait for
    // it.
    int holdMs;
    int waitMs;
    // The expected result of moveIntoPlace, which also decides which of the two sets of checks
    // runs.
    bool done;
};

class HeldMove : public testing::TestWithParam<HolderRow> {};

TEST_P(HeldMove, WaitsForTheHolderOrFailsWithTheReason)
{
    const HolderRow& row = GetParam();
    TempFolder dir;
    const std::string from = dir / "~$vyk.exe.0123abcd.tmp";
    const std::string to = dir / "vyk.exe";
    writeText(from, "new");
    writeText(to, "old");
    vyk::test::FileHolder holder(row.holdDestination ? to : from, row.holdMs);
    ASSERT_TRUE(holder.holding);

    HeldFileWait wait;
    wait.total = std::chrono::milliseconds(row.waitMs);
    std::vector<std::string> told;
    // Keeps the reasons in order, so that the final error can be compared with the last one
    // reported.
    wait.waiting = [&](const std::string& reason) {
        told.push_back(reason);
        return true;
    };
    std::string error;
    EXPECT_EQ(moveIntoPlace(from, to, true, error, wait), row.done) << error;
    // Holds for the rows that succeed too: without a single wait, the file was not really blocked
    // and the row would prove nothing.
    EXPECT_FALSE(told.empty()) << "the file was held when the move began";
    if (row.done) {
        EXPECT_EQ(readText(to), "new");
        EXPECT_FALSE(std::filesystem::exists(vyk::test::fromUtf8(from)));
    } else {
        EXPECT_EQ(readText(to), "old") << "nothing replaced";
        EXPECT_EQ(readText(from), "new") << "the new file is kept for the caller to remove";
        EXPECT_FALSE(error.empty());
        // rfind with position 0 can match only at the start, so this asks whether the error begins
        // with the last reported reason; more text may follow it.
        EXPECT_EQ(error.rfind(told.back(), 0), 0u) << error << " / " << told.back();
        std::cout << "message: " << error << "\n";
    }
}

// The two times in a row must stay far apart, or a slow machine could turn the result round: 1500
// ms of holding fits well into 10000 ms of waiting, and 8000 ms goes far past 700 ms.
INSTANTIATE_TEST_SUITE_P(Holders, HeldMove,
                         testing::Values(HolderRow{"DestinationForAMoment", true, 1500, 10000, true},
                                         HolderRow{"NewFileForAMoment", false, 1500, 10000, true},
                                         HolderRow{"DestinationPastTheTime", true, 8000, 700, false},
                                         HolderRow{"NewFilePastTheTime", false, 8000, 700, false}),
                         vyk::test::RowName());

TEST(Files, AReadOnlyCopyIsReplacedAndAKeptOneStays)
{
    TempFolder dir;
    writeText(dir / "new", "new");
    writeText(dir / "vyk.exe", "old");
    const std::wstring destination = vyk::test::fromUtf8(dir / "vyk.exe").wstring();
    ASSERT_TRUE(SetFileAttributesW(destination.c_str(), FILE_ATTRIBUTE_READONLY));
    std::string error;
    EXPECT_FALSE(moveIntoPlace(dir / "new", dir / "vyk.exe", false, error)) << "without the replace flag it stays";
    // The refused move must not have cleared the attribute on its way to failing.
    EXPECT_EQ(GetFileAttributesW(destination.c_str()) & FILE_ATTRIBUTE_READONLY, DWORD(FILE_ATTRIBUTE_READONLY));
    // Windows itself refuses to replace a read-only file by a move, so moveIntoPlace has to deal
    // with the attribute when it may replace.
    EXPECT_TRUE(moveIntoPlace(dir / "new", dir / "vyk.exe", true, error)) << error;
    EXPECT_EQ(readText(dir / "vyk.exe"), "new");
}

TEST(LongPaths, ExtendedFormsOfPaths)
{
    wchar_t current[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, current);
    const std::wstring here(current);
    struct Case {
        const char* path;
        std::wstring expected;
    } cases[] = {
        {"C:\\Users\\a b\\vyk.exe", L"\\\\?\\C:\\Users\\a b\\vyk.exe"},
        {"C:/Users/x/../y/./vyk.exe", L"\\\\?\\C:\\Users\\y\\vyk.exe"},
        {"\\\\server\\share\\Ordner\\vyk.exe", L"\\\\?\\UNC\\server\\share\\Ordner\\vyk.exe"},
        {"\\\\?\\C:\\already\\vyk.exe", L"\\\\?\\C:\\already\\vyk.exe"},
        {"\\\\?\\UNC\\server\\share\\x", L"\\\\?\\UNC\\server\\share\\x"},
        {"relative.txt", L"\\\\?\\" + here + (here.ends_with(L"\\") ? L"" : L"\\") + L"relative.txt"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(win::extendedPath(c.path), c.expected) << c.path;
}

TEST(LongPaths, FilesBeyondMaxPathAreStagedMovedReadAndDeleted)
{
    TempFolder dir;
    // A folder of about 300 characters, made of names of ordinary length.
    std::string folder = dir.str();
    // Each round adds 39 characters. From a temporary folder of 60 characters, seven rounds give
    // 333, well past MAX_PATH (260), while no single name comes near its own limit.
    while (folder.size() < 300)
        folder += "\\Ordner mit einem ziemlich langen Namen";
    // CreateDirectoryW makes one level at a time, so every prefix that ends before a backslash is
    // created, shallowest first; starting one past the base skips the folder that exists already.
    // The loop at the end goes the other way, since only empty folders can be removed, and stops
    // short of the base.
    for (std::size_t at = dir.str().size() + 1; at <= folder.size(); ++at)
        if (at == folder.size() || folder[at] == '\\')
            CreateDirectoryW(win::extendedPath(folder.substr(0, at)).c_str(), nullptr);
    const std::string destination = folder + "\\webedit-1.0-win32-installer-de.exe";

    StagingFile part;
    std::string error;
    ASSERT_TRUE(part.create(folder, "webedit-1.0-win32-installer-de.exe", error)) << error;
    ASSERT_TRUE(part.write("setup", 5, error)) << error;
    ASSERT_TRUE(part.commit(destination, true, true, error)) << error;
    EXPECT_EQ(readFileSharedRead(destination), std::string("setup"));
    EXPECT_TRUE(deleteFile(destination));
    EXPECT_FALSE(readFileSharedRead(destination).has_value());
    // The folders go by their extended names; remove_all would stop at MAX_PATH.
    for (std::size_t at = folder.size(); at > dir.str().size(); --at)
        if (at == folder.size() || folder[at] == '\\')
            RemoveDirectoryW(win::extendedPath(folder.substr(0, at)).c_str());
}

TEST(Staging, ALeftoverIsRemovedAndAFileThatARunFillsIsNot)
{
    TempFolder dir;
    StagingFile live;
    std::string error;
    ASSERT_TRUE(live.create(dir.str(), "vyk.exe", error)) << error;
    // The name alone cannot decide, as both files here are named like staging files. What differs
    // is that live still has its file in use, while nobody has the leftover open.
    EXPECT_FALSE(removeUnusedStagingFile(live.path())) << "another installer fills it";
    EXPECT_NE(GetFileAttributesW(vyk::test::fromUtf8(live.path()).c_str()), INVALID_FILE_ATTRIBUTES);

    const std::string leftover = dir / "~$vyk.exe.0123abcd.tmp";
    writeText(leftover, "from a run that was killed");
    EXPECT_TRUE(removeUnusedStagingFile(leftover));
    EXPECT_EQ(GetFileAttributesW(vyk::test::fromUtf8(leftover).c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(AnsiCodePage, RoundTripAndCut)
{
    // Wine's and Windows' western ANSI code page is 1252.
    if (GetACP() != 1252)
        GTEST_SKIP() << "ANSI code page " << GetACP();
    // Both ä and € are in code page 1252 and come back unchanged. The Greek omega is not and turns
    // into "?". The last case has eight letters and a limit of 6, so "gh" is cut off.
    EXPECT_EQ(ansiRoundTrip(u"Ger\u00e4te \u20ac", 255), u"Ger\u00e4te \u20ac");
    EXPECT_EQ(ansiRoundTrip(u"\u03a9x", 255), u"?x");
    EXPECT_EQ(ansiRoundTrip(u"abcdefgh", 6), u"abcdef");
}
