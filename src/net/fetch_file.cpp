#include "net/fetch_file.h"

#include "net/incoming_file.h"

namespace vyk {

qint64 fetchFile(SourceConnection& source, const FetchRequest& request, const FetchPlacing& placing)
{
    const auto cancelled = [&] { return placing.cancel && placing.cancel->load(); };
    // The bytes grow in a staging file beside the destination; with a
    // digest, one that keeps what an earlier try or run left.
    IncomingFile incoming(request.localPath, request.replace, *placing.buffers, request.sha256, request.size);
    qint64 offset = 0;
    // From where the staged bytes end; where the source cannot go on from
    // there, or what was staged proves not to be this file, once more from
    // the first byte.
    for (;;) {
        offset = incoming.offset();
        const SourceConnection::Received received =
            source.receive(request.name, incoming, request.size, request.progress);
        if (received.offsetRefused) {
            incoming.restart();
            continue;
        }
        // The last bytes reach the file before anything is judged; a cancel
        // that came with them still keeps the old copy, up to the move itself.
        incoming.finishWriting();
        if (cancelled())
            throw SourceError(QStringLiteral("Transfer cancelled"), ConnectFailure::none, FetchFailure::cancelled);
        qint64 size = request.size >= 0 ? request.size : received.statedSize;
        // Neither known before nor stated: the source tells the size now,
        // after the bytes. (What a source states for a transfer that goes on
        // from an offset may be what is left only.)
        if (size < 0 || (offset > 0 && request.size < 0))
            size = source.sizeOf(request.name);
        try {
            incoming.verify(size, request.sha256, QStringLiteral("/") + request.name);
        } catch (const SourceError&) {
            // Bytes that an earlier try left did not belong to this file after
            // all (another release, a byte changed): once more, whole.
            if (offset > 0 && source.connected()) {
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
            throw SourceError(QStringLiteral("Transfer cancelled"), ConnectFailure::none, FetchFailure::cancelled);
        break;
    }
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

}  // namespace vyk
