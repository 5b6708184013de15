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

public slots:
    void run();

signals:
    void logLine(const QString& line, bool select);
    void fileStarted(int number, int count, const QString& name);
    void bytesReceived(qint64 done, qint64 total);
    void finished(const vyk::TransferOutcome& outcome);

private:
    void removeStagingLeftovers() const;
    // Applies the settings, connects, changes to "/" and sets binary transfers.
    void connectServer(class FtpSession& ftp);
    void fetchFile(FtpSession& ftp, const QString& remoteFolder, const DownloadItem& item, qint64 size,
                   TransferOutcome& outcome);

    ServerSettings settings_;
    QString target_;
    std::vector<DownloadItem> items_;
    std::atomic_bool cancel_{false};
    std::chrono::milliseconds responseTimeout_{60000};
};

} // namespace vyk

Q_DECLARE_METATYPE(vyk::TransferOutcome)
