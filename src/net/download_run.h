#pragma once
// The transfer phase of an installation run: connect, change to "/", binary,
// the download list file by file, disconnect. Runs on a worker thread and
// reports to the window through signals, in order.
#include "net/server_settings.h"

#include <QObject>
#include <QHash>
#include <QString>

#include <atomic>
#include <chrono>
#include <vector>

namespace vyk {

struct DownloadItem {
    QString name;
    bool replace;  // replaced when present; its failure fails the run
};

// The 17 files of a run, in the order they are fetched.
const std::vector<DownloadItem>& downloadList();

struct TransferOutcome {
    bool ok = true;          // no file with the replace flag failed
    bool stopped = false;    // an error outside the files ended the phase
    QString error;           // the message of the error that stopped it
    // Files fetched in this run whose digest matched, with that digest.
    QHash<QString, QByteArray> verified;
};

class TransferWorker : public QObject {
    Q_OBJECT
public:
    TransferWorker(ServerSettings settings, QString targetFolder, std::vector<DownloadItem> items = downloadList());

    // Thread-safe: aborts the transfer under way; the phase ends soon after.
    void cancel() { cancel_ = true; }
    void setResponseTimeout(std::chrono::milliseconds timeout) { responseTimeout_ = timeout; }
    // How long a file held by another program is waited for (default 10 s).
    void setHeldFileWait(std::chrono::milliseconds total) { heldFileWait_ = total; }

public slots:
    void run();

signals:
    void logLine(const QString& line, bool select);
    void fileStarted(int number, int count, const QString& name);
    // The file's local copy already has its pinned digest: it is not fetched.
    void fileUpToDate(int number, int count, const QString& name);
    void bytesReceived(qint64 done, qint64 total);
    // Another program holds the file (or its staging file) for now: the run
    // waits for it, for the system's `reason`.
    void fileWaiting(const QString& name, const QString& reason);
    // The whole run, when the listing gave every file's size: bytes done of
    // all files (a file up to date, kept or failed counts as done) and, of
    // those, the bytes that came over the network.
    void runBytes(qint64 done, qint64 total, qint64 fetched);
    // A file failed with `message`; its two log lines follow.
    void fileFailed(const QString& name, const QString& message);
    void finished(const vyk::TransferOutcome& outcome);

private:
    void removeStagingLeftovers() const;
    // Applies the settings, connects, changes to "/" and sets binary transfers.
    void connectServer(class FtpSession& ftp);
    void reconnectAfterLocalFailure(FtpSession& ftp);
    void fetchFile(FtpSession& ftp, const QString& remoteFolder, const DownloadItem& item, qint64 size,
                   TransferOutcome& outcome, int number, int count);
    // Whether the local copy of a pinned file is already what was published.
    bool upToDate(const DownloadItem& item, qint64 size, const QByteArray& digest) const;

    ServerSettings settings_;
    QString target_;
    std::vector<DownloadItem> items_;
    std::atomic_bool cancel_{false};
    std::chrono::milliseconds responseTimeout_{60000};
    std::chrono::milliseconds heldFileWait_{10000};
    // The whole run's bytes (runTotal_ -1: some size unknown).
    qint64 runTotal_ = -1;
    qint64 runDone_ = 0;
    qint64 runFetched_ = 0;
    // Why the connection could not be made again after a failure of ours;
    // every later file fails with it.
    QString reconnectError_;
};

} // namespace vyk

Q_DECLARE_METATYPE(vyk::TransferOutcome)
