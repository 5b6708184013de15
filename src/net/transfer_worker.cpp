#include "net/transfer_worker.h"

#include "net/fetch_file.h"
#include "net/ftp_session.h"
#include "net/https_source.h"
#include "platform/files.h"
#include "platform/sha256.h"

#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QThread>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <numeric>
#include <random>
#include <thread>

namespace vyk {
namespace {

// More than any disk holds (1 EB): a listing that claims more says nothing.
constexpr qint64 kMaxRunBytes = qint64(1) << 60;
// A file's progress is told every this many bytes, and at its end.
constexpr qint64 kProgressStep = 256 * 1024;
// A server that limits the connections per address may still count the one
// we just closed: connecting again is tried after these pauses.
constexpr std::chrono::milliseconds kReconnectPauses[] = {
    std::chrono::milliseconds(300), std::chrono::milliseconds(700), std::chrono::milliseconds(1500),
    std::chrono::milliseconds(2500)};
// A transfer that broke off is tried again after these pauses (the longer
// the more tries brought it no further), at most this many times without
// progress, and this many times in all.
constexpr std::chrono::milliseconds kBrokenPauses[] = {std::chrono::milliseconds(250), std::chrono::milliseconds(500),
                                                       std::chrono::milliseconds(1000),
                                                       std::chrono::milliseconds(2000)};
constexpr int kMaxFruitlessTries = 4;
constexpr int kMaxTries = 32;
// How often a wait looks at the flags that end it.
constexpr std::chrono::milliseconds kFlagLook{20};

// Waits `pause`, less once `stop` is set; false when it was.
bool pauseUnless(const std::atomic_bool& stop, std::chrono::milliseconds pause)
{
    const auto until = std::chrono::steady_clock::now() + pause;
    while (!stop && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(kFlagLook, until - std::chrono::steady_clock::now()));
    return !stop;
}

}  // namespace

std::chrono::milliseconds busyPause(int attempt, double spread)
{
    // Doubling from the first to the longest: a slot that frees up in a
    // crowd is taken again within a fraction of a second, since many ask,
    // each every few seconds; each pause spread at random so that the
    // crowd does not come back in step.
    constexpr std::chrono::milliseconds kBusyFirstPause{250};
    constexpr std::chrono::milliseconds kBusyLongestPause{4000};
    auto pause = kBusyFirstPause;
    for (int i = 0; i < attempt && pause < kBusyLongestPause; ++i)
        pause = std::min(pause * 2, kBusyLongestPause);
    const double factor = std::clamp(spread, 0.5, 1.5);
    return std::chrono::milliseconds(static_cast<qint64>(double(pause.count()) * factor));
}

TransferWorker::TransferWorker(ServerSettings settings, QString targetFolder, Manifest manifest)
    : settings_(std::move(settings)), target_(std::move(targetFolder)), manifest_(std::move(manifest))
{
    qRegisterMetaType<vyk::TransferOutcome>();
    qRegisterMetaType<vyk::TransferEvent>();
}

void observe(TransferWorker& worker, TransferObserver& observer, QObject* context, Qt::ConnectionType type)
{
    QObject::connect(
        &worker, &TransferWorker::told, context, [&observer](const TransferEvent& event) { event(observer); }, type);
}

// What a connection tells the worker's thread about a file.
struct TransferWorker::Report {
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
    Report(Kind what, int at, qint64 sofar = 0, qint64 size = -1, QString words = {})
        : kind(what), index(at), bytes(sofar), total(size), text(std::move(words))
    {
    }
    Kind kind;
    int index;
    qint64 bytes;            // Bytes: the bytes that arrived so far; Busy: the seconds left
    qint64 total;            // Bytes: the size the server stated; Busy: 1 when a wait begins
    QString text;            // Waiting: the system's reason; Note, ReleaseTaken; Busy: the reply
    FileOutcome file;        // Ended: how it ended (its bytes: those that arrived so far)
    qint64 resumedFrom = 0;  // Ended: the offset its last try went on from
};

// What the whole run keeps from source to source, on the worker's thread.
struct TransferWorker::RunState {
    explicit RunState(int count) : ended(static_cast<size_t>(count)) {}
    // Each file's outcome, told in the list's order: a file that ended
    // early waits until the files before it have ended.
    std::vector<std::optional<FileOutcome>> ended;
    int nextInOrder = 0;
    // Files that failed on a source in a way that another may not (not
    // there, not what the release names, broken off, not begun), held back
    // with how they failed, for the next source.
    std::vector<int> retry;
    QHash<int, FileOutcome> heldBack;
    bool loggedInTold = false;
    // With the distributor's key: the release that the run took, the
    // newest one that any source served, and the first refusal.
    std::optional<AcceptedRelease> release;
    QString releaseSource;
    QString newestSeen;
    QString newestSeenAt;
    std::optional<ReleaseRefusal> firstRefusal;
};

// What the connections share with the worker's thread, under `mutex`.
struct TransferWorker::Shared {
    // The source that this pass fetches from, and whether it is the last
    // one: only there is a full server waited for, and every file's
    // outcome told as it is.
    int source = 0;
    bool lastSource = true;
    // A full source is waited for only where it is the only one; with
    // several, the run waits once every source is full, then asks them again.
    bool waitWhenFull = true;
    RunState* run = nullptr;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Report> reports;
    // The listing (or the signed release) is done: the files' sizes are
    // known. Written once, under the lock.
    bool listed = false;
    QHash<QString, qint64> sizes;
    // The digests the files must match: the settings' pins, known from the
    // start, or the signed release's, written with `sizes` (and no file
    // begins before them).
    QHash<QString, QByteArray> digests;
    // The signed release that names them, or why the server's was refused:
    // then no file is handed out.
    std::optional<AcceptedRelease> release;
    std::optional<ReleaseRefusal> releaseRefusal;
    // Some connection has logged in: it lists the folder for all.
    bool loggedIn = false;
    // Why the first connection (or the one that waited for a full server)
    // could not be made, and why any other could not (the first reason that
    // came), with their kinds. The run's error when none was made.
    std::optional<SourceError> firstRefusal;
    std::optional<SourceError> otherRefusal;
    // While the server is full and no connection is in, only this one (by
    // its number) asks again; the others wait until it is in or gives up.
    int asker = -1;
    bool askerGaveUp = false;
    // Which files were handed out. The rest go largest first once the sizes
    // are known (`bySize`, by the list's index, -1 where not known: those
    // last), in the list's order before: the largest file does not begin
    // last, alone on its connection, while the others stand idle.
    std::vector<char> handed;
    std::vector<qint64> bySize;
    // Files handed back by a connection that could not be made again, for
    // the others to take first.
    std::vector<int> handedBack;
    int working = 0;  // connections at work, or about to be
    // The server dropped a connection; no file is handed out any more, and
    // the files not yet begun fail with this.
    QString lost;
    // A connection that could not be made again after a failure of ours.
    QString reconnectError;

