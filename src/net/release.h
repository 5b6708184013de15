#pragma once
// A release signed by the distributor: vyk-release.ini beside the files on
// the server, with its minisign signature vyk-release.ini.minisig. It names
// the release's version, when it expires, and the digest and size of every
// file of the download list; the distributor's key in the installer's
// settings decides whether it is the distributor's.
#include "core/outcomes.h"
#include "net/minisign.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace vyk {

inline const QString kReleaseFile = QStringLiteral("vyk-release.ini");
inline const QString kReleaseSignatureFile = QStringLiteral("vyk-release.ini.minisig");
// The newest release a run of this folder took, recorded before its first
// file moved (the signature's four lines, then the release): a run that
// breaks off leaves it, so that no later run takes an older release.
inline const QString kPendingReleaseFile = QStringLiteral("vyk-release.pending");
// Neither file is ever larger: one that is comes from no distributor.
constexpr qsizetype kMaxReleaseFile = 16 * 1024;
constexpr qsizetype kMaxReleaseSignature = 4 * 1024;

struct Release {
    QString version;    // numbers separated by dots
    QDateTime expires;  // UTC
    // Its files are also served by their content (layout=by-hash): each at
    // contentPath(its digest), a name that no cache can hold an older file under.
    bool byHash = false;
    QHash<QString, QByteArray> sha256;  // file name -> lower-case hex digest
    QHash<QString, qint64> sizes;       // file name -> bytes
};

// Where a file of a content-addressed release is served, from the files'
// folder: "by-hash/sha256/<its 64 hex digits>".
QString contentPath(const QByteArray& sha256);

// Reads a release in the settings file's own format, for `files` (the
// download list's names): sections [release] (version, expires), [sha256]
// and [size], each file in both, nothing else. Throws VykError naming
// `shownName`, the line and what is wrong.
Release parseRelease(const QByteArray& bytes, const QString& shownName, const QStringList& files);

// Compares two versions number by number ("2027.10" is newer than
// "2027.9"): <0, 0 or >0.
int compareVersions(const QString& a, const QString& b);
// Whether `text` is a version: numbers (at most 9 digits each) separated by dots.
bool isVersion(const QString& text);
// "2027-04-01T00:00:00Z", exactly; an invalid time for anything else.
QDateTime parseReleaseTime(const QString& text);

// A release that was taken: what the run uses, and what it places in the
// folder once every file is in place and verified.
struct AcceptedRelease {
    Release release;
    QByteArray bytes;      // vyk-release.ini as served
    QByteArray signature;  // vyk-release.ini.minisig as served
    QString keyIdText;     // the key that signed it
    QString trustedComment;
    // "Release 2027.10, signed by key 3F2A…, expires 2027-04-01T00:00:00Z"
    QString describe() const;
};

struct ReleaseVerdict {
    std::optional<AcceptedRelease> accepted;
    ReleaseRefusal refusal;  // when not accepted
};

// Checks the release that the server serves: signed by one of `keys`, a
// release, not expired at `now` (the run's one time), and not older than
// `installed` (the folder's own verified release, if any).
ReleaseVerdict checkRelease(const QByteArray& bytes, const QByteArray& signature, const QList<MinisignKey>& keys,
                            const QDateTime& now, const std::optional<Release>& installed, const QStringList& files);

// A file of at most `limit` bytes; nothing when it is not there. Throws
// VykError when it is there and cannot be read or is too large.
std::optional<QByteArray> readSmallFile(const QString& path, qsizetype limit);

// The release installed in `folder` (its two files, placed by an earlier
// run), counted only when its signature verifies with one of `keys` and it
// reads as a release; `note` says why it was not counted, when it is there.
std::optional<Release> installedRelease(const QString& folder, const QList<MinisignKey>& keys, const QStringList& files,
                                        QString* note = nullptr);
// The release recorded as pending in `folder`, counted as installedRelease
// counts the folder's.
std::optional<Release> pendingRelease(const QString& folder, const QList<MinisignKey>& keys, const QStringList& files,
                                      QString* note = nullptr);
// The pending record's bytes for a release and its signature.
QByteArray pendingRecord(const QByteArray& release, const QByteArray& signature);

}  // namespace vyk
