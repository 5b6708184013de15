#pragma once
// What the transfers of a run tell as they go, to whoever shows or records
// them: the run's log, the window's progress line and activity list, the
// command line's printer. Each observer says it in its own words. A file's
// outcome comes in the download list's order, whichever file ends first.
#include "core/outcomes.h"

#include <QMetaType>
#include <QString>

#include <functional>

namespace vyk {

class TransferObserver {
public:
    virtual ~TransferObserver() = default;
    // A connection logged in: the files follow, into `folder`.
    virtual void loggedIn(const QString& folder) { (void)folder; }
    // A source let the run in ("ftp://files.example.com:21"): the files come from it.
    virtual void sourceTaken(const QString& source) { (void)source; }
    // The signed release that the run takes ("Release 2027.10, signed by
    // key 3F2A…, expires …"), before any file.
    virtual void releaseTaken(const QString& description) { (void)description; }
    // The `number`-th file of `count` begins to arrive.
    virtual void fileStarted(int number, int count, const QString& name) { (void)number, (void)count, (void)name; }
    // Another program holds the file (or its staging file) for now: the run
    // waits for it, for the system's `reason`.
    virtual void fileWaiting(const QString& name, const QString& reason) { (void)name, (void)reason; }
    // The bytes of the files under way, and their sizes (-1: some not known).
    virtual void bytesReceived(qint64 done, qint64 total) { (void)done, (void)total; }
    // The whole run, where every file's size is known: bytes done of all
    // files (a file up to date, kept or failed counts as done) and, of those,
    // the bytes that came over the network.
    virtual void runBytes(qint64 done, qint64 total, qint64 fetched) { (void)done, (void)total, (void)fetched; }
    // The `number`-th file's transfer is over, done or failed (its outcome may follow later).
    virtual void fileEnded(int number) { (void)number; }
    // How the `number`-th file of `count` ended, told as soon as that is
    // final (no later source tries it), whichever file ends first.
    virtual void fileDone(int number, int count, const QString& name, const FileOutcome& outcome)
    {
        (void)number, (void)count, (void)name, (void)outcome;
    }
    // How the `number`-th file of `count` ended, in the list's order.
    virtual void fileOutcome(int number, int count, const QString& name, const FileOutcome& outcome)
    {
        (void)number, (void)count, (void)name, (void)outcome;
    }
    // The server is full (`reply`, its refusal): it is asked again in
    // `seconds`. `waitBegins` when a wait begins; a countdown every second.
    virtual void serverBusy(const QString& reply, int seconds, bool waitBegins)
    {
        (void)reply, (void)seconds, (void)waitBegins;
    }
    // The run leaves the source `source` for `why` and goes on with `next`
    // (empty: no source is left).
    virtual void sourceLeft(const QString& source, const QString& why, const QString& next)
    {
        (void)source, (void)why, (void)next;
    }
    // Something for the run's log that the activity list does not show: a
    // connection not made, dropped or made again, a file that went on from
    // its staged bytes, what the signed release says.
    virtual void note(const QString& text) { (void)text; }
};

// One thing that the transfers tell, handed to an observer.
using TransferEvent = std::function<void(TransferObserver&)>;

}  // namespace vyk

Q_DECLARE_METATYPE(vyk::TransferEvent)
