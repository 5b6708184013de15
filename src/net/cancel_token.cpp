#include "net/cancel_token.h"

namespace vyk {

CancelToken::CancelToken(std::initializer_list<CancelToken*> parents)
{
    for (CancelToken* parent : parents)
        parents_.push_back(parent->onCancel([this] { cancel(); }));
}

CancelToken::~CancelToken()
{
    // The parents forget this token before anything of it goes.
    parents_.clear();
}

void CancelToken::cancel()
{
    // The wakes run under the lock: a subscription that ends meanwhile
    // waits for them, so none runs on what has gone.
    const std::lock_guard lock(mutex_);
    if (flag_.exchange(true))
        return;
    woken_.notify_all();
    for (const auto& wake : wakes_)
        wake();
}

bool CancelToken::sleepFor(std::chrono::steady_clock::duration pause) const
{
    std::unique_lock lock(mutex_);
    return !woken_.wait_for(lock, pause, [this] { return flag_.load(); });
}

CancelToken::Subscription CancelToken::onCancel(std::function<void()> wake)
{
    std::unique_lock lock(mutex_);
    if (flag_) {
        lock.unlock();
        wake();
        return {};
    }
    wakes_.push_back(std::move(wake));
    return Subscription(this, std::prev(wakes_.end()));
}

CancelToken::Subscription::Subscription(Subscription&& other) noexcept : token_(other.token_), at_(other.at_)
{
    other.token_ = nullptr;
}

CancelToken::Subscription& CancelToken::Subscription::operator=(Subscription&& other) noexcept
{
    if (this != &other) {
        end();
        token_ = other.token_;
        at_ = other.at_;
        other.token_ = nullptr;
    }
    return *this;
}

CancelToken::Subscription::~Subscription()
{
    end();
}

void CancelToken::Subscription::end()
{
    if (!token_)
        return;
    const std::lock_guard lock(token_->mutex_);
    token_->wakes_.erase(at_);
    token_ = nullptr;
}

}  // namespace vyk
