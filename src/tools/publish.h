#pragma once
// The distributor's side: what the FTP server serves of the download list,
// and the users' settings file made from it.
#include "net/transfer_worker.h"
#include "net/server_settings.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

namespace vyk {

struct ServedFiles {
    QHash<QString, QByteArray> digests;  // file name -> lower-case hex SHA-256, for each file there whole
    QHash<QString, qint64> sizes;        // file name -> bytes, for the same files
    QStringList problems;                // "<name>: <why>" for each file missing, empty or unreadable
    bool interrupted = false;            // stopped by `stop`: nothing else is said
    // With the release asked for: vyk-release.ini and its signature as the
    // server serves them, or why they could not be fetched.
    QByteArray release;
    QByteArray releaseSignature;
    QStringList releaseProblems;
};

// Fetches every file of the download list from the server into `folder`
// (ending in its separator) with the installer's own transfer engine, and
// takes each file's SHA-256. `progress` hears of each file as it starts.
// Once `stop` is set (from any thread), the transfers end soon, as after a
// cancel. Throws VykError when the server cannot be used at all (no
// connection, login refused).
// With `withRelease`, the signed release's two files are fetched too (as
// they are: the caller checks them). `source`: 0 the server, then the
// mirrors in turn; the files come from that source alone.
ServedFiles fetchServedFiles(const ServerSettings& settings, const QString& folder,
                             const std::function<void(int number, int count, const QString& name)>& progress = {},
                             const std::atomic_bool* stop = nullptr, bool withRelease = false, int source = 0);

// `source` copied to `destination` whole or not at all: under a name of its
// own beside it first, then moved into place. The system's words when not.
QString copyWhole(const QString& source, const QString& destination);

// Beside the files in `folder`, a copy of each under its content address
// (by-hash/sha256/<digest>), each written whole. "<name>: <why>" for each
// that could not be.
QStringList writeContentCopies(const QString& folder, const QHash<QString, QByteArray>& digests);

// vyk-release.ini for release `version`, expiring at `expires`: the digest
// and size of every file of the download list, in the list's order.
QByteArray releaseFileText(const QString& version, const QDateTime& expires, const QHash<QString, QByteArray>& digests,
                           const QHash<QString, qint64>& sizes);

// The release as the distributor has it: the SHA-256 of each file of the
// download list in the local `folder`, and "<name>: <why>" for each that is
// missing, empty or unreadable there.
ServedFiles releaseFiles(const QString& folder);

// The users' vykInst.ini: section [server] with the settings as given and
// section [sha256] with the digest of every file, in the download list's
// order. A cafile is written relative to `folder`, where the file goes, so
// that it still names the same file there. Throws VykError for a value that
// the file cannot hold.
QByteArray settingsFileText(const ServerSettings& settings, const QHash<QString, QByteArray>& digests,
                            const QString& folder);

// "<name>: ..." for each file whose digest on the server is not the one
// pinned before (changed, or pinned for the first time).
QStringList changedDigests(const QHash<QString, QByteArray>& before, const QHash<QString, QByteArray>& now);

// "<name>: ..." for each file of the download list whose digest in `source`
// (what `configured` comes from, for the words) differs from what the server
// serves, or that has no digest there.
QStringList differingFiles(const QHash<QString, QByteArray>& configured, const QHash<QString, QByteArray>& served,
                           const QString& source = QStringLiteral("the settings"));

}  // namespace vyk
