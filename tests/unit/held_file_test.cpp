// Waiting out a file that another program holds for a moment: the same loop
// serves every system; run on Linux and under Wine.
#include "platform/files.h"

#include "row_name.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using vyk::platform::Attempt;
using vyk::platform::HeldFileWait;
using vyk::platform::retryWhileHeld;

struct HeldRow {
    const char* name;
    std::vector<Attempt> attempts;  // what each try comes to; the last one repeats
    int givesUpAfter;               // the waiting observer says stop on this call (0: never)
    bool done;
    int tries;  // how many tries were made (-1: more than one, as many as the time allows)
    int waits;  // how often the observer was told (-1: like tries)
};

namespace {

class HeldFile : public testing::TestWithParam<HeldRow> {};

TEST_P(HeldFile, TriesUntilDoneFailedOrOutOfTime)
{
    const HeldRow& row = GetParam();
    HeldFileWait wait;
    wait.first = std::chrono::milliseconds(1);
    wait.longest = std::chrono::milliseconds(4);
    wait.total = std::chrono::milliseconds(60);
    int tries = 0;
    std::vector<std::string> told;
    wait.waiting = [&](const std::string& reason) {
        told.push_back(reason);
        return row.givesUpAfter == 0 || static_cast<int>(told.size()) < row.givesUpAfter;
    };
    std::string reason;
    const bool done = retryWhileHeld(
        [&](std::string& why) {
            const Attempt result = row.attempts[std::min<std::size_t>(tries, row.attempts.size() - 1)];
            ++tries;
            why = "try " + std::to_string(tries);
            return result;
        },
        wait, reason);

    EXPECT_EQ(done, row.done);
    if (row.tries >= 0)
        EXPECT_EQ(tries, row.tries);
    else
        EXPECT_GT(tries, 3) << "pauses of 1 to 4 ms within 60 ms";
    EXPECT_EQ(static_cast<int>(told.size()), row.waits >= 0 ? row.waits : tries - 1);
    // The observer hears the reason of the try before each pause, in order.
    for (std::size_t i = 0; i < told.size(); ++i)
        EXPECT_EQ(told[i], "try " + std::to_string(i + 1));
    // What the caller reports is the last try's own reason.
    EXPECT_EQ(reason, "try " + std::to_string(tries));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, HeldFile,
    testing::Values(HeldRow{"DoneAtOnce", {Attempt::done}, 0, true, 1, 0},
                    HeldRow{"FailedForGoodIsNotRetried", {Attempt::failed}, 0, false, 1, 0},
                    HeldRow{"HeldForAMomentThenDone", {Attempt::held, Attempt::held, Attempt::done}, 0, true, 3, 2},
                    HeldRow{"HeldThenFailedStopsThere", {Attempt::held, Attempt::failed}, 0, false, 2, 1},
                    HeldRow{"HeldPastTheTimeFails", {Attempt::held}, 0, false, -1, -1},
                    HeldRow{"ACancelledRunStopsWaiting", {Attempt::held}, 2, false, 2, 2}),
    vyk::test::RowName());

TEST(HeldFilePauses, DoubleUpToTheLongestAndEndWithTheTime)
{
    HeldFileWait wait;
    wait.first = std::chrono::milliseconds(20);
    wait.longest = std::chrono::milliseconds(80);
    wait.total = std::chrono::milliseconds(300);
    using Clock = std::chrono::steady_clock;
    std::vector<Clock::time_point> at;
    std::string reason;
    const Clock::time_point start = Clock::now();
    EXPECT_FALSE(retryWhileHeld(
        [&](std::string&) {
            at.push_back(Clock::now());
            return Attempt::held;
        },
        wait, reason));
    // 20, 40, 80, 80, then what is left of the 300 ms: the last try comes at the end.
    ASSERT_GE(at.size(), 5u);
    const auto gap = [&](std::size_t i) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(at[i] - at[i - 1]).count();
    };
    EXPECT_GE(gap(1), 20);
    EXPECT_GE(gap(2), 40);
    EXPECT_GE(gap(3), 80);
    EXPECT_GE(gap(4), 80);
    EXPECT_GE(at.back() - start, wait.total);
}

}  // namespace
