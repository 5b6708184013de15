#pragma once
// What a transfer worker tells, recorded as the tests look at it: the
// activity list's lines (the selected ones marked "*" where asked), and
// hooks that a test sets to act at a moment.
#include "core/activity_lines.h"
#include "core/transfer_events.h"
#include "net/transfer_worker.h"

#include <QSignalSpy>
#include <QString>
#include <QStringList>
#include <QThread>

#include <gtest/gtest.h>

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

// Runs `worker` on a thread of its own, `events` told on that thread as it
// goes, and returns its outcome (an empty one, and a failure, when it does
// not end within a minute).
inline TransferOutcome runOnThread(TransferWorker& worker, TransferRecorder& events)
{
    QThread thread;
    worker.moveToThread(&thread);
    observe(worker, events, &worker, Qt::DirectConnection);
    QSignalSpy finished(&worker, &TransferWorker::finished);
    QObject::connect(&thread, &QThread::started, &worker, &TransferWorker::run);
    thread.start();
    EXPECT_TRUE(finished.wait(60000));
    thread.quit();
    thread.wait();
    return finished.isEmpty() ? TransferOutcome{} : finished.at(0).at(0).value<TransferOutcome>();
}

}  // namespace vyk::test
