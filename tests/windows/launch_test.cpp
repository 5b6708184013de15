#include "platform/launch.h"

#include "win_helpers.h"

#include <gtest/gtest.h>

#include <thread>

using namespace vyk::platform;
using vyk::test::TempFolder;

namespace {

std::filesystem::path helperProgram()
{
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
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
    for (int i = 0; i < 200 && !std::filesystem::exists(out); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(std::filesystem::exists(out));
    std::string text = vyk::test::readAll(out);
    std::erase(text, '\r');  // the helper writes text mode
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
