/*
 * Holds one run to one release, however many sources serve it. Each served release goes through
 * judge, which checks it on its own, then against what the run has taken and the newest version
 * seen, and records the first one taken in the folder. Once the files are in place, place writes
 * the release and its signature and drops the pending record. The taken release, the newest
 * version seen and the first refusal are shared between calls and guarded by one mutex.
 */
#include "net/release_gate.h"

#include "platform/files.h"

#include <QDir>
#include <QFile>

namespace vyk {

ReleaseGate::ReleaseGate(QList<MinisignKey> keys, QStringList files, QString folder, QDateTime now)
    : keys_(std::move(keys)), files_(std::move(files)), folder_(std::move(folder)), now_(std::move(now))
{
}

QString ReleaseGate::folderNote() const
{
    QString note;
    const std::optional<Release> installed = installedRelease(folder_, keys_, files_, &note);
    // A note means that something is there but was not counted, so it takes precedence over the
    // version.
    if (!note.isEmpty())
        return note;
    if (installed)
        return QStringLiteral("The folder has release %1 (signed by the distributor)").arg(installed->version);
    return {};
}

// Call with mutex_ held: it writes firstRefusal_ and does not lock by itself. Later refusals leave
// the first one in place.
ReleaseGate::Judgement ReleaseGate::refuse(ReleaseRefusal refusal)
{
    if (!firstRefusal_)
        firstRefusal_ = refusal;
    Judgement judgement;
    judgement.refusal = std::move(refusal);
    return judgement;
}

ReleaseGate::Judgement ReleaseGate::unavailable(const QString& detail)
{
    ReleaseRefusal refusal;
    refusal.kind = ReleaseRefusal::unavailable;
    refusal.detail = detail;
    const std::lock_guard lock(mutex_);
    return refuse(refusal);
}

namespace {

// Writes `bytes` as `name` in `folder`, whole or not at all; the system's
// words when it cannot.
QString writeWhole(const QString& folder, const QString& name, const QByteArray& bytes)
{
    std::string error;
    if (!platform::writeWholeFile(QDir::toNativeSeparators(QDir::cleanPath(folder)).toStdString(), name.toStdString(),
                                  bytes.constData(), static_cast<std::size_t>(bytes.size()), error))
        return QString::fromStdString(error);
    return {};
}

}  // namespace

std::optional<Release> ReleaseGate::newestInFolder() const
{
    std::optional<Release> installed = installedRelease(folder_, keys_, files_);
    const std::optional<Release> pending = pendingRelease(folder_, keys_, files_);
    // A pending record counts only when it is newer than the installed release; on a tie the
    // installed one stays.
    if (pending && (!installed || compareVersions(pending->version, installed->version) > 0))
        installed = pending;
    return installed;
}

ReleaseGate::Judgement ReleaseGate::judge(const QByteArray& bytes, const QByteArray& signature, const QString& source)
{
    // Not older than the folder's, nor than one a broken run took (as the
    // folder was before this run recorded its own).
    std::optional<Release> installed;
    {
        // Read at the first judgement, before this run writes its own pending record, and then
        // reused for the sources that follow.
        const std::lock_guard lock(mutex_);
        if (!folderAtStart_)
            folderAtStart_ = newestInFolder();
        installed = *folderAtStart_;
    }
    // Runs without the lock, so hashing and signature checks for one source do not hold up
    // another. What other calls may have changed meanwhile is looked at only after locking again
    // below.
    ReleaseVerdict verdict = checkRelease(bytes, signature, keys_, now_, installed, files_);
    const QString served = verdict.accepted ? verdict.accepted->release.version : verdict.refusal.version;
    const std::lock_guard lock(mutex_);
    // Compares bytes, not versions: two releases both called 2027.10 but with different digests
    // must not be mixed in one run.
    if (verdict.accepted && taken_ && verdict.accepted->bytes != taken_->bytes) {
        verdict.refusal.kind = ReleaseRefusal::otherThanRuns;
        verdict.refusal.installed = taken_->release.version;
        verdict.refusal.version = served;
        verdict.refusal.detail = QStringLiteral("%1 serves release %2, not release %3 that this run takes from %4")
                                     .arg(source, served, taken_->release.version, takenFrom_);
        verdict.accepted.reset();
    } else if (verdict.accepted && !newestSeen_.isEmpty() && compareVersions(served, newestSeen_) < 0) {
        verdict.refusal.kind = ReleaseRefusal::otherThanRuns;
        verdict.refusal.installed = newestSeen_;
        verdict.refusal.version = served;
        verdict.refusal.detail = QStringLiteral("%1 serves release %2, older than release %3 that %4 serves")
                                     .arg(source, served, newestSeen_, newestSeenAt_);
        verdict.accepted.reset();
    }
    // Refused releases count here too, if they were signed and readable. When one source serves an
    // expired 2027.10, this remembers it, and a valid 2027.9 from the next source is then refused
    // as older.
    if (!served.isEmpty() && (newestSeen_.isEmpty() || compareVersions(served, newestSeen_) > 0)) {
        newestSeen_ = served;
        newestSeenAt_ = source;
    }
    if (!verdict.accepted)
        return refuse(verdict.refusal);
    Judgement judgement;
    judgement.firstTaken = !taken_;
    // Only the first acceptance records anything. A version equal to the folder's needs no pending
    // record, as the folder already rules out older ones, and a failed write becomes a note while
    // the release stays accepted.
    if (!taken_) {
        taken_ = verdict.accepted;
        takenFrom_ = source;
        // Recorded before the first file moves: a run that breaks off with
        // some of its files in place leaves no door open to an older release.
        if (!installed || compareVersions(served, installed->version) > 0)
            if (const QString error = writeWhole(folder_, kPendingReleaseFile,
                                                 pendingRecord(verdict.accepted->bytes, verdict.accepted->signature));
                !error.isEmpty())
                judgement.note = QStringLiteral("The release taken could not be recorded in the folder: %1: %2")
                                     .arg(kPendingReleaseFile, error);
    }
    judgement.accepted = std::move(verdict.accepted);
    return judgement;
}

std::optional<AcceptedRelease> ReleaseGate::taken() const
{
    const std::lock_guard lock(mutex_);
    return taken_;
}

bool ReleaseGate::takenByContent() const
{
    const std::lock_guard lock(mutex_);
    return taken_ && taken_->release.byHash;
}

std::optional<ReleaseRefusal> ReleaseGate::firstRefusal() const
{
    const std::lock_guard lock(mutex_);
    return firstRefusal_;
}

QString ReleaseGate::place() const
{
    const std::optional<AcceptedRelease> release = taken();
    if (!release)
        return {};
    // The pending record goes last. If the second write fails, the folder holds a new release
    // beside an old signature, which does not verify; a pending record left in place still keeps
    // older releases out.
    for (const auto& [name, bytes] :
         {std::pair{kReleaseFile, release->bytes}, std::pair{kReleaseSignatureFile, release->signature}})
        if (const QString error = writeWhole(folder_, name, bytes); !error.isEmpty())
            return QStringLiteral("The release could not be placed in the folder: %1: %2").arg(name, error);
    // Whole now: what was pending is the folder's release.
    QFile::remove(folder_ + kPendingReleaseFile);
    return QStringLiteral("Release %1 placed in the folder").arg(release->release.version);
}

}  // namespace vyk
