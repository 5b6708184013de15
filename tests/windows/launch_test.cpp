/*
 * Checks that programs are started with the right folder and arguments, and that a file about to
 * be started cannot be changed underneath. The tests start a small helper that writes what it was
 * given to launched.txt, then wait for that file and read it. A LaunchFile is opened first,
 * optionally switched to a private copy, then read and launched, and the tests try to replace,
 * delete or overwrite the file in between. Private copies live in setup- folders below one shared
 * place, so the tests compare the folders there before and after to find their own.
 */
#include "platform/launch.h"

#include "win_helpers.h"

#include <gtest/gtest.h>

#include <shlobj.h>

#include <fstream>
#include <functional>
#include <set>
#include <thread>

using namespace vyk::platform;
using vyk::test::TempFolder;

namespace {

// The helper is looked for beside the test program, so the tests do not depend on the current
// folder. Its file name comes from the build.
std::filesystem::path helperProgram()
{
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    return std::filesystem::path(self).parent_path() / VYK_LAUNCH_HELPER;
}

// Where private copies go: <local application data>\vykInst.
std::filesystem::path privateCopies()
{
    // The shell allocates this string; it is copied into the returned path before CoTaskMemFree
    // gives it back.
    PWSTR path = nullptr;
    SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &path);
    const std::filesystem::path folder = std::filesystem::path(path) / L"vykInst";
    CoTaskMemFree(path);
    return folder;
}

// With the error code, a place that does not exist yet gives an empty set instead of an exception,
// as on a machine where no private copy was ever made.
std::set<std::filesystem::path> copyFolders()
{
    std::set<std::filesystem::path> folders;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(privateCopies(), ignored))
        if (entry.path().filename().wstring().starts_with(L"setup-"))
            folders.insert(entry.path());
    return folders;
}

// Asks up to 200 times, 50 ms apart, so it gives up after about ten seconds. The last look counts
// a result that arrived during the final pause.
bool waitFor(const std::function<bool()>& done)
{
    for (int i = 0; i < 200; ++i) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
}

// Sets an environment variable for this test and the programs it starts.
struct ScopedVariable {
    // Only the pointer is kept, so the name must outlive the object, as a literal does. A started
    // program gets its environment at its start, so the object must exist before the launch. The
    // destructor removes the variable rather than restoring an earlier value.
    const wchar_t* name;
    ScopedVariable(const wchar_t* n, const std::wstring& value) : name(n)
    {
        SetEnvironmentVariableW(name, value.c_str());
    }
    ~ScopedVariable() { SetEnvironmentVariableW(name, nullptr); }
};

}  // namespace

TEST(ShellExecute, StartsAProgramInItsFolderWithItsArguments)
{
    TempFolder dir;
    // The space and the é check that the folder survives both quoting and the conversion from
    // UTF-8.
    std::filesystem::create_directories(vyk::test::fromUtf8(dir / "Arbeits Ordner \u00e9"));
    const std::string work = dir / "Arbeits Ordner \u00e9";
    const LaunchResult result = launchDetached(nullptr, vyk::test::utf8(helperProgram()), "one \"two words\"", work);
    ASSERT_TRUE(result.ok) << result.error;
    const auto out = vyk::test::fromUtf8(work) / "launched.txt";
    // The helper writes launched.tmp and renames it once closed, so as soon as launched.txt exists
    // it is complete.
    ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(out); }));
    std::string text = vyk::test::readAll(out);
    std::erase(text, '\r');  // the helper writes text mode
    // Searched for rather than compared, because a byte order mark and the temporary folder's path
    // stand before this part. The quotes must be gone and "two words" must have stayed one
    // argument.
    EXPECT_NE(text.find("Arbeits Ordner \u00e9\n[one]\n[two words]\n"), std::string::npos) << text;
}

TEST(ShellExecute, FailuresCarryTheSystemsMessage)
{
    TempFolder dir;
    const LaunchResult missing = launchDetached(nullptr, dir / "missing.exe", "", "");
    EXPECT_FALSE(missing.ok);
    EXPECT_FALSE(missing.error.empty());
    const LaunchResult noAssociation = launchDetached(nullptr, dir / "x.vykunknown", "", "");
    EXPECT_FALSE(noAssociation.ok);
}

