#pragma once
// A flag that ends waits at once: set from any thread, it wakes every pause
// that waits on it, and every token made from it (a run's cancel ends its
// passes' transfers, which end their connections' attempts to connect).
// Curl's transfers look at `flag()`; everything else waits on the token.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <initializer_list>
#include <list>
#include <mutex>

namespace vyk {

class CancelToken {
public:
    CancelToken() = default;
    // Cancelled with any of `parents` (at once where one already is).
    CancelToken(std::initializer_list<CancelToken*> parents);
    ~CancelToken();
    CancelToken(const CancelToken&) = delete;
    CancelToken& operator=(const CancelToken&) = delete;

    void cancel();
    bool cancelled() const { return flag_.load(); }
    // For code that can only look at a flag (curl's progress callback).
    const std::atomic_bool* flag() const { return &flag_; }

    // Waits `pause`, less once cancelled; false when it was.
    bool sleepFor(std::chrono::steady_clock::duration pause) const;

    // `wake` runs once when the token is cancelled (at once where it is
    // already), on the cancelling thread, until the subscription ends. It
    // must not take a lock that a thread may hold while it cancels.
    class Subscription {
    public:
        Subscription() = default;
        Subscription(Subscription&& other) noexcept;
        Subscription& operator=(Subscription&& other) noexcept;
        ~Subscription();

    private:
        friend class CancelToken;
        Subscription(CancelToken* token, std::list<std::function<void()>>::iterator at) : token_(token), at_(at) {}
        void end();
        CancelToken* token_ = nullptr;
        std::list<std::function<void()>>::iterator at_;
    };
    [[nodiscard]] Subscription onCancel(std::function<void()> wake);

private:
    std::atomic_bool flag_{false};
    mutable std::mutex mutex_;
    mutable std::condition_variable woken_;
    std::list<std::function<void()>> wakes_;
    std::list<Subscription> parents_;
};

}  // namespace vyk
