#pragma once
// The transfer phase of an installation run: connect to the source, take
// the files' sizes (the listing, or the signed release), then the download
// list over up to `connections` connections at once, the largest file
// first; a line that breaks costs only what was lost. Runs on a worker
// thread, whose connections work on threads of their own; every event
// comes from the worker's thread, and each file's outcome comes in the
// list's order, whichever file finishes first.
#include "core/manifest.h"
#include "core/transfer_events.h"
#include "net/chunk_writer.h"
#include "net/release.h"
#include "net/server_settings.h"
#include "net/source.h"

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

// How long a run waits before it asks a full server again for the
// `attempt`-th time (0: the first), with `spread` (0.5 to 1.5) drawn at random.
std::chrono::milliseconds busyPause(int attempt, double spread);

struct TransferOutcome {
    bool ok = true;        // no file with the replace flag failed
    bool stopped = false;  // an error outside the files ended the phase
    QString error;         // the message of the error that stopped it
    // Why no connection could be made, when that stopped it.
    ConnectFailure failure = ConnectFailure::none;
    // Files fetched in this run, or up to date, whose digest matched, with that digest.
    QHash<QString, QByteArray> verified;
    // Every file's outcome, in the download list's order (none when no
    // connection was made or the release was refused).
    std::vector<FileOutcome> files;
    // With the distributor's key: the release that the run took, or why the
    // server's was refused (then nothing was fetched and `stopped` is set).
    std::optional<AcceptedRelease> release;
    std::optional<ReleaseRefusal> releaseRefusal;
};

class TransferWorker : public QObject {
    Q_OBJECT
public:
    TransferWorker(ServerSettings settings, QString targetFolder, Manifest manifest = Manifest::product());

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
    // Only this source (0 the server, then the mirrors), none after it: for
    // the distributor's check of each source.
    void setOnlySource(int source) { onlySource_ = source; }
    // The run's one time, for every check of a release (default: when the
    // worker was made).
    void setRunTime(const QDateTime& now) { now_ = now; }

public slots:
    void run();

signals:
    // What the transfers tell, for observers (observe() hands them on).
    void told(const vyk::TransferEvent& event);
    void finished(const vyk::TransferOutcome& outcome);

private:
    struct RunState;
    struct Shared;
    struct Report;
    void removeStagingLeftovers() const;
    // Removes the bytes that a run staged for `name` under another digest
    // than `digest` (under any, where it is empty).
    void removeStaleStaging(const QString& name, const QByteArray& digest) const;
    std::unique_ptr<SourceConnection> newConnection(int source);
    // Tells the outcomes that have come, in the list's order, and counts them in `outcome`.
    void tellInOrder(RunState& run, TransferOutcome& outcome);
    // Every source is full: waits the `attempt`-th pause (within the busy
    // wait's limit since `began`), telling the wait; false when the run is
    // to end instead (cancelled, or past the limit).
    bool waitForSources(int attempt, const QString& reply, std::chrono::steady_clock::time_point began);
    // Connects, lists and fetches; every connection has ended when it returns.
    void fetchAll(Shared& shared, TransferOutcome& outcome);
    // Connects (again).
    void connectServer(SourceConnection& ftp);
    // connectServer, tried again after short pauses (a few seconds in all)
    // while `giveUp` is not set; throws the last refusal.
    void connectPersistently(SourceConnection& ftp, const std::atomic_bool& giveUp);
    // A connection's first connect, made at once by every connection. While
    // the server is full and none is in, one of them asks again (the others
    // wait for it and try once more when it is in); throws the refusal that
    // ends it.
    void connectFirst(SourceConnection& ftp, int connection, Shared& shared);
    // The server is full (`refusal`): asks again after growing pauses with
    // jitter, until it is let in (true), `enough` says another connection
    // got in (false), or it fails: a refusal other than a full server, the
    // limit passed, `giveUp` set (throws the last refusal).
    bool waitForRoom(SourceConnection& ftp, Shared& shared, SourceError refusal, const std::atomic_bool& giveUp,
                     const std::function<bool()>& enough);
    // After a failure of ours took the connection along, tried a few times
    // within a few seconds; false (and the reason kept for the files no
    // connection takes) when it cannot be made.
    bool connectAgain(SourceConnection& ftp, Shared& shared);
    // One connection's work: files from the list until none is left.
    // `connection`: its number, 0 for the first.
    void fetchFiles(SourceConnection& ftp, int connection, Shared& shared);
    Report fetchFile(SourceConnection& source, int index, Shared& shared, ChunkWriter::Pool& buffers);
    // On the worker's thread: turns what the connections report into signals.
    void report(Shared& shared, TransferOutcome& outcome);
    // What the local copy of a pinned file is: already what was published,
    // changed (or absent), or an online-only copy of a sync client that
    // cannot bring it down now (`why`: the message for that file).
    enum class LocalCopy {
        changed,
        upToDate,
        unavailable
    };
    LocalCopy localCopy(int index, qint64 size, const QByteArray& digest, Shared& shared, QString& why);
    // With the distributor's key, before any file: the server's release,
    // checked against the key, the run's time and the folder's release.
    void checkServerRelease(SourceConnection& ftp, Shared& shared);
    // Once every file is in place and verified: the release that named
    // them goes into the folder too, whole, for the next run's check.
    void placeRelease(const AcceptedRelease& release);

    const ManifestEntry& item(int index) const { return manifest_.at(index); }

    ServerSettings settings_;
    QString target_;
    Manifest manifest_;
    // The server, then the mirrors: made when the run begins, with the
    // settings and the reply time-out.
    std::vector<std::unique_ptr<Source>> sources_;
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
    int onlySource_ = -1;
    QDateTime now_ = QDateTime::currentDateTimeUtc();
};

}  // namespace vyk

Q_DECLARE_METATYPE(vyk::TransferOutcome)

namespace vyk {

// Hands every event of `worker` to `observer`, on the thread of `context`
// (or on the worker's, with Qt::DirectConnection); nothing once `context` is gone.
void observe(TransferWorker& worker, TransferObserver& observer, QObject* context,
             Qt::ConnectionType type = Qt::AutoConnection);

}  // namespace vyk
