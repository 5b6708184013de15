// A cancel ends waits at once, on every token made from the one cancelled.
#include "net/backoff.h"
#include "net/cancel_token.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace std::chrono_literals;

TEST(CancelToken, ACancelEndsAnHoursPauseOnEveryTokenMadeFromIt)
{
    vyk::CancelToken run;
    // The tokens form a chain from run over pass to connecting, so the cancel of run has to travel
    // through the middle token to end a wait on the last one.
    vyk::CancelToken pass{&run};
    vyk::CancelToken connecting{&pass};
    bool ended = false;
    std::thread waiter([&] { ended = !connecting.sleepFor(1h); });
    // Gives the thread time to enter its wait. A cancel that came first would end it as well, but
    // would not show a running wait being woken.
    std::this_thread::sleep_for(20ms);
    run.cancel();
    waiter.join();  // a wait that did not end would hold the test until its time-out
    EXPECT_TRUE(ended);
    EXPECT_TRUE(pass.cancelled());
    EXPECT_FALSE(connecting.sleepFor(1h)) << "a cancelled token does not wait";

    vyk::CancelToken late{&run};
    EXPECT_TRUE(late.cancelled()) << "made from a token already cancelled";
}

TEST(CancelToken, AWakeRunsOnceAndNotAfterItsSubscriptionEnded)
{
    vyk::CancelToken token;
    int woken = 0;
    int forgotten = 0;
    auto kept = token.onCancel([&] { ++woken; });
    {
        // The subscription lives as long as this variable, so the closing brace ends it before the
        // cancel and its wake must not run.
        auto ended = token.onCancel([&] { ++forgotten; });
    }
    token.cancel();
    token.cancel();
    EXPECT_EQ(woken, 1);
    EXPECT_EQ(forgotten, 0);
    int atOnce = 0;
    auto after = token.onCancel([&] { ++atOnce; });
    EXPECT_EQ(atOnce, 1) << "a wake on a cancelled token runs at once";
}

TEST(CancelToken, ACountDownSaysEachSecondAndEndsWithTheCancel)
{
    vyk::CancelToken token;
    std::vector<std::pair<int, bool>> said;
    EXPECT_TRUE(vyk::countDown(token, 2100ms, [&](int seconds, bool begins) { said.emplace_back(seconds, begins); }));
    // 2100 ms is rounded up to 3, and of the calls only the first carries true.
    EXPECT_EQ(said, (std::vector<std::pair<int, bool>>{{3, true}, {2, false}, {1, false}}));

    std::thread canceller([&] {
        std::this_thread::sleep_for(20ms);
        token.cancel();
    });
    EXPECT_FALSE(vyk::countDown(token, std::chrono::hours(1), [](int, bool) {}));
    canceller.join();
}
