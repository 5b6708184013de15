#pragma once
// The transfer phase of an installation run: connect, change to "/", binary,
// list the sizes, then the download list over up to `connections` FTP
// connections at once, files handed out in the list's order; disconnect.
// Runs on a worker thread, whose connections work on threads of their own;
// every signal comes from the worker's thread, and what a file logs comes in
// the list's order, whichever file finishes first.
#include "net/ftp_session.h"
#include "net/release.h"
#include "net/server_settings.h"

#include <QDateTime>
#include <QObject>
#include <QHash>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vyk {

struct DownloadItem {
    QString name;
    bool replace;  // replaced when present; its failure fails the run
};

// The program that the run starts, and the HTML editor's setup that it offers.
inline const QString kMainProgram = QStringLiteral("vyk.exe");
inline const QString kEditorSetup = QStringLiteral("webedit-1.0-win32-installer-de.exe");
// The product's sessions file in the folder: a line per open session.
inline const QString kSessionsFile = QStringLiteral("vyk1ul.txt");

// The 17 files of a run, in the order they are fetched.
const std::vector<DownloadItem>& downloadList();
// The names of that list, in its order.
QStringList downloadNames();
// The position of `name` in that list, or -1.
int downloadIndex(const QString& name);
// Whether a file's failure `message` only says that its copy in the folder
// holds the user's own data (a file without the replace flag, present): it
// was kept, as it always is. Any other failure of such a file leaves it
// missing.
bool keptOwnData(const QString& name, const QString& message);
// The program files (.exe, .dll) of the list that vyk.exe loads or starts,
// itself and the editor's setup aside, that are not in `verified`: while one
// is not verified, vyk.exe is not started either.
QStringList unverifiedCompanions(const QHash<QString, QByteArray>& verified);

// How long a run waits before it asks a full server again for the
// `attempt`-th time (0: the first), with `spread` (0.5 to 1.5) drawn at random.
std::chrono::milliseconds busyPause(int attempt, double spread);

struct TransferOutcome {
    bool ok = true;          // no file with the replace flag failed
    bool stopped = false;    // an error outside the files ended the phase
    QString error;           // the message of the error that stopped it
    // Why no connection could be made, when that stopped it.
    ConnectFailure failure = ConnectFailure::none;
    // Files fetched in this run whose digest matched, with that digest.
    QHash<QString, QByteArray> verified;
    // With the distributor's key: the release that the run took, or why the
    // server's was refused (then nothing was fetched and `stopped` is set).
    std::optional<AcceptedRelease> release;
    std::optional<ReleaseRefusal> releaseRefusal;
};

class TransferWorker : public QObject {
    Q_OBJECT
public:
    TransferWorker(ServerSettings settings, QString targetFolder, std::vector<DownloadItem> items = downloadList());

