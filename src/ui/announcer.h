#pragma once
// Tells a screen reader what happens in the window without moving the focus
// there: each announcement is a notification of the window's, which screen
// readers speak when it appears (Orca: an object of the notification role
// that becomes showing; Narrator and NVDA: the UI Automation notification
// that Qt raises for it). Each has a text of its own, so that a reader that
// comes to it a moment later still reads what it said. Said politely: news
// of progress comes at most every few seconds, the rest (a failure, the end)
// at once.
#include <QElapsedTimer>
#include <QString>
#include <QWidget>

#include <chrono>

namespace vyk {

class Announcer : public QWidget {
    Q_OBJECT
public:
    // A child of `window` that takes no room, no input and no focus.
    explicit Announcer(QWidget* window);

    enum class Kind {
        progress,   // said only when nothing was said for a while (see setProgressGap)
        important,  // always said, at once
    };
    void announce(const QString& text, Kind kind);
    // How long after any announcement news of progress stays unsaid (default 5 s).
    void setProgressGap(std::chrono::milliseconds gap) { progressGap_ = gap; }

private:
    QElapsedTimer sinceLast_;
    std::chrono::milliseconds progressGap_{5000};
};

}  // namespace vyk
