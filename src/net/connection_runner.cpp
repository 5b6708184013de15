#include "net/connection_runner.h"

#include "net/backoff.h"
#include "net/fetch_file.h"
#include "net/local_copy.h"
#include "net/room.h"
#include "net/staging_sweep.h"

#include <QDir>

#include <chrono>
#include <iterator>

namespace vyk {
namespace {

// A file's progress is told every this many bytes, and at its end.
constexpr qint64 kProgressStep = 256 * 1024;
// A server that limits the connections per address may still count the one
// we just closed: connecting again is tried after these pauses.
constexpr std::chrono::milliseconds kReconnectPauses[] = {
    std::chrono::milliseconds(300), std::chrono::milliseconds(700), std::chrono::milliseconds(1500),
    std::chrono::milliseconds(2500)};
// Where another source stands behind this one, a file must come at least
// this fast (and no slower than it would in six hours): a mirror that
// trickles is left for the next, which goes on from the staged bytes.
constexpr qint64 kSaneRate = 1024;
constexpr qint64 kSaneSeconds = 6 * 3600;

// How long a release whose signature does not match waits before its pair is read again.
constexpr std::chrono::milliseconds kPairPause{1500};

qint64 saneRate(qint64 size)
{
    return std::max(kSaneRate, size > 0 ? size / kSaneSeconds : 0);
}

}  // namespace

ConnectionRunner::ConnectionRunner(TransferPass& pass, SourceConnection& connection, int number)
    : pass_(pass), connection_(connection), number_(number)
{
    enter(ConnectionPhase::connecting);
}

void ConnectionRunner::enter(ConnectionPhase phase)
{
    phase_ = phase;
    connection_.setCancelFlag(token().flag());
}

const CancelToken& ConnectionRunner::token() const
{
    // A connection still being made is given up once nothing needs it.
    return phase_ == ConnectionPhase::connecting || phase_ == ConnectionPhase::waitingForRoom ? pass_.stopConnecting
                                                                                              : pass_.abort;
}

void ConnectionRunner::run()
{
    // Every connection is made at once. A source that refuses some of them
    // (too many for this user or address, a login refused, a greeting that
    // never comes) costs nothing: the pass goes on with those it has, and
    // does not wait for one that is not made by the time no file is left.
    if (connectFirst()) {
        bool lister = false;
        {
            const std::lock_guard lock(pass_.mutex);
            lister = !pass_.loggedIn;
            pass_.loggedIn = true;
        }
        pass_.someoneIn.cancel();
        enter(lister ? ConnectionPhase::listing : ConnectionPhase::fetching);
        if (lister)
            list();
        else if (pass_.gate.active()) {
            // No file begins before the signed release has named its digest.
            std::unique_lock lock(pass_.mutex);
            pass_.changed.wait(lock, [this] { return pass_.listed || pass_.abort.cancelled(); });
        }
        enter(ConnectionPhase::fetching);
        fetchFromQueue();
    }
    connection_.disconnect();
    enter(ConnectionPhase::done);
}

bool ConnectionRunner::connectFirst()
{
    try {
        connectOrWait();
    } catch (const SourceError& refusal) {
        // (One that gave up with the probe has nothing of its own to say.)
        if (!pass_.from.probesOnce() || number_ == 0)
            pass_.post({PassReport::Note, 0, 0, -1,
                        QStringLiteral("Connection %1 was not made: %2").arg(number_ + 1).arg(refusal.message())});
        {
            const std::lock_guard lock(pass_.mutex);
            // The connection that waited for a full source speaks for the pass.
            const bool first = number_ == 0 || pass_.asker == number_;
            std::optional<SourceError>& reason = first ? pass_.firstRefusal : pass_.otherRefusal;
            if (!reason || pass_.asker == number_)
                reason = refusal;
            if (number_ == 0)
                pass_.probeFailed = true;
        }
        pass_.changed.notify_all();
    }
    return connection_.connected() && !pass_.stopConnecting.cancelled();
}

void ConnectionRunner::connectOrWait()
{
    // Where one probe answers for the source, the others join it once it
    // is in, and give up with it: a source that never answers costs one
    // time-out, not one for each connection in a row.
    if (pass_.from.probesOnce() && number_ > 0) {
        {
            std::unique_lock lock(pass_.mutex);
            pass_.changed.wait(
                lock, [this] { return pass_.loggedIn || pass_.probeFailed || pass_.stopConnecting.cancelled(); });
            if (!pass_.loggedIn || pass_.stopConnecting.cancelled())
                throw SourceError(pass_.firstRefusal ? pass_.firstRefusal->message()
                                                     : QStringLiteral("%1 did not answer").arg(pass_.from.describe()),
                                  pass_.firstRefusal ? pass_.firstRefusal->connectFailure() : ConnectFailure::other);
        }
        connection_.join();
        return;
    }
    std::optional<SourceError> full;
    try {
        connectServer();
        return;
    } catch (const SourceError& refusal) {
        connection_.disconnect();
        // A full source is waited for only when no other source is left.
        if (refusal.connectFailure() != ConnectFailure::busy || !pass_.waitWhenFull)
            throw;
        full = refusal;
    }
    bool asks = false;
    {
        const std::lock_guard lock(pass_.mutex);
        if (!pass_.loggedIn && pass_.asker < 0)
            pass_.asker = number_;
        asks = pass_.asker == number_;
    }
    if (asks) {
        try {
            if (waitForRoom(*full, pass_.stopConnecting, /*untilSomeoneIn=*/true))
                return;
        } catch (const SourceError&) {
            {
                const std::lock_guard lock(pass_.mutex);
                pass_.askerGaveUp = true;
            }
            pass_.changed.notify_all();
            throw;
        }
        // Another connection got in meanwhile: this one tries once more, as the others do.
    } else {
        std::unique_lock lock(pass_.mutex);
        pass_.changed.wait(lock,
                           [this] { return pass_.loggedIn || pass_.askerGaveUp || pass_.stopConnecting.cancelled(); });
        if (!pass_.loggedIn || pass_.stopConnecting.cancelled())
            throw *full;
    }
    connectServer();
}

bool ConnectionRunner::waitForRoom(SourceError refusal, CancelToken& giveUp, bool untilSomeoneIn)
{
    const ConnectionPhase was = phase_;
    if (was == ConnectionPhase::connecting)
        enter(ConnectionPhase::waitingForRoom);
    struct Back {
        ConnectionRunner& runner;
        ConnectionPhase was;
        ~Back() { runner.enter(was); }
    } back{*this, was};
    Backoff backoff(pass_.request.busyLimit);
    // Ends the pauses when the run gives up, or when another connection is in.
    CancelToken wake{&giveUp};
    CancelToken::Subscription someoneIn;
    if (untilSomeoneIn)
        someoneIn = pass_.someoneIn.onCancel([&wake] { wake.cancel(); });
    for (int attempt = 0;; ++attempt) {
        const std::optional<std::chrono::milliseconds> pause = backoff.pause(attempt);
        if (!pause)
            throw refusal;
        const QString reply = refusal.message();
        countDown(wake, *pause, [&](int seconds, bool begins) {
            pass_.post({PassReport::Busy, 0, seconds, begins ? 1 : 0, reply});
        });
        if (giveUp.cancelled())
            throw refusal;
        if (untilSomeoneIn && pass_.someoneIn.cancelled())
            return false;
        try {
            connectServer();
            return true;
        } catch (const SourceError& again) {
            connection_.disconnect();
            if (again.connectFailure() != ConnectFailure::busy || giveUp.cancelled())
                throw;
            refusal = again;
        }
    }
}

void ConnectionRunner::connectServer()
{
    connection_.disconnect();
    connection_.connect();
}

void ConnectionRunner::connectPersistently(CancelToken& giveUp)
{
    for (std::size_t attempt = 0;; ++attempt) {
        try {
            connectServer();
            return;
        } catch (const SourceError&) {
            connection_.disconnect();
            if (attempt == std::size(kReconnectPauses) || giveUp.cancelled())
                throw;
        }
        giveUp.sleepFor(kReconnectPauses[attempt]);
    }
}

bool ConnectionRunner::connectAgain()
{
    // A server may still count the connection we closed a moment ago
    // against its limit per address or user (421, or 530 "too many"): any
    // refusal is tried again after a short pause, a few times. A server
    // that is still full then is waited for when no other connection is at
    // work to take this one's files.
    const ConnectionPhase was = phase_;
    enter(ConnectionPhase::reconnecting);
    try {
        try {
            connectPersistently(pass_.abort);
        } catch (const SourceError& refusal) {
            bool alone = false;
            {
                const std::lock_guard lock(pass_.mutex);
                alone = pass_.working <= 1;
            }
            if (refusal.connectFailure() != ConnectFailure::busy || !alone)
                throw;
            waitForRoom(refusal, pass_.abort, /*untilSomeoneIn=*/false);
        }
        enter(was);
        return true;
    } catch (const SourceError& refusal) {
        enter(was);
        const std::lock_guard lock(pass_.mutex);
        pass_.reconnectError = QStringLiteral("Connecting again failed: ") + refusal.message();
        pass_.reports.push_back({PassReport::Note, 0, 0, -1, pass_.reconnectError});
        return false;
    }
}

void ConnectionRunner::list()
{
    pass_.post({PassReport::LoggedIn, 0});
    if (pass_.gate.active()) {
        // The signed release names every file's digest and size: no listing.
        checkRelease();
    } else {
        // Every file's size, once: a file is complete only with exactly as
        // many bytes. A listing that stalled or was too large took the
        // connection along: it is made again when it takes its first file.
        // The other connections begin their files meanwhile.
        const QHash<QString, qint64> sizes = connection_.listSizes().value_or(QHash<QString, qint64>());
        const std::lock_guard lock(pass_.mutex);
        pass_.setSizes(sizes);
    }
    checkRoom();
    {
        const std::lock_guard lock(pass_.mutex);
        pass_.listed = true;
        pass_.reports.push_back({PassReport::Listed, 0});
    }
    pass_.changed.notify_all();
}

void ConnectionRunner::checkRoom()
{
    QHash<QString, qint64> sizes;
    QHash<QString, QByteArray> digests;
    {
        const std::lock_guard lock(pass_.mutex);
        sizes = pass_.sizes;
        digests = pass_.digests;
    }
    const QString refusal = roomRefusal(pass_.request, pass_.files, sizes, digests);
    if (refusal.isEmpty())
        return;
    {
        const std::lock_guard lock(pass_.mutex);
        pass_.noRoom = refusal;
        pass_.queue.close();
    }
    pass_.stopConnecting.cancel();
}

void ConnectionRunner::checkRelease()
{
    if (const QString note = pass_.gate.folderNote(); !note.isEmpty())
        pass_.post({PassReport::Note, 0, 0, -1, note});
    ReleaseGate::Judgement judgement;
    try {
        judgement = judgeRelease();
        // The pair is two files: read between the uploads of a publish, the
        // signature is the last release's. Both are read again once, after
        // a short pause, before the release is refused.
        if (judgement.refusal && judgement.refusal->kind == ReleaseRefusal::notSigned && !judgement.refusal->legacy &&
            pass_.abort.sleepFor(kPairPause)) {
            pass_.post({PassReport::Note, 0, 0, -1,
                        QStringLiteral("The release's signature does not match it (%1): both are read again")
                            .arg(judgement.refusal->detail)});
            judgement = judgeRelease();
        }
    } catch (const SourceError& error) {
        // Cancelled, or the connection went: the pass ends as it would for a file.
        if (connection_.cancelled() || !connection_.connected()) {
            const std::lock_guard lock(pass_.mutex);
            if (pass_.lost.isEmpty())
                pass_.lost = connection_.connected() ? error.message() : connection_.lossMessage();
            pass_.queue.close();
            return;
        }
        judgement = pass_.gate.unavailable(error.message());
    }
    if (!judgement.accepted) {
        {
            const std::lock_guard lock(pass_.mutex);
            pass_.releaseRefusal = judgement.refusal;
            pass_.queue.close();
        }
        pass_.stopConnecting.cancel();
        return;
    }
    const std::lock_guard lock(pass_.mutex);
    if (!judgement.note.isEmpty())
        pass_.reports.push_back({PassReport::Note, 0, 0, -1, judgement.note});
    if (judgement.firstTaken) {
        pass_.reports.push_back({PassReport::ReleaseTaken, 0, 0, -1, judgement.accepted->describe()});
        if (!judgement.accepted->trustedComment.isEmpty())
            pass_.reports.push_back(
                {PassReport::Note, 0, 0, -1,
                 QStringLiteral("Its trusted comment: %1").arg(judgement.accepted->trustedComment)});
    }
    pass_.setSizes(judgement.accepted->release.sizes);
    pass_.digests = judgement.accepted->release.sha256;
}

ReleaseGate::Judgement ConnectionRunner::judgeRelease()
{
    const QByteArray bytes = connection_.fetchSmall(kReleaseFile, kMaxReleaseFile);
    const QByteArray signature = connection_.fetchSmall(kReleaseSignatureFile, kMaxReleaseSignature);
    return pass_.gate.judge(bytes, signature, pass_.from.describe());
}

void ConnectionRunner::fetchFromQueue()
{
    for (;;) {
        int index = -1;
        bool noneLeft = false;
        {
            const std::lock_guard lock(pass_.mutex);
            index = pass_.abort.cancelled() ? -1 : pass_.queue.take();
            noneLeft = !pass_.queue.anyLeft();
        }
        if (noneLeft)
            pass_.stopConnecting.cancel();
        if (index < 0 || !fetchTaken(index))
            return;
    }
}

bool ConnectionRunner::fetchTaken(int index)
{
    if (!connection_.connected()) {
        // The connection went with a failure of ours (or a transfer that we
        // ended): it is made again now that a file needs it. One that the
        // source dropped (while listing) is not: the pass ends.
        const bool ours = connection_.lostByLocalFailure();
        if (!ours || !connectAgain()) {
            {
                const std::lock_guard lock(pass_.mutex);
                pass_.queue.giveBack(index);
                if (!ours && pass_.lost.isEmpty())
                    pass_.lost = connection_.lossMessage();
                if (!ours)
                    pass_.queue.close();
            }
            if (!ours)
                pass_.stopConnecting.cancel();
            return false;
        }
    }
    PassReport ended = fetchOne(index);
    bool dropped = false;
    if (ended.file.kind == FileOutcome::failed && !pass_.abort.cancelled() && !connection_.lostByLocalFailure() &&
        !connection_.connected()) {
        // The source dropped the connection: the pass ends. The transfers
        // under way on the other connections finish; no file is handed out
        // any more. (A failure of ours that took the connection along costs
        // this file only: the connection is made again for the next file.)
        const std::lock_guard lock(pass_.mutex);
        pass_.lost = connection_.lossMessage();
        pass_.queue.close();
        pass_.reports.push_back({PassReport::Note, 0, 0, -1,
                                 QStringLiteral("Connection %1 was dropped: %2").arg(number_ + 1).arg(pass_.lost)});
        dropped = true;
    }
    if (dropped)
        pass_.stopConnecting.cancel();
    // The file's end goes out before anything else is tried.
    pass_.post(std::move(ended));
    return !dropped;
}

Fetched ConnectionRunner::fetchByContentOrName(int index, FetchRequest& fetch, const FetchPlacing& placing,
                                               qint64& transferred)
{
    // A release served by content: the file by its content address first,
    // which no cache holds an older file under; by its name where the
    // source has no such address (an older layout).
    const QString name = fetch.name;
    if (!pass_.gate.takenByContent() || fetch.sha256.isEmpty())
        return vyk::fetchFile(connection_, fetch, placing, &transferred);
    fetch.name = contentPath(fetch.sha256);
    try {
        return vyk::fetchFile(connection_, fetch, placing, &transferred);
    } catch (const SourceError& error) {
        if (error.fetchFailure() != FetchFailure::refused)
            throw;
        pass_.post({PassReport::Note, index, 0, -1,
                    QStringLiteral("%1 is not served by its content there (%2): asked for by its name")
                        .arg(name, error.message())});
    }
    fetch.name = name;
    return vyk::fetchFile(connection_, fetch, placing, &transferred);
}

PassReport ConnectionRunner::fetchOne(int index)
{
    const TransferRequest& request = pass_.request;
    const ManifestEntry& entry = request.manifest.at(index);
    QByteArray digest;
    qint64 size = -1;
    {
        const std::lock_guard lock(pass_.mutex);
        digest = pass_.digests.value(entry.name).toLower();
        size = pass_.sizes.value(entry.name, -1);
    }
    PassReport ended{PassReport::Ended, index};
    FileOutcome& file = ended.file;
    const LocalCopy copy =
        localCopyOf(request.folder + entry.name, entry, size, digest, pass_.abort.flag(), [&](const QString& why) {
            pass_.post({PassReport::Waiting, index, 0, -1, why});
        });
    // What an earlier run staged for another digest (another release, a
    // pin changed), or for a file now in place, is of no use any more.
    removeStaleStaging(request.folder, entry.name, copy.kind == LocalCopy::upToDate ? QByteArray() : digest);
    if (copy.kind == LocalCopy::upToDate) {
        file.kind = FileOutcome::upToDate;
        file.digest = digest;
        return ended;
    }
    if (copy.kind == LocalCopy::unavailable) {
        file.kind = FileOutcome::failed;
        file.failure = FetchFailure::held;
        file.message = copy.why;
        return ended;
    }
    pass_.post({PassReport::Started, index});
    const auto began = std::chrono::steady_clock::now();
    connection_.setMinimumRate(pass_.lastSource ? 0 : saneRate(size));
    // Progress goes out every 256 KiB and at the end, not for every packet.
    qint64 reported = -1;
    FetchRequest fetch{entry.name, request.folder + entry.name, entry.replace, digest, size, {}};
    fetch.shownName = entry.name;
    fetch.sizeFromRelease = pass_.gate.active() && size >= 0;
    fetch.progress = [&](qint64 done, qint64 total) {
        file.bytes = done;
        if (reported < 0 || done - reported >= kProgressStep || done == total) {
            reported = done;
            pass_.post({PassReport::Bytes, index, done, total});
        }
    };
    FetchPlacing placing;
    placing.buffers = &buffers_;
    placing.heldFileWait = request.heldFileWait;
    placing.cancel = pass_.abort.flag();
    placing.waiting = [this, index](const QString&, const QString& reason) {
        pass_.post({PassReport::Waiting, index, 0, -1, reason});
    };
    placing.note = [this, index](const QString& text) { pass_.post({PassReport::Note, index, 0, -1, text}); };
    placing.brokeOff = [&](qint64 bytes, const QString& why, std::chrono::milliseconds pause) {
        pass_.post({PassReport::Note, index, 0, -1,
                    QStringLiteral("%1 broke off at %2 bytes (%3): connection %4 tries again in %5 ms")
                        .arg(entry.name)
                        .arg(bytes)
                        .arg(why)
                        .arg(number_ + 1)
                        .arg(pause.count())});
        return pass_.abort.sleepFor(pause);
    };
    placing.reconnect = [this] { return connectAgain(); };
    try {
        file.resumedFrom = fetchByContentOrName(index, fetch, placing, file.transferred).resumedFrom;
        file.kind = FileOutcome::fetched;
        file.digest = digest;
        file.source = pass_.from.describe();
        file.sourceIndex = pass_.source;
        if (connection_.finalReplyLost())
            pass_.post({PassReport::Note, index, 0, -1,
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

}  // namespace vyk
