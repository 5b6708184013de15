#include "net/fetch_file.h"

#include "net/incoming_file.h"

#include <algorithm>
#include <iterator>

namespace vyk {
namespace {

// A try that broke off is tried again after these pauses (the longer the
// more tries brought it no further), at most this many times without
// progress, and this many times in all.
constexpr std::chrono::milliseconds kBrokenPauses[] = {std::chrono::milliseconds(250), std::chrono::milliseconds(500),
                                                       std::chrono::milliseconds(1000),
                                                       std::chrono::milliseconds(2000)};
constexpr int kMaxFruitlessTries = 4;
// A try that waited the whole reply time-out and brought nothing: twice in a
// row ends the file (a server that stalls it will not send it).
constexpr int kMaxEmptyStalls = 2;
constexpr int kMaxTries = 32;

[[noreturn]] void throwCancelled()
{
    throw SourceError(QStringLiteral("Transfer cancelled"), ConnectFailure::none, FetchFailure::cancelled);
}

// One try: from where the staged bytes end; where the source cannot go on
// from there, or what was staged proves not to be this file, once more from
// the first byte. Returns the offset that the bytes went on from.
qint64 fetchOnce(SourceConnection& source, const FetchRequest& request, const FetchPlacing& placing,
                 qint64& transferred)
{
    const auto cancelled = [&] { return placing.cancel && placing.cancel->load(); };
    IncomingFile incoming(request.localPath, request.replace, *placing.buffers, request.sha256, request.size);
    incoming.setSizeFromRelease(request.sizeFromRelease);
    // What each receive brought counts, whatever becomes of it.
    struct Count {
        IncomingFile& incoming;
        qint64& transferred;
        qint64 from = 0;
        void since(qint64 offset) { from = offset; }
        void add() { transferred += std::max<qint64>(incoming.received() - from, 0); }
    } count{incoming, transferred};
    for (;;) {
        const qint64 offset = incoming.offset();
        count.since(offset);
        SourceConnection::Received received;
        try {
            received = source.receive(request.name, incoming, request.size, request.progress);
            count.add();
        } catch (const SourceError&) {
            count.add();
            // Bytes that could not be taken (the disk, more than the file
            // holds) leave nothing worth going on from.
            if (!incoming.error().isEmpty())
                incoming.forget();
            throw;
        }
        if (received.offsetRefused) {
            incoming.restart();
            if (source.connected())
                continue;
            // The source gave the connection up with it: the next try, on a
            // new one, begins at the first byte.
            throw SourceError(received.refusal, ConnectFailure::none, FetchFailure::broken);
        }
        // The last bytes reach the file before anything is judged; a cancel
        // that came with them still keeps the old copy, up to the move itself.
        incoming.finishWriting();
        if (cancelled())
            throwCancelled();
        qint64 size = request.size >= 0 ? request.size : received.statedSize;
        // Neither known before nor stated: the source tells the size now,
        // after the bytes. (What a source states for a transfer that goes on
        // from an offset may be what is left only.)
        if (size < 0 || (offset > 0 && request.size < 0))
            size = source.sizeOf(request.name);
        try {
            incoming.verify(size, request.sha256, QStringLiteral("/") + request.name);
        } catch (const SourceError&) {
            // Bytes that an earlier try left did not belong to this file
            // after all (another release, a byte changed): once more, whole,
            // on a new connection where this one has gone.
            if (offset > 0 && (source.connected() || (placing.reconnect && placing.reconnect()))) {
                incoming.restart();
                continue;
            }
            // Short of its size, what came is a start to go on from; any
            // other fault leaves nothing worth keeping.
            if (size < 0 || incoming.received() >= size)
                incoming.forget();
            throw;
        }
        if (cancelled())
            throwCancelled();
        platform::HeldFileWait wait;
        wait.total = placing.heldFileWait;
        wait.waiting = [&](const std::string& reason) {
            if (cancelled())
                return false;
            if (placing.waiting)
                placing.waiting(incoming.fileName(), QString::fromStdString(reason));
            return true;
        };
        incoming.commit(wait);
        return offset;
    }
}

}  // namespace

Fetched fetchFile(SourceConnection& source, const FetchRequest& request, const FetchPlacing& placing,
                  qint64* transferred)
{
    qint64 over = 0;
    struct Tell {
        qint64& over;
        qint64* to;
        ~Tell()
        {
            if (to)
                *to = over;
        }
    } tell{over, transferred};
    const auto cancelled = [&] { return placing.cancel && placing.cancel->load(); };
    // How far each try came, by what it told of its bytes.
    qint64 reached = 0;
    FetchRequest tried = request;
    tried.progress = [&](qint64 done, qint64 total) {
        reached = done;
        if (request.progress)
            request.progress(done, total);
    };
    const bool retries = placing.brokeOff && placing.reconnect;
    qint64 furthest = 0;
    int fruitless = 0;
    int emptyStalls = 0;
    for (int tries = 1;; ++tries) {
        reached = 0;
        try {
            const qint64 offset = fetchOnce(source, tried, placing, over);
            if (tries > 1 && offset > 0 && placing.note)
                placing.note(QStringLiteral("%1 went on from byte %2 and arrived whole")
                                 .arg(request.shownName.isEmpty() ? request.name : request.shownName)
                                 .arg(offset));
            return {offset};
        } catch (const SourceError& error) {
            if (!retries || error.fetchFailure() != FetchFailure::broken || cancelled() || tries >= kMaxTries)
                throw;
            const bool further = tries == 1 ? reached > 0 : reached > furthest;
            if (tries == 1)
                furthest = reached;
            if (reached > furthest)
                fruitless = 0;
            else if (tries > 1)
                ++fruitless;
            furthest = std::max(furthest, reached);
            emptyStalls = error.stalled() && !further ? emptyStalls + 1 : 0;
            if (fruitless >= kMaxFruitlessTries || emptyStalls >= kMaxEmptyStalls)
                throw;
            const auto pause =
                kBrokenPauses[static_cast<size_t>(std::min<int>(fruitless, int(std::size(kBrokenPauses)) - 1))];
            if (!placing.brokeOff(reached, error.message(), pause))
                throw;
            // On a new connection: a broken one does not always know it yet.
            source.disconnect();
            if (!placing.reconnect())
                throw;
        }
    }
}

}  // namespace vyk
