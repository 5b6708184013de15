// The digest a staging file gives when it is flushed: of the bytes the file
// holds, read back, not of those handed to it. Runs on Linux and under Wine.
#include "platform/files.h"
#include "platform/sha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;
using namespace vyk::platform;

namespace {

struct Folder {
    fs::path path;
    Folder()
    {
        static std::atomic_int counter{0};
        const auto tick = std::chrono::steady_clock::now().time_since_epoch().count();
        path =
            fs::temp_directory_path() / ("vykinst-staging-" + std::to_string(tick) + "-" + std::to_string(counter++));
        fs::create_directories(path);
    }
    ~Folder()
    {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    std::string operator/(const std::string& name) const { return (path / name).string(); }
};

std::string contents(const std::string& path)
{
    std::ifstream in(fs::path(path), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string digestOf(const std::string& bytes)
{
    Sha256 hash;
    hash.add(bytes.data(), bytes.size());
    return hash.hexDigest();
}

}  // namespace

TEST(StagingDigest, IsOfTheBytesTheFileHolds)
{
    Folder dir;
    // More than one read-back buffer, written in uneven pieces.
    std::string bytes(700 * 1024 + 13, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7 + i / 4096);
    StagingFile part;
    std::string error;
    ASSERT_TRUE(part.create(dir.path.string(), "vykreg.exe", error)) << error;
    for (std::size_t at = 0; at < bytes.size(); at += 100000)
        ASSERT_TRUE(part.write(bytes.data() + at, std::min<std::size_t>(100000, bytes.size() - at), error)) << error;

    std::string held = bytes;
#ifndef _WIN32
    // Somebody else changes a byte of the staging file (Windows lets nobody
    // else open it): the digest follows the file.
    held[500000] = static_cast<char>(~held[500000]);
    {
        std::fstream other(part.path(), std::ios::in | std::ios::out | std::ios::binary);
        other.seekp(500000);
        other.put(held[500000]);
    }
#endif
    Sha256 digest;
    ASSERT_TRUE(part.flush(&digest, error)) << error;
    EXPECT_EQ(digest.hexDigest(), digestOf(held));

    // Writing goes on at the end after the read-back, and the file moves as usual.
    ASSERT_TRUE(part.write("tail", 4, error)) << error;
    ASSERT_TRUE(part.commit(dir / "vykreg.exe", true, false, error)) << error;
    EXPECT_TRUE(contents(dir / "vykreg.exe") == held + "tail");

    // Flushed without a digest, then committed.
    StagingFile plain;
    ASSERT_TRUE(plain.create(dir.path.string(), "rates.txt", error));
    ASSERT_TRUE(plain.write("rates", 5, error));
    ASSERT_TRUE(plain.flush(nullptr, error)) << error;
    ASSERT_TRUE(plain.commit(dir / "rates.txt", true, false, error)) << error;
    EXPECT_EQ(contents(dir / "rates.txt"), "rates");
}

// The local copy that a run compares with its pinned digest: read whole, a
// missing one said so, and a cancel ends the read before the next piece
// (Windows also while a sync client brings an online-only copy down, which
// only Windows can show).
TEST(LocalCopy, IsReadWholeUnlessMissingOrCancelled)
{
    Folder dir;
    const std::string bytes(700 * 1024, 'v');
    std::ofstream(fs::path(dir / "vyk.exe"), std::ios::binary) << bytes;
    EXPECT_FALSE(isOnlineOnlyCopy(dir / "vyk.exe")) << "an ordinary file";

    std::string read;
    const auto sink = [&](const char* data, std::size_t size) { read.append(data, size); };
    EXPECT_EQ(readLocalCopy(dir / "vyk.exe", sink, nullptr).outcome, CopyRead::read);
    EXPECT_EQ(read, bytes);

    const CopyRead missing = readLocalCopy(dir / "gone.exe", sink, nullptr);
    EXPECT_EQ(missing.outcome, CopyRead::unreadable);
    EXPECT_FALSE(missing.error.empty());

    std::atomic_bool cancel{false};
    int pieces = 0;
    const CopyRead stopped = readLocalCopy(
        dir / "vyk.exe", [&](const char*, std::size_t) { cancel = ++pieces == 1; }, &cancel);
    EXPECT_EQ(stopped.outcome, CopyRead::cancelled);
    EXPECT_EQ(pieces, 1);
}
