#pragma once
// A source of the product's files, as the transfer worker sees it: a
// connection that logs in, lists the files' sizes where it can, fetches a
// small file into memory and a file's bytes into an incoming file from its
// offset. What every fetch then needs (staging, going on from staged bytes,
// the size and digest check, taking the file's place) is the engine's
// (`fetchFile`), the same for every protocol. Every failure throws
// SourceError with the server's reply or the system's message and says what
// kind it is; the password never appears in one.
#include "core/outcomes.h"
#include "core/error.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace vyk {

class IncomingFile;

class SourceError : public VykError {
public:
    explicit SourceError(const QString& message, ConnectFailure connect = ConnectFailure::none,
                         FetchFailure fetch = FetchFailure::none)
        : VykError(message), connect_(connect), fetch_(fetch)
    {
    }
    ConnectFailure connectFailure() const { return connect_; }
    FetchFailure fetchFailure() const { return fetch_; }
    // Nothing came for the reply time-out (not a reset or a close).
    bool stalled() const { return stalled_; }
    SourceError& markStalled()
    {
        stalled_ = true;
        return *this;
    }

private:
    ConnectFailure connect_;
    FetchFailure fetch_;
    bool stalled_ = false;
};

class SourceConnection {
public:
    // Progress of one file: bytes so far and the file's size (-1 unknown).
    using Progress = std::function<void(qint64 done, qint64 total)>;
    // How one try at a file's bytes ended, when it did not throw.
    struct Received {
        bool offsetRefused = false;  // the source cannot go on from the offset: nothing was taken
        QString refusal;             // offsetRefused: the source's words for it
        qint64 statedSize = -1;      // the size the source stated for it, -1: none
    };

    virtual ~SourceConnection() = default;

    // Set from another thread to abort what is under way.
    virtual void setCancelFlag(const std::atomic_bool* cancel) = 0;
    // Connects and logs in; a failure's SourceError says its ConnectFailure.
    virtual void connect() = 0;
    virtual bool connected() const = 0;
    // Says goodbye and closes the connection; nothing when it is not open.
    virtual void disconnect() = 0;

    // The size of every file from one listing; nothing where there is none
    // to be had (then each file's size comes with it, or from sizeOf).
    virtual std::optional<QHash<QString, qint64>> listSizes() = 0;
    // A small file (at most `limit` bytes) into memory.
    virtual QByteArray fetchSmall(const QString& name, qsizetype limit) = 0;
    // One try at the bytes of `name` into `file`, from file.offset() on:
    // at most `expectedSize` bytes where known (-1), else the size the source
    // states. Throws SourceError; a try that broke off once its bytes had
    // begun says FetchFailure::broken. What came stays in `file`: what to
    // keep of it is fetchFile's to decide, never the source's.
    virtual Received receive(const QString& name, IncomingFile& file, qint64 expectedSize,
                             const Progress& progress) = 0;
    // The size of `name` as the source tells it now, -1 when it does not.
    virtual qint64 sizeOf(const QString& name) = 0;
    // The least a transfer must bring a second from now on; below it, the
    // transfer ends with FetchFailure::slow (0: only a stall ends it).
    virtual void setMinimumRate(qint64 bytesPerSecond) { (void)bytesPerSecond; }
    // Ready to fetch from a source that answered another connection of the
    // run just now: no probe of its own (by default, it connects).
    virtual void join() { connect(); }

    // Whether the last request ended for a reason of ours that cost the
    // connection: connecting again is then sound.
    virtual bool lostByLocalFailure() const = 0;
    // Whether the last file arrived whole but the source's final word on
    // it did not come.
    virtual bool finalReplyLost() const = 0;
    // Whether the last request ended because the cancel flag was set.
    virtual bool cancelled() const = 0;
    // Why the connection is gone, after the source closed or dropped it.
    virtual QString lossMessage() const = 0;
};

}  // namespace vyk

namespace vyk {

// Where the files come from: it opens connections, each made and used on
// one thread at a time.
class Source {
public:
    virtual ~Source() = default;
    // For the log: "ftp://files.example.org:21".
    virtual QString describe() const = 0;
    virtual std::unique_ptr<SourceConnection> open() const = 0;
    // How many connections a run uses at once, of the `connections` that
    // the settings allow.
    virtual int parallel(int connections) const { return connections; }
    // Whether one connection's connect answers for the source: the others
    // join it once it is in, and give up with it (no probe each, one after
    // another, from a source that does not answer).
    virtual bool probesOnce() const { return false; }
};

}  // namespace vyk
