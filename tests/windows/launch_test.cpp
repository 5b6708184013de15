/*
 * Starts a real helper program through launchDetached and LaunchFile and judges the result by what
 * that helper leaves on disk. The tests work in a TempFolder, and those that expect a start poll
 * for launched.txt, since the helper runs as a separate process. The failure test instead looks at
 * the returned LaunchResult. The LaunchFile test first takes hold of a copy of the helper, shows
 * that others cannot change it, and then launches that same held copy.
 */
#include "platform/launch.h"

#include "win_helpers.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

using namespace vyk::platform;
using vyk::test::TempFolder;

namespace {

std::filesystem::path helperProgram()
{
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    // Appending with / lets the macro be a bare name beside the test program or an absolute path,
    // which replaces the folder part.
    return std::filesystem::path(self).parent_path() / VYK_LAUNCH_HELPER;
}

} // namespace

TEST(ShellExecute, StartsAProgramInItsFolderWithItsArguments)
{
    TempFolder dir;
    std::filesystem::create_directories(vyk::test::fromUtf8(dir / "Arbeits Ordner \u00e9"));
    const std::string work = dir / "Arbeits Ordner \u00e9";
    const LaunchResult result = launchDetached(nullptr, vyk::test::utf8(helperProgram()), "one \"two words\"", work);
    ASSERT_TRUE(result.ok) << result.error;
    const auto out = vyk::test::fromUtf8(work) / "launched.txt";
    // Waits up to 200 x 50 ms = 10 s. The helper renames its finished file to launched.txt, so
    // once the name exists the text is complete.
    for (int i = 0; i < 200 && !std::filesystem::exists(out); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(std::filesystem::exists(out));
    std::string text = vyk::test::readAll(out);
    std::erase(text, '\r');  // the helper writes text mode
    // Searches for the tail because the helper writes the full folder path first. The quotes must
    // keep "two words" together as one argument.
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
    ASSERT_TRUE(held.read([&](const char* data, std::size_t size) { read.append(data, size); }, error)) << error;
    EXPECT_EQ(read, vyk::test::readAll(helperProgram()));

    const std::wstring wide = vyk::test::fromUtf8(program).wstring();
    EXPECT_FALSE(MoveFileExW(vyk::test::fromUtf8(dir / "other.exe").c_str(), wide.c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_FALSE(DeleteFileW(wide.c_str()));
    // The writer offers every kind of sharing, so a refusal comes from the holder's own share mode
    // and not from this request.
    const HANDLE writer = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
    if (writer != INVALID_HANDLE_VALUE)
        CloseHandle(writer);

    const LaunchResult result = held.launch(nullptr, "held", dir.str());
    ASSERT_TRUE(result.ok) << result.error;
    const auto out = dir.path / "launched.txt";
    // A timeout needs no check of its own: readAll then gives an empty text and the search below
    // fails.
    for (int i = 0; i < 200 && !std::filesystem::exists(out); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_NE(vyk::test::readAll(out).find("[held]"), std::string::npos);
}
