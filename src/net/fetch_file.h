#pragma once
// Fetching one file from a source into the folder, the same for every
// protocol: the bytes grow in a staging file beside the destination, which
// takes its place only when complete (exactly the size it must have: known
// before, else as the source states it) and, with a digest, matching it.
// Without the replace flag an existing file is never touched. With a digest
// the staging file is kept when the transfer breaks off, and the next try
// (or run) goes on from where it ended; where the source cannot, or what was
// staged does not match, it begins again from the first byte. What to keep
// of the staged bytes is decided here alone: a source only reports what
// happened (bytes taken, an offset refused, a size stated).
#include "net/chunk_writer.h"
#include "net/source.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>

namespace vyk {

struct FetchRequest {
    QString name;       // as the source knows it
    QString localPath;  // where it goes
    bool replace = true;
    QByteArray sha256;  // lower-case hex; empty: none pinned
    qint64 size = -1;   // -1: not known before
    SourceConnection::Progress progress;
    bool sizeFromRelease = false;  // `size` is what the signed release names
    QString shownName = {};        // the file's name in what is said (empty: `name`)
};

struct FetchPlacing {
    ChunkWriter::Pool* buffers = nullptr;  // the writers' chunks, kept from file to file
    // A file whose old copy or staging file another program holds for a
    // moment (a virus scanner, a sync client) is waited for this long;
    // `waiting` is told the file's name and the system's reason before each pause.
    std::chrono::milliseconds heldFileWait{10000};
    std::function<void(const QString& name, const QString& reason)> waiting;
    const std::atomic_bool* cancel = nullptr;

    // With both set, a line that breaks while the file arrives costs only
    // what was lost: the file goes on from its staged bytes on a new
    // connection, for as long as the tries bring it further. `brokeOff` hears
    // how far the try came and why it broke, and waits `pause` (false: no
    // more tries, a cancel); `reconnect` makes the connection again (false:
    // it cannot be made). A staged start that proves wrong is fetched again
    // whole on a new connection too.
    std::function<bool(qint64 bytes, const QString& why, std::chrono::milliseconds pause)> brokeOff;
    std::function<bool()> reconnect;
    // What only the log hears: a file that went on and arrived whole.
    std::function<void(const QString& text)> note;
};

struct Fetched {
    qint64 resumedFrom = 0;  // the staged bytes that its last try went on from (0: from the first byte)
};

// Fetches the file and puts it in place; throws SourceError. `transferred`,
// where given, receives what came over the network, every try of it, also
// when it throws.
Fetched fetchFile(SourceConnection& source, const FetchRequest& request, const FetchPlacing& placing,
                  qint64* transferred = nullptr);

}  // namespace vyk
