#pragma once
// The transfer phase of an installation run: the sources of the request in
// turn (the server, then each mirror), each in a pass over its connections
// for the files that the sources before could not serve; a full source is
// waited for, a source that cannot serve is left. Runs on a worker thread,
// whose connections work on threads of their own; every event comes from
// the worker's thread, and each file's outcome comes in the list's order,
// whichever file finishes first.
#include "core/manifest.h"
#include "core/transfer_events.h"
#include "net/backoff.h"
#include "net/cancel_token.h"
#include "net/release.h"
#include "net/release_gate.h"
#include "net/source.h"
#include "net/transfer_request.h"

#include <QObject>
#include <QHash>
#include <QString>

#include <optional>
#include <vector>

namespace vyk {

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
    // The folder's drive has too little room for the files to fetch:
    // nothing was fetched (`stopped` is set, `error` says how much).
    bool noRoom = false;
};

struct TransferPass;
struct PassReport;
class RunProgress;

class TransferWorker : public QObject {
    Q_OBJECT
public:
    explicit TransferWorker(TransferRequest request);
    ~TransferWorker() override;

    // Thread-safe: aborts the transfers under way and ends every wait at
    // once; the phase ends soon after.
    void cancel() { cancel_.cancel(); }

public slots:
    void run();

signals:
    // What the transfers tell, for observers (observe() hands them on).
    void told(const vyk::TransferEvent& event);
    void finished(const vyk::TransferOutcome& outcome);

private:
    struct RunState;
    // How the sources were tried: whether any let the run in, and why the
    // last one tried could not be used.
    struct Tried {
        bool anyLoggedIn = false;
        std::optional<SourceError> refusal;
        int refusedBy = 0;  // the source of `refusal`: 0 the server
        QString noRoom;     // too little room in the folder: nothing more from any source
        QString reconnectError;
    };
    Tried trySources(RunState& run, std::vector<int>& files, TransferOutcome& outcome);
    // One source's pass over `files`; every connection has ended when it returns.
    void runPass(TransferPass& pass, RunState& run, TransferOutcome& outcome);
    // On the worker's thread: turns what the connections report into events.
    void drain(TransferPass& pass, RunState& run, TransferOutcome& outcome);
    void handle(PassReport& report, TransferPass& pass, RunProgress& progress, RunState& run, TransferOutcome& outcome);
    // The files that no connection of the pass began.
    void endNotBegun(TransferPass& pass, RunProgress& progress, RunState& run, TransferOutcome& outcome);
    // A failure that another source may not have: held for the next one.
    bool holdBack(TransferPass& pass, int index, const FileOutcome& file, RunState& run);
    // The `index`-th file's outcome is final: told at once, and kept for the list's order.
    void settle(RunState& run, int index, FileOutcome file);
    // Tells the outcomes that have come, in the list's order, and counts them in `outcome`.
    void tellInOrder(RunState& run, TransferOutcome& outcome);
    // Every source is full: waits the `attempt`-th pause of `backoff`,
    // telling the wait; false when the run is to end instead.
    bool waitForSources(Backoff& backoff, int attempt, const QString& reply);
    void finish(RunState& run, const std::vector<int>& files, const Tried& tried, TransferOutcome& outcome);
    void tell(const TransferEvent& event) { emit told(event); }

    const TransferRequest request_;
    ReleaseGate gate_;
    CancelToken cancel_;
};

}  // namespace vyk

Q_DECLARE_METATYPE(vyk::TransferOutcome)

namespace vyk {

// Hands every event of `worker` to `observer`, on the thread of `context`
// (or on the worker's, with Qt::DirectConnection); nothing once `context` is gone.
void observe(TransferWorker& worker, TransferObserver& observer, QObject* context,
             Qt::ConnectionType type = Qt::AutoConnection);

}  // namespace vyk
