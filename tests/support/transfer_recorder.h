#pragma once
// What a transfer worker tells, recorded as the tests look at it: the
// activity list's lines (the selected ones marked "*" where asked), and
// hooks that a test sets to act at a moment.
#include "core/activity_lines.h"
#include "core/transfer_events.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace vyk::test {

class TransferRecorder : public TransferObserver {
public:
    explicit TransferRecorder(bool markSelected = false) : mark_(markSelected ? QStringLiteral("*") : QString()) {}

    QStringList lines;     // the activity list's lines
    QStringList upToDate;  // the files whose copy was up to date
    QStringList fetched;   // the files fetched, in the order told
    QStringList notes;     // what only the log says
    std::function<void(int number, int count, const QString& name)> onStarted;
    std::function<void(const QString& reply, int seconds, bool waitBegins)> onBusy;
    std::function<void()> onLoggedIn;
    std::function<void(qint64 done, qint64 total)> onBytes;
    std::function<void(qint64 done, qint64 total, qint64 fetched)> onRunBytes;
    std::function<void(int number)> onEnded;
    std::function<void(int number, const QString& name, const FileOutcome& outcome)> onOutcome;

    void loggedIn(const QString& folder) override
    {
        lines << mark_ + activityFolderLine(folder);
        if (onLoggedIn)
            onLoggedIn();
    }
    void fileStarted(int number, int count, const QString& name) override
    {
        if (onStarted)
            onStarted(number, count, name);
    }
    void bytesReceived(qint64 done, qint64 total) override
    {
        if (onBytes)
            onBytes(done, total);
    }
    void runBytes(qint64 done, qint64 total, qint64 fetchedBytes) override
    {
        if (onRunBytes)
            onRunBytes(done, total, fetchedBytes);
    }
    void fileEnded(int number) override
    {
        if (onEnded)
            onEnded(number);
    }
    void fileOutcome(int number, int, const QString& name, const FileOutcome& outcome) override
    {
        const QStringList shown = activityFileLines(name, outcome);
        if (shown.size() == 2)
            lines << shown[0] << mark_ + shown[1];
        if (outcome.kind == FileOutcome::upToDate)
            upToDate << name;
        if (outcome.kind == FileOutcome::fetched)
            fetched << name;
        if (onOutcome)
            onOutcome(number, name, outcome);
    }
    void serverBusy(const QString& reply, int seconds, bool waitBegins) override
    {
        if (onBusy)
            onBusy(reply, seconds, waitBegins);
    }
    void note(const QString& text) override { notes << text; }

private:
    QString mark_;
};

}  // namespace vyk::test
