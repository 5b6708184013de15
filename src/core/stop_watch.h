#pragma once
// Watches a flag that a signal handler sets (Ctrl-C, SIGTERM, the console
// or the session closing) from the event loop of the thread it lives on:
// once the flag is set, `stopped` is called at every look until it says it
// has acted on it.
#include <QObject>
#include <QTimer>

#include <atomic>
#include <functional>

namespace vyk {

class StopWatch : public QObject {
public:
    StopWatch(const std::atomic_bool& flag, std::function<bool()> stopped, QObject* parent = nullptr)
        : QObject(parent), timer_(this)
    {
        QObject::connect(&timer_, &QTimer::timeout, this, [this, &flag, stopped = std::move(stopped)] {
            if (flag && stopped())
                timer_.stop();
        });
        timer_.start(kLook);
    }

    // How often the flag is looked at: a stop is acted on well within a second.
    static constexpr int kLook = 50;

private:
    QTimer timer_;
};

}  // namespace vyk