TEST(LaunchFile, WhileHeldNobodyReplacesWritesOrDeletesItAndItStillStarts)
{
    TempFolder dir;
    const std::string program = dir / "vyk.exe";
    std::filesystem::copy_file(helperProgram(), vyk::test::fromUtf8(program));
    std::ofstream(vyk::test::fromUtf8(dir / "other.exe"), std::ios::binary) << "MZ other";

    LaunchFile held;
    std::string error;
    ASSERT_TRUE(held.open(program, error)) << error;
    std::string read;
    // Read through the held file, in as many pieces as it comes; together they must equal the
    // helper's bytes.
    ASSERT_TRUE(held.read([&](const char* data, std::size_t size) { read.append(data, size); }, error)) << error;
    EXPECT_EQ(read, vyk::test::readAll(helperProgram()));

    const std::wstring wide = vyk::test::fromUtf8(program).wstring();
    EXPECT_FALSE(MoveFileExW(vyk::test::fromUtf8(dir / "other.exe").c_str(), wide.c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_FALSE(DeleteFileW(wide.c_str()));
    // This open shares everything, so only the sharing of the held file can refuse it. The handle
    // is closed below in case the open succeeds, or it would disturb the launch that follows.
    const HANDLE writer =
        CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
    if (writer != INVALID_HANDLE_VALUE)
        CloseHandle(writer);

    // Launched while still held: the hold must keep writers out and yet let Windows open the
    // program to run it.
    const LaunchResult result = held.launch(nullptr, "held", dir.str());
    ASSERT_TRUE(result.ok) << result.error;
    const auto out = dir.path / "launched.txt";
    waitFor([&] { return std::filesystem::exists(out); });
    EXPECT_NE(vyk::test::readAll(out).find("[held]"), std::string::npos);
}

TEST(LaunchFile, APrivateCopyIsWhatIsCheckedAndStartedInItsOwnFolderWhichGoesWhenItEnds)
{
    TempFolder shared;
    TempFolder report;
    // The helper's usual place for its report would be the private folder, which disappears when
    // the helper ends, so the report goes to a folder that stays.
    const ScopedVariable reportInto(L"VYK_LAUNCH_REPORT", report.path.wstring());
    const std::string setup = shared / "setup \u00e9.exe";
    std::filesystem::copy_file(helperProgram(), vyk::test::fromUtf8(setup));
    // Folders that other runs left may be there already; the new one is recognised by not being in
    // this set.
    const std::set<std::filesystem::path> before = copyFolders();

    LaunchFile held;
    std::string error;
    ASSERT_TRUE(held.open(setup, error)) << error;
    ASSERT_TRUE(held.usePrivateCopy(error)) << error;
    // The original is no longer what counts: changing it changes nothing of what is held.
    std::ofstream(vyk::test::fromUtf8(setup), std::ios::binary | std::ios::trunc) << "MZ planted";
    // The original now holds "MZ planted", so getting the helper's bytes here proves that reading
    // goes to the copy.
    std::string read;
    ASSERT_TRUE(held.read([&](const char* data, std::size_t size) { read.append(data, size); }, error)) << error;
    EXPECT_EQ(read, vyk::test::readAll(helperProgram()));

    // The shared folder is passed as the working folder, yet the checks below expect the private
    // one: for a private copy the folder given here does not count.
    const LaunchResult result = held.launch(nullptr, "copy", shared.str());
    ASSERT_TRUE(result.ok) << result.error;
    const auto out = report.path / "launched.txt";
    ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(out); }));
    std::string text = vyk::test::readAll(out);
    std::erase(text, '\r');
    if (text.starts_with("\xEF\xBB\xBF"))  // the helper writes UTF-8 with its mark
        text.erase(0, 3);
    // With one argument the helper writes exactly three lines: working folder, argument and own
    // path. The mark had to go first, or it would become part of the folder's name.
    std::istringstream lines(text);
    std::string workingFolder, argument, module;
    std::getline(lines, workingFolder);
    std::getline(lines, argument);
    std::getline(lines, module);
    const std::filesystem::path folder = vyk::test::fromUtf8(workingFolder);
    // In a new folder of ours, not the shared one, and started from there, under its own name.
    EXPECT_EQ(folder.parent_path(), privateCopies()) << workingFolder;
    EXPECT_FALSE(before.contains(folder)) << workingFolder;
    EXPECT_EQ(argument, "[copy]");
    EXPECT_EQ(vyk::test::fromUtf8(module), folder / L"setup \u00e9.exe") << module;
    // Gone once the program has ended.
    EXPECT_TRUE(waitFor([&] { return !std::filesystem::exists(folder); })) << workingFolder;
}

TEST(LaunchFile, APrivateCopyNotStartedGoesAtOnceAndOnlyEndedLeftoversAreSwept)
{
    TempFolder shared;
    const std::string setup = shared / "setup.exe";
    std::filesystem::copy_file(helperProgram(), vyk::test::fromUtf8(setup));
    const std::set<std::filesystem::path> before = copyFolders();
    std::filesystem::path copy;
    {
        // Opened and copied but not launched; the end of this block destroys the LaunchFile, which
        // has to take the copy with it.
        LaunchFile held;
        std::string error;
        ASSERT_TRUE(held.open(setup, error)) << error;
        ASSERT_TRUE(held.usePrivateCopy(error)) << error;
        // The folder that was not there before is the one just made.
        for (const auto& folder : copyFolders())
            if (!before.contains(folder))
                copy = folder;
        ASSERT_FALSE(copy.empty());
        EXPECT_TRUE(std::filesystem::exists(copy / L"setup.exe"));
        // Nobody may change the held copy either.
        const HANDLE writer =
            CreateFileW((copy / L"setup.exe").c_str(), GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
        if (writer != INVALID_HANDLE_VALUE)
            CloseHandle(writer);
    }
    // Checked without waiting, since no program runs from the copy that could delay its removal.
    EXPECT_FALSE(std::filesystem::exists(copy));

    // What an earlier run left: one whose program has ended, one whose program still runs.
    const std::filesystem::path ended = privateCopies() / L"setup-ended-by-test";
    const std::filesystem::path running = privateCopies() / L"setup-running-by-test";
    std::filesystem::create_directories(ended / L"logs");
    std::filesystem::create_directories(running);
    std::ofstream(ended / L"setup.exe") << "MZ";
    std::ofstream(ended / L"logs" / L"setup.log") << "done";
    std::ofstream(running / L"setup.exe") << "MZ";
    {
        // Stands in for a running program by keeping its file open. The first sweep must pass this
        // folder over; once the holder is gone, the second one must take it.
        vyk::test::FileHolder holder(vyk::test::utf8(running / L"setup.exe"), 20000);
        ASSERT_TRUE(holder.holding);
        removeEndedPrivateCopies();
        EXPECT_FALSE(std::filesystem::exists(ended));
        EXPECT_TRUE(std::filesystem::exists(running / L"setup.exe"));
    }
    removeEndedPrivateCopies();
    EXPECT_FALSE(std::filesystem::exists(running));
}
