#pragma once
// Waiting for full sources: growing pauses with jitter within a limit, and a
// pause that says how long is left, second by second, and ends at once when
// its token is cancelled.
#include "net/cancel_token.h"

#include <QtGlobal>

#include <chrono>
#include <functional>
#include <optional>
#include <random>

namespace vyk {

// How long a run waits before it asks a full server again for the
// `attempt`-th time (0: the first), with `spread` (0.5 to 1.5) drawn at random.
std::chrono::milliseconds busyPause(int attempt, double spread);

class Backoff {
public:
    // `limit`: how long all the pauses may take together (none: no limit).
    explicit Backoff(std::optional<std::chrono::milliseconds> limit,
                     std::chrono::steady_clock::time_point began = std::chrono::steady_clock::now());
    // The `attempt`-th pause, cut to what the limit leaves; none once it has passed.
    std::optional<std::chrono::milliseconds> pause(int attempt);

private:
    std::optional<std::chrono::milliseconds> limit_;
    std::chrono::steady_clock::time_point began_;
    std::mt19937 random_;
};

// Waits `wait` on `token`, telling `say` the whole seconds left when it
// begins (`begins` true) and whenever they change; false when cancelled.
bool countDown(const CancelToken& token, std::chrono::milliseconds wait,
               const std::function<void(int seconds, bool begins)>& say);

}  // namespace vyk
