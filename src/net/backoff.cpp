#include "net/backoff.h"

#include <algorithm>

namespace vyk {

std::chrono::milliseconds busyPause(int attempt, double spread)
{
    // Doubling from the first to the longest: a slot that frees up in a
    // crowd is taken again within a fraction of a second, since many ask,
    // each every few seconds; each pause spread at random so that the
    // crowd does not come back in step.
    constexpr std::chrono::milliseconds kBusyFirstPause{250};
    constexpr std::chrono::milliseconds kBusyLongestPause{4000};
    auto pause = kBusyFirstPause;
    for (int i = 0; i < attempt && pause < kBusyLongestPause; ++i)
        pause = std::min(pause * 2, kBusyLongestPause);
    const double factor = std::clamp(spread, 0.5, 1.5);
    return std::chrono::milliseconds(static_cast<qint64>(double(pause.count()) * factor));
}

Backoff::Backoff(std::optional<std::chrono::milliseconds> limit, std::chrono::steady_clock::time_point began)
    : limit_(limit), began_(began), random_(std::random_device{}())
{
}

std::optional<std::chrono::milliseconds> Backoff::pause(int attempt)
{
    using namespace std::chrono;
    std::uniform_real_distribution<double> spread(0.5, 1.5);
    auto wait = busyPause(attempt, spread(random_));
    if (limit_) {
        const auto left = *limit_ - duration_cast<milliseconds>(steady_clock::now() - began_);
        if (left <= milliseconds(0))
            return std::nullopt;
        wait = std::min(wait, left);
    }
    return wait;
}

bool countDown(const CancelToken& token, std::chrono::milliseconds wait,
               const std::function<void(int seconds, bool begins)>& say)
{
    using namespace std::chrono;
    const auto until = steady_clock::now() + wait;
    const auto secondsLeft = [&] {
        return int((duration_cast<milliseconds>(until - steady_clock::now()).count() + 999) / 1000);
    };
    int said = secondsLeft();
    say(said, true);
    for (;;) {
        const auto left = until - steady_clock::now();
        if (left <= steady_clock::duration::zero())
            return !token.cancelled();
        // Until the next whole second, when the count changes.
        const auto toNext = left - duration_cast<steady_clock::duration>(seconds(said - 1));
        // At least a millisecond, at most what is left (which may be less).
        const steady_clock::duration step =
            std::min<steady_clock::duration>(std::max<steady_clock::duration>(toNext, milliseconds(1)), left);
        if (!token.sleepFor(step))
            return false;
        if (const int now = secondsLeft(); now != said && now > 0) {
            said = now;
            say(now, false);
        }
    }
}

}  // namespace vyk
