#include "platform/files.h"
#include "platform/staging_name.h"

// What the files service does alike on every OS.

#include <algorithm>
#include <cctype>
#include <random>
#include <thread>

namespace vyk::platform {
namespace {

constexpr std::string_view kPrefix = "~$";
constexpr std::string_view kSuffix = ".tmp";
constexpr std::size_t kTagLength = 8;
constexpr std::size_t kResumableTagLength = 16;

bool isLowerHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

}  // namespace

// The sink may already have received pieces when this returns false, so what it gathered must then
// be dropped.
bool readFileSharedRead(const std::string& path, const std::function<void(const char*, std::size_t)>& sink)
{
    return readLocalCopy(path, sink, nullptr).outcome == CopyRead::read;
}

std::optional<std::string> readFileSharedRead(const std::string& path)
{
    std::string content;
    if (!readFileSharedRead(path, [&content](const char* data, std::size_t size) { content.append(data, size); }))
        return std::nullopt;
    return content;
}

bool retryWhileHeld(const std::function<Attempt(std::string& reason)>& attempt, const HeldFileWait& wait,
                    std::string& reason)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + wait.total;
    std::chrono::milliseconds pause = wait.first;
    for (;;) {
        reason.clear();
        const Attempt result = attempt(reason);
        if (result != Attempt::held)
            return result == Attempt::done;
        const Clock::time_point now = Clock::now();
        // The time is checked after the try: a total of 0 still gives one try, and `waiting` is
        // not called.
        if (now >= end || (wait.waiting && !wait.waiting(reason)))
            return false;
        // The last pause ends with the time, so the last try comes at its end
        // (not a moment before it: a sleep may wake early, as under Wine).
        const Clock::time_point wake = now + std::min<Clock::duration>(pause, end - now);
        while (Clock::now() < wake)
            std::this_thread::sleep_until(wake);
        // With the default wait the pauses are 50, 100, 200, 400 and then 500 ms each.
        pause = std::min(pause * 2, wait.longest);
    }
}

std::string resumableStagingName(const std::string& name, const std::string& digest)
{
    std::string tag = digest.substr(0, kResumableTagLength);
    for (char& c : tag)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return std::string(kPrefix) + name + "." + tag + std::string(kSuffix);
}

// Whether `fileName` is "~$<name>.<lower-case hex digits>.tmp" with
// `tagLength` digits (0: any number, up to 64); `tag` receives them.
static bool hasStagingForm(const std::string& fileName, const std::string& name, std::size_t tagLength,
                           std::string* tag)
{
    const std::size_t around = kPrefix.size() + name.size() + 1 + kSuffix.size();
    if (name.empty() || fileName.size() <= around || fileName.size() > around + 64 ||
        (tagLength > 0 && fileName.size() != around + tagLength))
        return false;
    std::string_view rest(fileName);
    if (!rest.starts_with(kPrefix) || !rest.ends_with(kSuffix))
        return false;
    rest.remove_prefix(kPrefix.size());
    rest.remove_suffix(kSuffix.size());
    if (!rest.starts_with(name) || rest[name.size()] != '.')
        return false;
    rest.remove_prefix(name.size() + 1);
    for (char c : rest)
        if (!isLowerHex(c))
            return false;
    if (tag)
        *tag = std::string(rest);
    return true;
}

bool isResumableStagingName(const std::string& fileName, const std::string& name, std::string* tag)
{
    return hasStagingForm(fileName, name, kResumableTagLength, tag);
}

std::string stagingName(const std::string& name)
{
    // One generator per thread, so concurrent calls need no lock.
    static thread_local std::mt19937 generator{std::random_device{}()};
    static constexpr char digits[] = "0123456789abcdef";
    std::string tag(kTagLength, '0');
    for (char& c : tag)
        c = digits[generator() % 16];
    return std::string(kPrefix) + name + "." + tag + std::string(kSuffix);
}

bool isStagingName(const std::string& fileName, const std::string& name)
{
    return hasStagingForm(fileName, name, kTagLength, nullptr);
}

std::optional<std::string> stagingTag(const std::string& fileName, const std::string& name)
{
    std::string tag;
    if (!hasStagingForm(fileName, name, 0, &tag))
        return std::nullopt;
    return tag;
}

bool writeWholeFile(const std::string& folder, const std::string& name, const char* data, std::size_t size,
                    std::string& error, StagingFile::Access access)
{
#ifdef _WIN32
    const std::string path = folder + "\\" + name;
#else
    const std::string path = folder + "/" + name;
#endif
    StagingFile file;
    return file.create(folder, name, error, access) && file.write(data, size, error) &&
           file.commit(path, /*replace=*/true, /*program=*/false, error);
}

}  // namespace vyk::platform