    // Thread-safe: aborts the transfers under way; the phase ends soon after.
    void cancel()
    {
        cancel_ = true;
        abort_ = true;
        stopConnecting_ = true;
    }
    void setResponseTimeout(std::chrono::milliseconds timeout) { responseTimeout_ = timeout; }
    // How long a file held by another program is waited for (default 10 s).
    void setHeldFileWait(std::chrono::milliseconds total) { heldFileWait_ = total; }
    // How long a full server is waited for before the run gives up (by
    // default for as long as the run lasts: until it is cancelled).
    void setBusyWaitLimit(std::chrono::milliseconds limit) { busyLimit_ = limit; }
    // The run's one time, for every check of a release (default: when the
    // worker was made).
    void setRunTime(const QDateTime& now) { now_ = now; }

public slots:
    void run();

signals:
    void logLine(const QString& line, bool select);
    void fileStarted(int number, int count, const QString& name);
    // The file's local copy already has its pinned digest: it is not fetched.
    // In the list's order, with fileFailed and fileFetched.
    void fileUpToDate(int number, int count, const QString& name);
    // The bytes of the files under way, and their sizes (-1: some not known).
    void bytesReceived(qint64 done, qint64 total);
    // The file's transfer is over, done or failed (its lines may follow later).
    void fileEnded(int number);
    // Another program holds the file (or its staging file) for now: the run
    // waits for it, for the system's `reason`.
    void fileWaiting(const QString& name, const QString& reason);
    // The whole run, when the listing gave every file's size: bytes done of
    // all files (a file up to date, kept or failed counts as done) and, of
    // those, the bytes that came over the network.
    void runBytes(qint64 done, qint64 total, qint64 fetched);
    // A file failed with `message`; its two log lines follow.
    void fileFailed(const QString& name, const QString& message);
    // A file arrived and was put in place: its bytes, the time its transfer
    // took and whether it matched a pinned digest. In the list's order, with
    // fileFailed.
    void fileFetched(const QString& name, qint64 bytes, qint64 milliseconds, bool verified);
    // Something about the connections that the activity list does not show
    // (one not made, one dropped, one made again), for the run's log.
    void connectionNote(const QString& text);
    // The server is full (`reply`, its refusal): it is asked again in
    // `seconds`. Said when each wait begins; busyCountdown follows every second.
    void serverBusy(const QString& reply, int seconds);
    void busyCountdown(int seconds);
    // A connection logged in: the run's files follow.
    void loggedIn();
    // The signed release that the run takes ("Release 2027.10, signed by
    // key 3F2A…, expires …"), before any file.
    void releaseTaken(const QString& description);
    // What the run's log says besides of the signed release: the folder's
    // own, its trusted comment, the copy placed in the folder.
    void releaseNote(const QString& text);
    void finished(const vyk::TransferOutcome& outcome);

private:
    struct Shared;
    struct Report;
    void removeStagingLeftovers() const;
    // Removes the bytes that a run staged for `name` under another digest
    // than `digest` (under any, where it is empty).
    void removeStaleStaging(const QString& name, const QByteArray& digest) const;
    std::unique_ptr<FtpSession> newSession(Shared& shared);
    // Connects, lists and fetches; every connection has ended when it returns.
    void fetchAll(Shared& shared, TransferOutcome& outcome);
    // Applies the settings, connects, changes to "/" and sets binary transfers.
    void connectServer(FtpSession& ftp);
    // connectServer, tried again after short pauses (a few seconds in all)
    // while `giveUp` is not set; throws the last refusal.
    void connectPersistently(FtpSession& ftp, const std::atomic_bool& giveUp);
    // A connection's first connect, made at once by every connection. While
    // the server is full and none is in, one of them asks again (the others
    // wait for it and try once more when it is in); throws the refusal that
    // ends it.
    void connectFirst(FtpSession& ftp, int connection, Shared& shared);
    // The server is full (`refusal`): asks again after growing pauses with
    // jitter, until it is let in (true), `enough` says another connection
    // got in (false), or it fails: a refusal other than a full server, the
    // limit passed, `giveUp` set (throws the last refusal).
    bool waitForRoom(FtpSession& ftp, Shared& shared, FtpError refusal, const std::atomic_bool& giveUp,
                     const std::function<bool()>& enough);
    // After a failure of ours took the connection along, tried a few times
    // within a few seconds; false (and the reason kept for the files no
    // connection takes) when it cannot be made.
    bool connectAgain(FtpSession& ftp, Shared& shared);
    // One connection's work: files from the list until none is left.
    // `connection`: its number, 0 for the first.
    void fetchFiles(FtpSession& ftp, int connection, Shared& shared);
    Report fetchFile(FtpSession& ftp, int index, Shared& shared);
    // On the worker's thread: turns what the connections report into signals.
    void report(Shared& shared, TransferOutcome& outcome);
    // What the local copy of a pinned file is: already what was published,
    // changed (or absent), or an online-only copy of a sync client that
    // cannot bring it down now (`why`: the message for that file).
    enum class LocalCopy { changed, upToDate, unavailable };
    LocalCopy localCopy(int index, qint64 size, const QByteArray& digest, Shared& shared, QString& why);
    // With the distributor's key, before any file: the server's release,
    // checked against the key, the run's time and the folder's release.
    void checkServerRelease(FtpSession& ftp, Shared& shared);
    // Once every file is in place and verified: the release that named
    // them goes into the folder too, whole, for the next run's check.
    void placeRelease(const AcceptedRelease& release);

    ServerSettings settings_;
    QString target_;
    std::vector<DownloadItem> items_;
    std::atomic_bool cancel_{false};
    // Set by a cancel, and when the phase ends: every transfer under way
    // ends. (A connection that the server dropped hands out no more files,
    // but lets the transfers under way on the others finish.)
    std::atomic_bool abort_{false};
    // Set as well once every file is handed out: a connection that is still
    // being made (a server slow to greet it) is given up.
    std::atomic_bool stopConnecting_{false};
    std::chrono::milliseconds responseTimeout_{60000};
    std::chrono::milliseconds heldFileWait_{10000};
    std::optional<std::chrono::milliseconds> busyLimit_;
    QDateTime now_ = QDateTime::currentDateTimeUtc();
};

} // namespace vyk

Q_DECLARE_METATYPE(vyk::TransferOutcome)