    // The next file to fetch, or -1 when none is left (or none may begin).
    // Under the lock.
    int take(int count)
    {
        if (!lost.isEmpty() || releaseRefusal)
            return -1;
        if (!handedBack.empty()) {
            const auto first = std::min_element(handedBack.begin(), handedBack.end());
            const int index = *first;
            handedBack.erase(first);
            return index;
        }
        handed.resize(static_cast<size_t>(count), 0);
        int best = -1;
        for (int i = 0; i < count; ++i) {
            if (handed[static_cast<size_t>(i)])
                continue;
            if (best < 0 || sizeAt(i) > sizeAt(best))
                best = i;
            if (bySize.empty())
                break;
        }
        if (best >= 0)
            handed[static_cast<size_t>(best)] = 1;
        return best;
    }
    qint64 sizeAt(int index) const
    {
        return static_cast<size_t>(index) < bySize.size() ? bySize[static_cast<size_t>(index)] : -1;
    }
    bool handedOut(int index) const
    {
        return static_cast<size_t>(index) < handed.size() && handed[static_cast<size_t>(index)];
    }
    // Whether any file is still to be handed out. Under the lock.
    bool anyLeft(int count) const
    {
        if (!lost.isEmpty() || releaseRefusal)
            return false;
        if (!handedBack.empty())
            return true;
        for (int i = 0; i < count; ++i)
            if (!handedOut(i))
                return true;
        return false;
    }
    // The sizes are known: from now on the largest file left goes first.
    void setSizes(const QHash<QString, qint64>& known, const Manifest& manifest)
    {
        sizes = known;
        bySize.clear();
        for (const ManifestEntry& item : manifest.entries())
            bySize.push_back(known.value(item.name, -1));
    }

