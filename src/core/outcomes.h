#pragma once
// What the steps of a run end with, as values: why a source could not be
// used, how a file's fetch failed, each file's outcome, why a signed release
// was refused. The front ends say them in their own words; nothing learns an
// outcome from a message's text.
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

namespace vyk {

// Why a connection to a source could not be made: what the run does next depends on it.
enum class ConnectFailure {
    none,         // not a failure to connect
    busy,         // the server is full for now ("421 ...", "530 ... too many ..."): try again later
    login,        // the login's TLS or the proxy refused us (the certificate, the proxy's login): the settings
    credentials,  // the server refused the user or the password: the settings
    unreachable,  // the name not found, the connection refused or lost, no reply in time: try again later
    other,        // any other refusal
};

// How fetching one file failed: what the run does next depends on it.
enum class FetchFailure {
    none,
    refused,    // the source refused it (not there, not allowed): its own reply says so
    broken,     // the line broke once the file's bytes had begun: a new try goes on from what came
    lost,       // the source dropped the connection: no more files come from it
    ours,       // a failure here: the disk, more bytes than the file has, a transfer that stalled
    mismatch,   // what came is not the file: its size or its digest differ
    exists,     // a file without the replace flag is in the folder: it is never replaced
    held,       // another program holds the file's copy, or a sync client cannot bring it down
    slow,       // the source sent far below a sane rate for the file's size: the next source goes on from it
    cancelled,  // the run was cancelled
};

// How one file of the download list ended.
struct FileOutcome {
    enum Kind {
        notBegun,  // no connection took it: `message` says why
        fetched,   // it came and took its place
        upToDate,  // its copy already had the digest: not fetched
        kept,      // the user's own data, present: never replaced
        failed,    // `failure` and `message` say how
    };
    Kind kind = notBegun;
    FetchFailure failure = FetchFailure::none;
    QString message;          // the server's or the system's words (kept: the refusal to replace it)
    qint64 bytes = 0;         // how far it came: its bytes, those staged before included
    qint64 resumedFrom = 0;   // fetched: the staged bytes it went on from (0: from the first byte)
    qint64 transferred = 0;   // what came over the network in this run, every try of it
    qint64 milliseconds = 0;  // how long its transfer took
    QByteArray digest;        // the digest it was verified with; empty: not verified
    QString source;           // where it came from (fetched)
    int sourceIndex = 0;      // which source that is: 0 the server, then the mirrors in turn

    // In place and as it should be: fetched, up to date or kept.
    bool inPlace() const { return kind == fetched || kind == upToDate || kind == kept; }
    bool verified() const { return !digest.isEmpty() && (kind == fetched || kind == upToDate); }
};

// "512 bytes", "28.9 KB", "200.0 MB": a size in decimal units.
QString byteSizeText(qint64 bytes);

// The files' outcomes of a run, counted in the list's order, for its end:
// "17 files: 15 fetched (43.1 MB, 20.0 MB of it in this run), 2 up to date;
// failed: calls.txt".
class RunSummary {
public:
    void add(const QString& name, const FileOutcome& file);
    QString text() const;

private:
    int count_ = 0;
    int fetched_ = 0;
    int upToDate_ = 0;
    int kept_ = 0;
    qint64 bytes_ = 0;
    qint64 transferred_ = 0;
    QStringList failed_;
};

// Why a release on the server is not taken.
struct ReleaseRefusal {
    enum Kind {
        unavailable,  // the file or its signature could not be fetched
        notSigned,    // not signed by the distributor's key (or changed since)
        malformed,    // signed, but not a release that this installer reads
        expired,      // past its `expires`
        older,        // older than the release installed in the folder
        // another source of this run serves a newer release, or the run
        // took another release already (`installed`: that release)
        otherThanRuns,
    };
    Kind kind = notSigned;
    QString detail;             // in the log's words: the server's reply, what is wrong
    QString version;            // the server's release, where read
    QString installed;          // older: the folder's release
    QDateTime expires;          // expired: when
    bool clockSuspect = false;  // expired: this computer's clock is likely wrong
    bool legacy = false;        // notSigned: by the distributor's key, in minisign's legacy format
    // The whole reason in the log's words.
    QString describe() const;
};

// "2027-04-01T00:00:00Z"
QString releaseTimeText(const QDateTime& time);

}  // namespace vyk
