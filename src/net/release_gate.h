#pragma once
// The signed release of a run, source by source: each source's release is
// checked in full (signature, content, expiry, not older than the folder's),
// and then against what the run has seen: no source's older release is
// taken after a newer one was served, and once the run has taken a release,
// a later source serves exactly that one or none. Once every file is in
// place and verified, the taken release goes into the folder, whole, for the
// next run's check. Thread-safe: a source's lister judges, the worker reads.
#include "net/release.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <mutex>
#include <optional>

namespace vyk {

class ReleaseGate {
public:
    ReleaseGate(QList<MinisignKey> keys, QStringList files, QString folder, QDateTime now);

    // Whether the run has a key (else there is no release to check).
    bool active() const { return !keys_.isEmpty(); }

    // What the folder holds, for the log: its release, or why it is not counted.
    QString folderNote() const;

    struct Judgement {
        std::optional<AcceptedRelease> accepted;  // the release files are checked against now
        std::optional<ReleaseRefusal> refusal;    // why this source's release is not taken
        bool firstTaken = false;                  // the run took its release from this source
        QString note;                             // for the log: the pending record could not be written
    };
    // The release that `source` serves (its two files as fetched).
    Judgement judge(const QByteArray& bytes, const QByteArray& signature, const QString& source);
    // The source's release could not be fetched (`detail`: its reply).
    Judgement unavailable(const QString& detail);

    std::optional<AcceptedRelease> taken() const;
    // Whether the taken release serves its files by their content.
    bool takenByContent() const;
    // The first refusal of the run, for a run that took no release.
    std::optional<ReleaseRefusal> firstRefusal() const;

    // Places the taken release in the folder; what to say of it.
    QString place() const;

private:
    Judgement refuse(ReleaseRefusal refusal);
    // The folder's release, or the one a broken run took, whichever is newer.
    std::optional<Release> newestInFolder() const;

    const QList<MinisignKey> keys_;
    const QStringList files_;
    const QString folder_;
    const QDateTime now_;
    mutable std::mutex mutex_;
    std::optional<AcceptedRelease> taken_;
    QString takenFrom_;
    QString newestSeen_;
    QString newestSeenAt_;
    std::optional<ReleaseRefusal> firstRefusal_;
    std::optional<std::optional<Release>> folderAtStart_;
};

}  // namespace vyk
