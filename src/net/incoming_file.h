#pragma once
// A file as it arrives, and how it takes its place. Its bytes grow in a
// staging file beside the destination (written in bounded chunks on a thread
// of their own); it replaces anything only when it is whole: exactly the
// size it must have and, with a pinned digest, matching it, checked on what
// the staging file holds. Without the replace flag an existing destination is
// never touched. A failure throws SourceError with the message the user reads
// (the program's own words and the system's: nothing of the server's).
#include "net/chunk_writer.h"
#include "platform/files.h"

#include <QByteArray>
#include <QString>

#include <memory>

namespace vyk {

class IncomingFile {
public:
    // Refuses at once (FetchFailure::exists) without `replace` when the destination
    // is there; makes the staging file and starts its writer. With the
    // file's `sha256`, the staging file is the one named for that digest:
    // what an earlier try or run left in it stays (offset() bytes, unless
    // that is more than `size`), and so does what arrives now when the
    // transfer breaks off, for the next try to go on from.
    IncomingFile(const QString& localPath, bool replace, ChunkWriter::Pool& buffers, const QByteArray& sha256 = {},
                 qint64 size = -1);
    IncomingFile(const IncomingFile&) = delete;
    IncomingFile& operator=(const IncomingFile&) = delete;

    // Arriving bytes. False (error() says why) when they cannot be written
    // or would pass `limit`, the size the file must have (-1: not known).
    bool add(const char* data, std::size_t bytes, qint64 limit);
    // The bytes in the file so far, those it began with included.
    qint64 received() const { return received_; }
    // What it began with: the bytes that an earlier try left.
    qint64 offset() const { return offset_; }
    const QString& error() const { return error_; }
    // Whether add() refused bytes past the size the file must have.
    bool overflowed() const { return overflowed_; }
    // Drops every byte, to begin again from the first (a prefix that proved
    // wrong, a server that cannot go on from it). Throws.
    void restart();
    // Removed when it is not committed, whatever it holds.
    void forget() { part_.forget(); }

    // The last bytes reach the staging file; throws when they cannot.
    void finishWriting();
    // Whether the file is whole: `size` bytes (-1: the server told none, and
    // only a digest can show it) and `sha256` (empty: none pinned). Throws
    // what is wrong; `remotePath` names the file in the messages.
    void verify(qint64 size, const QByteArray& sha256, const QString& remotePath);
    // Takes the destination's place (a program made runnable where the system
    // has such a right), waiting for a holder as `wait` says. Throws.
    void commit(const platform::HeldFileWait& wait);

    QString fileName() const;
    // The size it must have is the signed release's (for the messages).
    void setSizeFromRelease(bool fromRelease) { sizeFromRelease_ = fromRelease; }

private:
    QString localPath_;
    QString nativePath_;
    bool replace_;
    ChunkWriter::Pool& buffers_;
    platform::StagingFile part_;
    // Declared after the staging file: it finishes before that goes
    // (removed unless committed).
    std::unique_ptr<ChunkWriter> writer_;
    QByteArray head_;  // the first bytes, to recognise a program
    qint64 received_ = 0;
    qint64 offset_ = 0;
    bool overflowed_ = false;
    bool sizeFromRelease_ = false;
    QString tooLong(qint64 size) const;
    QString error_;
};

}  // namespace vyk