    void post(Report report)
    {
        {
            const std::lock_guard lock(mutex);
            reports.push_back(std::move(report));
        }
        changed.notify_all();
    }
};

TransferWorker::LocalCopy TransferWorker::localCopy(int index, qint64 size, const QByteArray& digest, Shared& shared,
                                                    QString& why)
{
    // Only a pinned digest proves a copy unchanged; a file without the
    // replace flag is never touched anyway.
    const ManifestEntry& entry = item(index);
    if (!entry.replace || digest.isEmpty())
        return LocalCopy::changed;
    const QFileInfo local(target_ + entry.name);
    if (local.isSymLink() || !local.isFile() || (size >= 0 && local.size() != size))
        return LocalCopy::changed;
    const std::string path = QDir::toNativeSeparators(local.absoluteFilePath()).toStdString();
    // Reading an online-only copy makes its sync client bring it down
    // first: that is said while it lasts, and a cancel ends the wait.
    if (platform::isOnlineOnlyCopy(path))
        shared.post({Report::Waiting, index, 0, -1,
                     QStringLiteral("its online-only copy is being brought down by the sync client")});
    platform::Sha256 hash;
    const platform::CopyRead read = platform::readLocalCopy(
        path, [&](const char* bytes, std::size_t count) { hash.add(bytes, count); }, &abort_);
    switch (read.outcome) {
    case platform::CopyRead::read:
        return QByteArray::fromStdString(hash.hexDigest()) == digest ? LocalCopy::upToDate : LocalCopy::changed;
    case platform::CopyRead::cloudUnavailable:
        // Not a changed file: fetching it would replace a good copy, which
        // the sync client would then upload to every device.
        why = QStringLiteral("The online-only copy of \"%1\" could not be brought down by the sync client: %2 "
                             "Start the sync client (OneDrive, say) and let it run, then install again; the file "
                             "was left as it is.")
                  .arg(QDir::toNativeSeparators(local.absoluteFilePath()), QString::fromStdString(read.error));
        return LocalCopy::unavailable;
    case platform::CopyRead::cancelled:
    case platform::CopyRead::unreadable:
        break;
    }
    return LocalCopy::changed;
}

std::unique_ptr<SourceConnection> TransferWorker::newConnection(int source)
{
    std::unique_ptr<SourceConnection> connection = sources_[static_cast<size_t>(source)]->open();
    connection->setCancelFlag(&abort_);
    return connection;
}

TransferWorker::Report TransferWorker::fetchFile(SourceConnection& source, int index, Shared& shared,
                                                 ChunkWriter::Pool& buffers)
{
    const ManifestEntry& entry = item(index);
    QByteArray digest;
    qint64 size = -1;
    {
        const std::lock_guard lock(shared.mutex);
        digest = shared.digests.value(entry.name).toLower();
        size = shared.sizes.value(entry.name, -1);
    }
    Report ended{Report::Ended, index};
    FileOutcome& file = ended.file;
    QString unavailable;
    const LocalCopy copy = localCopy(index, size, digest, shared, unavailable);
    // What an earlier run staged for another digest (another release, a
    // pin changed), or for a file now in place, is of no use any more.
    removeStaleStaging(entry.name, copy == LocalCopy::upToDate ? QByteArray() : digest);
    switch (copy) {
    case LocalCopy::upToDate:
        file.kind = FileOutcome::upToDate;
        file.digest = digest;
        return ended;
    case LocalCopy::unavailable:
        file.kind = FileOutcome::failed;
        file.failure = FetchFailure::held;
        file.message = unavailable;
        return ended;
    case LocalCopy::changed:
        break;
    }
    shared.post({Report::Started, index});
    const auto began = std::chrono::steady_clock::now();
    // Progress goes out every 256 KiB and at the end, not for every packet.
    qint64 reported = -1;
    FetchRequest request{entry.name, target_ + entry.name, entry.replace, digest, size, {}};
    request.progress = [&](qint64 done, qint64 total) {
        file.bytes = done;
        if (reported < 0 || done - reported >= kProgressStep || done == total) {
            reported = done;
            shared.post({Report::Bytes, index, done, total});
        }
    };
    FetchPlacing placing;
    placing.buffers = &buffers;
    placing.heldFileWait = heldFileWait_;
    placing.cancel = &abort_;
    placing.waiting = [&shared, index](const QString&, const QString& reason) {
        shared.post({Report::Waiting, index, 0, -1, reason});
    };
    try {
        ended.resumedFrom = vyk::fetchFile(source, request, placing);
        file.kind = FileOutcome::fetched;
        file.digest = digest;
        file.source = sources_[static_cast<size_t>(shared.source)]->describe();
        file.sourceIndex = shared.source;
        if (source.finalReplyLost())
            shared.post({Report::Note, index, 0, -1,
                         QStringLiteral("%1: complete; the server's final reply did not arrive").arg(entry.name)});
    } catch (const SourceError& error) {
        // A file without the replace flag that is present is the user's own data: kept.
        file.kind = error.fetchFailure() == FetchFailure::exists ? FileOutcome::kept : FileOutcome::failed;
        file.failure = error.fetchFailure();
        file.message = error.message();
    }
    file.milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count();
    return ended;
}

void TransferWorker::fetchFiles(SourceConnection& ftp, int connection, Shared& shared)
{
    // Every connection is made at once. A server that refuses some of them
    // (too many for this user or address, a login refused, a greeting that
    // never comes) costs nothing: the run goes on with those it has, and
    // does not wait for one that is not made by the time no file is left.
    // A server that is full while none is in is waited for.
    ChunkWriter::Pool buffers;  // the writers' chunks, kept from file to file
    ftp.setCancelFlag(&stopConnecting_);
    try {
        connectFirst(ftp, connection, shared);
    } catch (const SourceError& refusal) {
        shared.post({Report::Note, 0, 0, -1,
                     QStringLiteral("Connection %1 was not made: %2").arg(connection + 1).arg(refusal.message())});
        const std::lock_guard lock(shared.mutex);
        // The connection that waited for a full server speaks for the run.
        const bool first = connection == 0 || shared.asker == connection;
        std::optional<SourceError>& reason = first ? shared.firstRefusal : shared.otherRefusal;
        if (!reason || shared.asker == connection)
            reason = refusal;
    }
    ftp.setCancelFlag(&abort_);
    bool lister = false;
    {
        const std::lock_guard lock(shared.mutex);
        if (ftp.connected() && !stopConnecting_ && !abort_) {
            lister = !shared.loggedIn;
            shared.loggedIn = true;
        }
    }
    if (!ftp.connected() || stopConnecting_ || abort_) {
        ftp.disconnect();
        return;
    }
    if (lister) {
        shared.post({Report::LoggedIn, 0});
        if (!settings_.releaseKeys.isEmpty()) {
            // The signed release names every file's digest and size: no listing.
            checkServerRelease(ftp, shared);
        } else {
            // Every file's size, once: a file is complete only with exactly as
            // many bytes. A listing that stalled or was too large took the
            // connection along: it is made again when it takes its first file.
            // The other connections begin their files meanwhile.
            const QHash<QString, qint64> sizes = ftp.listSizes().value_or(QHash<QString, qint64>());
            const std::lock_guard lock(shared.mutex);
            shared.setSizes(sizes, manifest_);
        }
        {
            const std::lock_guard lock(shared.mutex);
            shared.listed = true;
            shared.reports.push_back({Report::Listed, 0});
        }
        shared.changed.notify_all();
    } else if (!settings_.releaseKeys.isEmpty()) {
        // No file begins before the signed release has named its digest.
        std::unique_lock lock(shared.mutex);
        while (!shared.listed && !abort_)
            shared.changed.wait_for(lock, kFlagLook);
    }
    const int count = manifest_.size();
    for (;;) {
        int index = -1;
        {
            const std::lock_guard lock(shared.mutex);
            index = abort_ ? -1 : shared.take(count);
            if (!shared.anyLeft(count))
                stopConnecting_ = true;
        }
        if (index < 0)
            break;
        if (!ftp.connected()) {
            // The connection went with a failure of ours (or a transfer that
            // we ended): it is made again now that a file needs it. One that
            // the server dropped (while listing) is not: the run ends.
            const bool ours = ftp.lostByLocalFailure();
            if (!ours || !connectAgain(ftp, shared)) {
                const std::lock_guard lock(shared.mutex);
                shared.handedBack.push_back(index);
                if (!ours && shared.lost.isEmpty())
                    shared.lost = ftp.lossMessage();
                if (!ours)
                    stopConnecting_ = true;
                break;
            }
        }
        Report ended = fetchFile(ftp, index, shared, buffers);
        // A line that broke while the file arrived (a reset, a close, a
        // stall) costs only what was lost: the connection is made again and
        // the file goes on from its staged bytes (from the first byte
        // without a digest), for as long as the tries bring it further.
        const auto broke = [&ended] {
            return ended.file.kind == FileOutcome::failed && ended.file.failure == FetchFailure::broken;
        };
        qint64 furthest = ended.file.bytes;
        int fruitless = 0;
        for (int tries = 1; broke() && !abort_ && tries < kMaxTries; ++tries) {
            if (ended.file.bytes > furthest)
                fruitless = 0;
            else if (tries > 1)
                ++fruitless;
            furthest = std::max(furthest, ended.file.bytes);
            if (fruitless >= kMaxFruitlessTries)
                break;
            const auto pause =
                kBrokenPauses[static_cast<size_t>(std::min<int>(fruitless, int(std::size(kBrokenPauses)) - 1))];
            shared.post({Report::Note, index, 0, -1,
                         QStringLiteral("%1 broke off at %2 bytes (%3): connection %4 tries again in %5 ms")
                             .arg(item(index).name)
                             .arg(ended.file.bytes)
                             .arg(ended.file.message)
                             .arg(connection + 1)
                             .arg(pause.count())});
            if (!pauseUnless(abort_, pause))
                break;
            // On a new connection: a broken one does not always know it yet.
            ftp.disconnect();
            if (!connectAgain(ftp, shared))
                break;
            ended = fetchFile(ftp, index, shared, buffers);
            if (ended.file.kind == FileOutcome::fetched && ended.resumedFrom > 0)
                shared.post({Report::Note, index, 0, -1,
                             QStringLiteral("%1 went on from byte %2 and arrived whole")
                                 .arg(item(index).name)
                                 .arg(ended.resumedFrom)});
        }
        bool stop = false;
        if (ended.file.kind == FileOutcome::failed) {
            const std::lock_guard lock(shared.mutex);
            if (!abort_ && !ftp.lostByLocalFailure() && !ftp.connected()) {
                // The server dropped the connection: the run ends. The
                // transfers under way on the other connections finish; no
                // file is handed out any more.
                shared.lost = ftp.lossMessage();
                shared.reports.push_back(
                    {Report::Note, 0, 0, -1,
                     QStringLiteral("Connection %1 was dropped: %2").arg(connection + 1).arg(shared.lost)});
                stopConnecting_ = true;
                stop = true;
            }
            // A failure of ours (a full disk, too many bytes, a stall) that
            // took the connection along costs this file only: the connection
            // is made again when the next file is taken.
        }
        // The file's end goes out before anything else is tried.
        shared.post(std::move(ended));
        if (stop)
            break;
    }
    ftp.disconnect();
}

void TransferWorker::report(Shared& shared, TransferOutcome& outcome)
{
    const int count = manifest_.size();
    const auto tell = [this](const TransferEvent& event) { emit told(event); };
    // Known once the folder is listed. A size that is not known, or a sum
    // past any disk (a server's absurd listing), leaves the whole run's
    // bytes unknown.
    qint64 runTotal = -1;
    // The sizes as the listing gave them, once it came (files may end before).
    QHash<QString, qint64> sizes;
    std::vector<char> endedEarly(static_cast<size_t>(count), 0);
    // The files that have ended count with their sizes, those under way with
    // their bytes so far.
    qint64 runDone = 0;
    qint64 runFetched = 0;
    const auto size = [&](int index) { return std::max<qint64>(sizes.value(item(index).name, -1), 0); };
    const auto tellRunBytes = [&](qint64 done, qint64 total, qint64 fetched) {
        tell([=](TransferObserver& observer) { observer.runBytes(done, total, fetched); });
    };
    const auto listed = [&] {
        {
            const std::lock_guard lock(shared.mutex);
            sizes = shared.sizes;
        }
        runTotal = 0;
        for (const ManifestEntry& entry : manifest_.entries()) {
            const qint64 known = sizes.value(entry.name, -1);
            runTotal = runTotal >= 0 && known >= 0 && known <= kMaxRunBytes - runTotal ? runTotal + known : -1;
        }
        // What ended before counts now with its size.
        for (int index = 0; index < count; ++index)
            if (endedEarly[static_cast<size_t>(index)])
                runDone += size(index);
        if (runTotal > 0)
            tellRunBytes(runDone, runTotal, runFetched);
    };
    QMap<int, std::pair<qint64, qint64>> underWay;  // bytes so far, size stated (-1: none)
    const auto reportRun = [&] {
        qint64 done = 0;
        qint64 total = 0;
        for (const auto& [bytes, stated] : underWay) {
            done += bytes;
            total = total >= 0 && stated >= 0 ? total + stated : -1;
        }
        if (!underWay.isEmpty())
            tell([=](TransferObserver& observer) { observer.bytesReceived(done, total); });
        if (runTotal >= 0)
            tellRunBytes(runDone + done, runTotal, runFetched + done);
    };

    RunState& run = *shared.run;
    std::vector<std::optional<FileOutcome>>& ended = run.ended;
    const auto tellInOrder = [&] { this->tellInOrder(run, outcome); };
    // A failure that another source may not have: it waits for the next one.
    const auto holdBack = [&](int index, const FileOutcome& file) {
        if (shared.lastSource)
            return false;
        const bool retryable = file.kind == FileOutcome::notBegun ||
                               (file.kind == FileOutcome::failed &&
                                (file.failure == FetchFailure::refused || file.failure == FetchFailure::mismatch ||
                                 file.failure == FetchFailure::broken || file.failure == FetchFailure::lost));
        if (!retryable || cancel_)
            return false;
        run.retry.push_back(index);
        run.heldBack.insert(index, file);
        const QString text =
            QStringLiteral("%1 could not be fetched from %2: %3; the next source is tried")
                .arg(item(index).name, sources_[static_cast<size_t>(shared.source)]->describe(), file.message);
        tell([text](TransferObserver& observer) { observer.note(text); });
        return true;
    };

    for (;;) {
        std::deque<Report> reports;
        {
            std::unique_lock lock(shared.mutex);
            shared.changed.wait(lock, [&] { return !shared.reports.empty() || shared.working == 0; });
            reports.swap(shared.reports);
        }
        if (reports.empty())
            break;  // every connection has ended
        for (Report& report : reports) {
            const QString name = item(report.index).name;
            const QString text = report.text;
            switch (report.kind) {
            case Report::LoggedIn:
                if (!run.loggedInTold)
                    tell([folder = target_](TransferObserver& observer) { observer.loggedIn(folder); });
                run.loggedInTold = true;
                break;
            case Report::Busy:
                tell([text, seconds = static_cast<int>(report.bytes), begins = report.total == 1](
                         TransferObserver& observer) { observer.serverBusy(text, seconds, begins); });
                break;
            case Report::Listed:
                listed();
                break;
            case Report::Started:
                // It counts with its first bytes, which come with its size.
                tell([number = report.index + 1, count, name](TransferObserver& observer) {
                    observer.fileStarted(number, count, name);
                });
                break;
            case Report::Bytes:
                underWay.insert(report.index, {report.bytes, report.total});
                reportRun();
                break;
            case Report::Waiting:
                tell([name, text](TransferObserver& observer) { observer.fileWaiting(name, text); });
                break;
            case Report::Note:
                tell([text](TransferObserver& observer) { observer.note(text); });
                break;
            case Report::ReleaseTaken:
                tell([text](TransferObserver& observer) { observer.releaseTaken(text); });
                break;
            case Report::Ended:
                underWay.remove(report.index);
                runFetched += report.file.bytes;
                tell([number = report.index + 1](TransferObserver& observer) { observer.fileEnded(number); });
                if (holdBack(report.index, report.file)) {
                    reportRun();
                    break;
                }
                if (runTotal >= 0)
                    runDone += size(report.index);
                else
                    endedEarly[static_cast<size_t>(report.index)] = 1;
                reportRun();
                ended[static_cast<size_t>(report.index)] = std::move(report.file);
                tellInOrder();
                break;
            }
        }
    }

    // The files that no connection began: after a cancel, nothing; else each
    // fails with the reason that the run could not go on (or waits for the
    // next source).
    std::vector<int> notBegun;
    QString reason;
    {
        const std::lock_guard lock(shared.mutex);
        if (!shared.loggedIn || shared.releaseRefusal)
            return;  // the run goes on with the next source, or ends with the reason
        notBegun = shared.handedBack;
        for (int index = 0; index < count; ++index)
            if (!shared.handedOut(index))
                notBegun.push_back(index);
        reason = !shared.lost.isEmpty()             ? shared.lost
                 : !shared.reconnectError.isEmpty() ? shared.reconnectError
                                                    : QStringLiteral("Connection to the server lost");
    }
    for (const int index : notBegun) {
        if (cancel_ || ended[static_cast<size_t>(index)])
            continue;
        FileOutcome file;
        file.kind = FileOutcome::notBegun;
        file.message = reason;
        // The user's own data, present, is kept whether a connection took it or not.
        const QFileInfo local(target_ + item(index).name);
        if (!item(index).replace && (local.exists() || local.isSymLink())) {
            file.kind = FileOutcome::kept;
            file.failure = FetchFailure::exists;
            file.message = kTargetExists;
        }
        if (holdBack(index, file))
            continue;
        runDone += size(index);
        ended[static_cast<size_t>(index)] = std::move(file);
    }
    if (!notBegun.empty() && !cancel_ && runTotal >= 0)
        tellRunBytes(runDone, runTotal, runFetched);
    tellInOrder();
}

void TransferWorker::tellInOrder(RunState& run, TransferOutcome& outcome)
{
    const int count = manifest_.size();
    for (; run.nextInOrder < count && run.ended[static_cast<size_t>(run.nextInOrder)]; ++run.nextInOrder) {
        const FileOutcome& file = *run.ended[static_cast<size_t>(run.nextInOrder)];
        const ManifestEntry& entry = item(run.nextInOrder);
        if (entry.replace && !file.inPlace())
            outcome.ok = false;
        if (file.verified())
            outcome.verified.insert(entry.name, file.digest);
        emit told([number = run.nextInOrder + 1, count, name = entry.name, file](TransferObserver& observer) {
            observer.fileOutcome(number, count, name, file);
        });
    }
}

void TransferWorker::checkServerRelease(SourceConnection& ftp, Shared& shared)
{
    const QStringList files = manifest_.names();
    ReleaseVerdict verdict;
    QString note;
    const std::optional<Release> installed = installedRelease(target_, settings_.releaseKeys, files, &note);
    if (!note.isEmpty())
        shared.post({Report::Note, 0, 0, -1, note});
    else if (installed)
        shared.post({Report::Note, 0, 0, -1,
                     QStringLiteral("The folder has release %1 (signed by the distributor)").arg(installed->version)});
    try {
        const QByteArray bytes = ftp.fetchSmall(kReleaseFile, kMaxReleaseFile);
        const QByteArray signature = ftp.fetchSmall(kReleaseSignatureFile, kMaxReleaseSignature);
        verdict = checkRelease(bytes, signature, settings_.releaseKeys, now_, installed, files);
    } catch (const SourceError& error) {
        // Cancelled, or the connection went: the run ends as it would for a file.
        if (ftp.cancelled() || !ftp.connected()) {
            const std::lock_guard lock(shared.mutex);
            if (shared.lost.isEmpty())
                shared.lost = ftp.connected() ? error.message() : ftp.lossMessage();
            return;
        }
        verdict.refusal.kind = ReleaseRefusal::unavailable;
        verdict.refusal.detail = error.message();
    }
    // What another source of this run served decides too: no source's
    // older release is taken after a newer one was seen, and once the run
    // has taken a release, another source serves that one or none.
    RunState& run = *shared.run;
    const QString here = sources_[static_cast<size_t>(shared.source)]->describe();
    const QString served = verdict.accepted ? verdict.accepted->release.version : verdict.refusal.version;
    const std::lock_guard lock(shared.mutex);
    if (verdict.accepted && run.release && verdict.accepted->bytes != run.release->bytes) {
        verdict.refusal.kind = ReleaseRefusal::otherThanRuns;
        verdict.refusal.installed = run.release->release.version;
        verdict.refusal.version = served;
        verdict.refusal.detail = QStringLiteral("%1 serves release %2, not release %3 that this run takes from %4")
                                     .arg(here, served, run.release->release.version, run.releaseSource);
        verdict.accepted.reset();
    } else if (verdict.accepted && !run.newestSeen.isEmpty() && compareVersions(served, run.newestSeen) < 0) {
        verdict.refusal.kind = ReleaseRefusal::otherThanRuns;
        verdict.refusal.installed = run.newestSeen;
        verdict.refusal.version = served;
        verdict.refusal.detail = QStringLiteral("%1 serves release %2, older than release %3 that %4 serves")
                                     .arg(here, served, run.newestSeen, run.newestSeenAt);
        verdict.accepted.reset();
    }
    if (!served.isEmpty() && (run.newestSeen.isEmpty() || compareVersions(served, run.newestSeen) > 0)) {
        run.newestSeen = served;
        run.newestSeenAt = here;
    }
    if (!verdict.accepted) {
        shared.releaseRefusal = verdict.refusal;
        stopConnecting_ = true;
        return;
    }
    if (!run.release) {
        shared.reports.push_back({Report::ReleaseTaken, 0, 0, -1, verdict.accepted->describe()});
        if (!verdict.accepted->trustedComment.isEmpty())
            shared.reports.push_back({Report::Note, 0, 0, -1,
                                      QStringLiteral("Its trusted comment: %1").arg(verdict.accepted->trustedComment)});
        run.releaseSource = here;
    }
    shared.setSizes(verdict.accepted->release.sizes, manifest_);
    shared.digests = verdict.accepted->release.sha256;
    run.release = std::move(verdict.accepted);
}

void TransferWorker::placeRelease(const AcceptedRelease& release)
{
    const std::string folder = QDir::toNativeSeparators(QDir::cleanPath(target_)).toStdString();
    for (const auto& [name, bytes] :
         {std::pair{kReleaseFile, release.bytes}, std::pair{kReleaseSignatureFile, release.signature}}) {
        platform::StagingFile file;
        std::string error;
        const std::string path = QDir::toNativeSeparators(target_ + name).toStdString();
        if (!file.create(folder, name.toStdString(), error) ||
            !file.write(bytes.constData(), static_cast<std::size_t>(bytes.size()), error) ||
            !file.commit(path, true, false, error)) {
            const QString text = QStringLiteral("The release could not be placed in the folder: %1: %2")
                                     .arg(name, QString::fromStdString(error));
            emit told([text](TransferObserver& observer) { observer.note(text); });
            return;
        }
    }
    const QString text = QStringLiteral("Release %1 placed in the folder").arg(release.release.version);
    emit told([text](TransferObserver& observer) { observer.note(text); });
}

void TransferWorker::connectPersistently(SourceConnection& ftp, const std::atomic_bool& giveUp)
{
    for (std::size_t attempt = 0;; ++attempt) {
        try {
            connectServer(ftp);
            return;
        } catch (const SourceError&) {
            ftp.disconnect();
            if (attempt == std::size(kReconnectPauses) || giveUp)
                throw;
        }
        pauseUnless(giveUp, kReconnectPauses[attempt]);
    }
}

void TransferWorker::connectFirst(SourceConnection& ftp, int connection, Shared& shared)
{
    std::optional<SourceError> full;
    try {
        connectServer(ftp);
        return;
    } catch (const SourceError& refusal) {
        ftp.disconnect();
        // A full server is waited for only when no other source is left.
        if (refusal.connectFailure() != ConnectFailure::busy || !shared.waitWhenFull)
            throw;
        full = refusal;
    }
    bool asks = false;
    {
        const std::lock_guard lock(shared.mutex);
        if (!shared.loggedIn && shared.asker < 0)
            shared.asker = connection;
        asks = shared.asker == connection;
    }
    if (asks) {
        try {
            const bool in = waitForRoom(ftp, shared, *full, stopConnecting_, [&shared] {
                const std::lock_guard lock(shared.mutex);
                return shared.loggedIn;
            });
            if (in)
                return;
        } catch (const SourceError&) {
            {
                const std::lock_guard lock(shared.mutex);
                shared.askerGaveUp = true;
            }
            shared.changed.notify_all();
            throw;
        }
        // Another connection got in meanwhile: this one tries once more, as the others do.
    } else {
        std::unique_lock lock(shared.mutex);
        while (!shared.loggedIn && !shared.askerGaveUp && !stopConnecting_ && !abort_)
            shared.changed.wait_for(lock, kFlagLook);
        if (!shared.loggedIn || stopConnecting_ || abort_)
            throw *full;
    }
    connectServer(ftp);
}

bool TransferWorker::waitForRoom(SourceConnection& ftp, Shared& shared, SourceError refusal,
                                 const std::atomic_bool& giveUp, const std::function<bool()>& enough)
{
    using namespace std::chrono;
    const auto began = steady_clock::now();
    std::mt19937 random{std::random_device{}()};
    std::uniform_real_distribution<double> spread(0.5, 1.5);
    for (int attempt = 0;; ++attempt) {
        auto wait = busyPause(attempt, spread(random));
        if (busyLimit_) {
            const auto left = *busyLimit_ - duration_cast<milliseconds>(steady_clock::now() - began);
            if (left <= milliseconds(0))
                throw refusal;
            wait = std::min(wait, left);
        }
        const auto until = steady_clock::now() + wait;
        const auto secondsLeft = [&] {
            return int((duration_cast<milliseconds>(until - steady_clock::now()).count() + 999) / 1000);
        };
        int said = secondsLeft();
        shared.post({Report::Busy, 0, said, 1, refusal.message()});
        while (!giveUp && steady_clock::now() < until) {
            if (enough())
                return false;
            std::this_thread::sleep_for(kFlagLook);
            const int now = secondsLeft();
            if (now != said && now > 0) {
                said = now;
                shared.post({Report::Busy, 0, said, 0, refusal.message()});
            }
        }
        if (giveUp)
            throw refusal;
        try {
            connectServer(ftp);
            return true;
        } catch (const SourceError& again) {
            ftp.disconnect();
            if (again.connectFailure() != ConnectFailure::busy || giveUp)
                throw;
            refusal = again;
        }
    }
}

bool TransferWorker::connectAgain(SourceConnection& ftp, Shared& shared)
{
    // A server may still count the connection we closed a moment ago
    // against its limit per address or user (421, or 530 "too many"): any
    // refusal is tried again after a short pause, a few times. A server
    // that is still full then is waited for when no other connection is at
    // work to take this one's files.
    try {
        try {
            connectPersistently(ftp, abort_);
        } catch (const SourceError& refusal) {
            bool alone = false;
            {
                const std::lock_guard lock(shared.mutex);
                alone = shared.working <= 1;
            }
            if (refusal.connectFailure() != ConnectFailure::busy || !alone)
                throw;
            waitForRoom(ftp, shared, refusal, abort_, [] { return false; });
        }
        return true;
    } catch (const SourceError& refusal) {
        const std::lock_guard lock(shared.mutex);
        shared.reconnectError = QStringLiteral("Connecting again failed: ") + refusal.message();
        shared.reports.push_back({Report::Note, 0, 0, -1, shared.reconnectError});
        return false;
    }
}

void TransferWorker::connectServer(SourceConnection& ftp)
{
    ftp.disconnect();
    ftp.connect();
}

void TransferWorker::removeStagingLeftovers() const
{
    // Staging files of a run that was killed; nothing but exactly our own
    // names, and none that another installer is filling right now.
    const QDir folder(target_);
    const QStringList entries = folder.entryList(QDir::Files | QDir::Hidden | QDir::System);
    QStringList stagedNames = {kReleaseFile, kReleaseSignatureFile};
    stagedNames << manifest_.names();
    // A start kept for a digest (16 digits) stays for the file's own turn;
    // any other tag of ours (a run's own, or one cut short) is of no use.
    for (const QString& entry : entries) {
        const std::string fileName = entry.toStdString();
        for (const QString& name : stagedNames) {
            const std::optional<std::string> tag = platform::stagingTag(fileName, name.toStdString());
            if (tag && !platform::isResumableStagingName(fileName, name.toStdString()))
                platform::removeUnusedStagingFile(QDir::toNativeSeparators(folder.filePath(entry)).toStdString());
        }
    }
}

void TransferWorker::removeStaleStaging(const QString& name, const QByteArray& digest) const
{
    const QDir folder(target_);
    const std::string tag = digest.toLower().left(16).toStdString();
    for (const QString& entry : folder.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        std::string found;
        if (platform::isResumableStagingName(entry.toStdString(), name.toStdString(), &found) && found != tag)
            platform::removeUnusedStagingFile(QDir::toNativeSeparators(folder.filePath(entry)).toStdString());
    }
}

void TransferWorker::run()
{
    TransferOutcome outcome;
    // The server first, then each mirror in turn.
    sources_.clear();
    sources_.push_back(std::make_unique<FtpSource>(settings_, responseTimeout_));
    for (const Mirror& mirror : settings_.mirrors) {
        if (mirror.scheme == Mirror::https)
            sources_.push_back(std::make_unique<HttpsSource>(mirror.host, mirror.path, settings_, responseTimeout_));
        else
            sources_.push_back(std::make_unique<FtpSource>(mirror, settings_, responseTimeout_));
    }
    if (onlySource_ >= 0 && onlySource_ < static_cast<int>(sources_.size())) {
        std::unique_ptr<Source> only = std::move(sources_[static_cast<size_t>(onlySource_)]);
        sources_.clear();
        sources_.push_back(std::move(only));
    }
    removeStagingLeftovers();
    const int count = manifest_.size();
    const int sourceCount = static_cast<int>(sources_.size());
    RunState run(count);
    std::vector<int> files(static_cast<size_t>(count));
    std::iota(files.begin(), files.end(), 0);
    bool anyLoggedIn = false;
    std::optional<SourceError> refusal;  // why the last source tried could not be used
    QString reconnectError;
    const auto began = std::chrono::steady_clock::now();
    for (int round = 0;; ++round) {
        bool everyFull = true;
        for (int source = 0; source < sourceCount && !files.empty() && !cancel_; ++source) {
            Shared shared;
            shared.source = source;
            shared.lastSource = source == sourceCount - 1;
            shared.waitWhenFull = sourceCount == 1;
            shared.run = &run;
            // Only the files that the sources before could not serve.
            shared.handed.assign(static_cast<size_t>(count), 1);
            for (const int index : files)
                shared.handed[static_cast<size_t>(index)] = 0;
            run.retry.clear();
            abort_ = cancel_.load();
            stopConnecting_ = cancel_.load();
            fetchAll(shared, outcome);
            const QString here = sources_[static_cast<size_t>(source)]->describe();
            const QString next = shared.lastSource ? QString() : sources_[static_cast<size_t>(source) + 1]->describe();
            QString why;
            if (!shared.loggedIn) {
                refusal = shared.firstRefusal ? shared.firstRefusal : shared.otherRefusal;
                reconnectError = shared.reconnectError;
                why = refusal ? refusal->message() : shared.reconnectError;
                everyFull = everyFull && refusal && refusal->connectFailure() == ConnectFailure::busy;
            } else {
                anyLoggedIn = true;
                everyFull = false;
                if (shared.releaseRefusal) {
                    if (!run.firstRefusal)
                        run.firstRefusal = shared.releaseRefusal;
                    why = shared.releaseRefusal->describe();
                } else {
                    files = run.retry;
                    if (!files.empty())
                        why = QStringLiteral("%1 of its files could not be fetched there").arg(files.size());
                }
            }
            if (!why.isEmpty() && !cancel_ && sourceCount > 1 && round == 0)
                emit told([here, why, next](TransferObserver& observer) { observer.sourceLeft(here, why, next); });
        }
        // Every source full: the run waits its turn, then asks them all again in turn.
        if (sourceCount < 2 || anyLoggedIn || !everyFull || cancel_ || !refusal ||
            !waitForSources(round, refusal->message(), began))
            break;
    }

    if (cancel_) {
        // Nothing more is told; what ended is in the outcome.
    } else if (!anyLoggedIn) {
        outcome.stopped = true;
        outcome.error = refusal ? refusal->message() : reconnectError;
        outcome.failure = refusal ? refusal->connectFailure() : ConnectFailure::other;
        if (outcome.error.isEmpty())
            outcome.error = QStringLiteral("Connection to the server lost");
        emit finished(outcome);
        return;
    } else if (!run.release && run.firstRefusal) {
        // No source served a release that is the distributor's: nothing was fetched.
        outcome.stopped = true;
        outcome.releaseRefusal = run.firstRefusal;
        outcome.error = run.firstRefusal->describe();
        emit finished(outcome);
        return;
    } else {
        // What no source could serve ends as it failed first.
        for (const int index : files)
            if (!run.ended[static_cast<size_t>(index)] && run.heldBack.contains(index))
                run.ended[static_cast<size_t>(index)] = run.heldBack.value(index);
        tellInOrder(run, outcome);
    }
    outcome.release = run.release;
    for (const std::optional<FileOutcome>& file : run.ended)
        outcome.files.push_back(file.value_or(FileOutcome{}));
    // Every file in place and verified by the release (the user's own data
    // kept or fetched): the release goes into the folder, so that no later
    // run on any device takes an older one.
    bool whole = outcome.release && !cancel_;
    for (const FileOutcome& file : outcome.files)
        whole = whole && (file.kind == FileOutcome::kept || file.verified());
    if (whole)
        placeRelease(*outcome.release);
    emit finished(outcome);
}

bool TransferWorker::waitForSources(int attempt, const QString& reply, std::chrono::steady_clock::time_point began)
{
    using namespace std::chrono;
    static thread_local std::mt19937 random{std::random_device{}()};
    std::uniform_real_distribution<double> spread(0.5, 1.5);
    auto wait = busyPause(attempt, spread(random));
    if (busyLimit_) {
        const auto left = *busyLimit_ - duration_cast<milliseconds>(steady_clock::now() - began);
        if (left <= milliseconds(0))
            return false;
        wait = std::min(wait, left);
    }
    const auto until = steady_clock::now() + wait;
    const auto secondsLeft = [&] {
        return int((duration_cast<milliseconds>(until - steady_clock::now()).count() + 999) / 1000);
    };
    int said = secondsLeft();
    emit told([reply, said](TransferObserver& observer) { observer.serverBusy(reply, said, true); });
    while (!cancel_ && steady_clock::now() < until) {
        std::this_thread::sleep_for(kFlagLook);
        if (const int now = secondsLeft(); now != said && now > 0) {
            said = now;
            emit told([reply, now](TransferObserver& observer) { observer.serverBusy(reply, now, false); });
        }
    }
    return !cancel_;
}

void TransferWorker::fetchAll(Shared& shared, TransferOutcome& outcome)
{
    // Every connection lives on its own thread and ends there; leaving this
    // scope ends and joins them on every path, then closes the sessions, so
    // the next run can connect again.
    std::vector<std::unique_ptr<SourceConnection>> sessions;
    // Qt's threads: they use Qt, and Qt's threads end Qt's per-thread state
    // themselves. (With MinGW, a std::thread whose end left Qt's regular
    // expressions' per-thread state to the C runtime crashed there.)
    std::vector<std::unique_ptr<QThread>> threads;
    struct Join {
        TransferWorker& worker;
        std::vector<std::unique_ptr<QThread>>& threads;
        ~Join()
        {
            worker.abort_ = true;
            worker.stopConnecting_ = true;
            for (const auto& thread : threads)
                thread->wait();
        }
    } join{*this, threads};
    const auto start = [&](SourceConnection& ftp, int connection) {
        {
            const std::lock_guard lock(shared.mutex);
            ++shared.working;
        }
        threads.emplace_back(QThread::create([this, &ftp, connection, &shared] {
            fetchFiles(ftp, connection, shared);
            {
                const std::lock_guard lock(shared.mutex);
                --shared.working;
            }
            shared.changed.notify_all();
        }));
        threads.back()->start();
        // A thread that the system could not create never runs: it is not
        // waited for, and the other connections do its share.
        if (!threads.back()->isRunning() && !threads.back()->isFinished()) {
            threads.pop_back();
            {
                const std::lock_guard lock(shared.mutex);
                --shared.working;
                if (shared.reconnectError.isEmpty())
                    shared.reconnectError = QStringLiteral("The system could not start a thread for a connection");
            }
            shared.changed.notify_all();
        }
    };

    // All connections are made at once; the first that logs in lists the
    // folder, and the others take files once the sizes are known. The run
    // fails only when none can be made, with the first connection's reason.
    // Pinned digests are known now: files may begin before the listing.
    if (settings_.releaseKeys.isEmpty())
        shared.digests = settings_.sha256;
    const int left = static_cast<int>(std::count(shared.handed.begin(), shared.handed.end(), 0));
    const int allowed = std::clamp(settings_.connections, 1, ServerSettings::kMaxConnections);
    const int wanted = std::min(sources_[static_cast<size_t>(shared.source)]->parallel(allowed),
                                shared.handed.empty() ? manifest_.size() : left);
    for (int i = 0; i < std::max(wanted, 1); ++i) {
        sessions.push_back(newConnection(shared.source));
        start(*sessions.back(), i);
    }
    report(shared, outcome);
}

}  // namespace vyk
