#pragma once
// One pass of a run: the files that are left, fetched from one source over
// its connections, each on a thread of its own. What the connections share
// with the worker's thread lives here, under `mutex`; they report to the
// worker through `post`, and the worker turns the reports into events.
#include "core/outcomes.h"
#include "net/cancel_token.h"
#include "net/file_queue.h"
#include "net/release_gate.h"
#include "net/source.h"
#include "net/transfer_request.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

namespace vyk {

// What a connection tells the worker's thread.
struct PassReport {
    enum Kind {
        LoggedIn,
        Listed,
        Started,
        Bytes,
        Waiting,
        Ended,
        Note,
        Busy,
        ReleaseTaken
    };
    PassReport(Kind what, int at, qint64 sofar = 0, qint64 size = -1, QString words = {})
        : kind(what), index(at), bytes(sofar), total(size), text(std::move(words))
    {
    }
    Kind kind;
    int index;
    qint64 bytes;      // Bytes: the bytes that arrived so far; Busy: the seconds left
    qint64 total;      // Bytes: the size the server stated; Busy: 1 when a wait begins
    QString text;      // Waiting: the system's reason; Note, ReleaseTaken; Busy: the reply
    FileOutcome file;  // Ended: how it ended (its bytes: those that arrived so far)
};

struct TransferPass {
    // `source`: its index in the request; `files`: the list's indexes left.
    // A cancel of `runCancel` ends every transfer of the pass.
    TransferPass(const TransferRequest& request, int source, const std::vector<int>& files, CancelToken& runCancel,
                 ReleaseGate& gate);
    TransferPass(const TransferPass&) = delete;
    TransferPass& operator=(const TransferPass&) = delete;

    const TransferRequest& request;
    const int source;
    const Source& from;
    ReleaseGate& gate;
    // Only on the last source is a file's failure final; only where it is the
    // only one is a full source waited for (with several, the run waits once
    // every source is full, then asks them again).
    const bool lastSource;
    const bool waitWhenFull;

    // Every transfer under way ends (a cancel, the pass's end); connections
    // still being made are given up (every file handed out, the source
    // dropped the line, its release refused); some connection is in. None is
    // ever cancelled while `mutex` is held: waking its waiters takes it.
    CancelToken abort;
    CancelToken stopConnecting;
    CancelToken someoneIn;

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<PassReport> reports;
    FileQueue queue;
    // The sizes are known (the listing, or the signed release): written once.
    bool listed = false;
    QHash<QString, qint64> sizes;
    // The digests the files must match: the pins, known from the start, or
    // the signed release's, written with `sizes` (no file begins before them).
    QHash<QString, QByteArray> digests;
    std::optional<ReleaseRefusal> releaseRefusal;
    bool loggedIn = false;
    // Why the first connection (or the one that waited for a full source)
    // could not be made, and why any other could not (the first reason that
    // came). The pass's error when none was made.
    std::optional<SourceError> firstRefusal;
    std::optional<SourceError> otherRefusal;
    // While the source is full and no connection is in, only this one (by
    // its number) asks again; the others wait until it is in or gives up.
    int asker = -1;
    bool askerGaveUp = false;
    // The first connection could not connect: where its connect answers for
    // the source, the others give up with it.
    bool probeFailed = false;
    int working = 0;  // connections at work, or about to be
    // The source dropped a connection: no file is handed out any more, and
    // the files not yet begun fail with this.
    QString lost;
    // A connection that could not be made again after a failure of ours.
    QString reconnectError;
    // The folder has too little room for what the pass is to write: why.
    // Nothing more is fetched, from any source.
    QString noRoom;
    // The files that the pass was given, by the list's index.
    const std::vector<int> files;

    void post(PassReport report);
    // Under the lock: the sizes are known, from now on the largest file first.
    void setSizes(const QHash<QString, qint64>& known);

private:
    CancelToken::Subscription wakeOnAbort_;
    CancelToken::Subscription wakeOnStop_;
};

}  // namespace vyk
