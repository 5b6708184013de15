/*
 * Serves files out of a local folder through the same connection interface that the fetch loop
 * uses for other sources. FolderSource turns its path into a URL for messages and hands both to
 * each connection it opens. A connection keeps no file open between calls: every read opens the
 * file by name, and connect() only checks the folder and sets a flag. Failures are thrown as
 * SourceError, whose FetchFailure kind decides whether fetchFile() may try again.
 */
#include "net/folder_source.h"

#include "net/incoming_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

namespace vyk {
namespace {

// A file is read in pieces of this size, each handed on before the next.
constexpr qint64 kPiece = 256 * 1024;

class FolderConnection : public SourceConnection {
public:
    FolderConnection(QString folder, QString shown) : folder_(std::move(folder)), shown_(std::move(shown)) {}

    void setCancelFlag(const std::atomic_bool* cancel) override { cancel_ = cancel; }
    void connect() override
    {
        const QFileInfo folder(folder_);
        if (!folder.isDir() || !folder.isReadable())
            throw SourceError(QStringLiteral("%1 is not a folder that can be read").arg(shown_),
                              ConnectFailure::unreachable);
        connected_ = true;
    }
    bool connected() const override { return connected_; }
    void disconnect() override { connected_ = false; }

    std::optional<QHash<QString, qint64>> listSizes() override
    {
        QHash<QString, qint64> sizes;
        // Without QDir::Hidden the listing leaves hidden files out, though sizeOf() still finds
        // them by name.
        for (const QFileInfo& file : QDir(folder_).entryInfoList(QDir::Files))
            sizes.insert(file.fileName(), file.size());
        return sizes;
    }

    QByteArray fetchSmall(const QString& name, qsizetype limit) override
    {
        QFile file(pathOf(name));
        open(file, name);
        // A file of exactly the limit passes; the bounded read below holds even if the file grows
        // after this check.
        if (file.size() > limit)
            throw SourceError(QStringLiteral("%1 is larger than %2 bytes").arg(shownOf(name)).arg(limit),
                              ConnectFailure::none, FetchFailure::refused);
        return file.read(limit);
    }

    Received receive(const QString& name, IncomingFile& incoming, qint64 expectedSize,
                     const Progress& progress) override
    {
        QFile file(pathOf(name));
        open(file, name);
        const qint64 offset = incoming.offset();
        // An offset equal to the size is accepted: the first read is then empty and nothing is
        // added. With 700 bytes staged and a file of 500, the offset is refused and fetchOnce()
        // restarts from the first byte.
        if (offset > file.size() || !file.seek(offset))
            return {true, QStringLiteral("%1 has no byte %2").arg(shownOf(name)).arg(offset), -1};
        QByteArray piece;
        for (;;) {
            // Looked at before each piece, so a cancel waits for at most one read and write of 256
            // KiB.
            if (cancel_ && *cancel_)
                throw SourceError(QStringLiteral("Transfer cancelled"), ConnectFailure::none, FetchFailure::cancelled);
            piece = file.read(kPiece);
            if (piece.isEmpty())
                break;
            // More bytes than the file may hold is a mismatch; any other refusal to take them is a
            // failure on this side.
            if (!incoming.add(piece.constData(), static_cast<std::size_t>(piece.size()), expectedSize))
                throw SourceError(incoming.error(), ConnectFailure::none,
                                  incoming.overflowed() ? FetchFailure::mismatch : FetchFailure::ours);
            // received() includes the staged start, so progress goes on from the offset, not from
            // 0.
            if (progress)
                progress(incoming.received(), file.size());
        }
        // An empty read means either the end or an error, so the error is checked after the loop;
        // "broken" is the one kind that fetchFile() retries.
        if (file.error() != QFileDevice::NoError)
            throw SourceError(QStringLiteral("%1 cannot be read: %2").arg(shownOf(name), file.errorString()),
                              ConnectFailure::none, FetchFailure::broken);
        // This is the whole file's size, also when reading began at an offset.
        return {false, {}, file.size()};
    }

    qint64 sizeOf(const QString& name) override
    {
        const QFileInfo file(pathOf(name));
        return file.isFile() ? file.size() : -1;
    }
    bool lostByLocalFailure() const override { return false; }
    bool finalReplyLost() const override { return false; }
    bool cancelled() const override { return cancel_ && *cancel_; }
    QString lossMessage() const override { return QStringLiteral("%1 is gone").arg(shown_); }

private:
    QString pathOf(const QString& name) const { return QDir(folder_).filePath(name); }
    QString shownOf(const QString& name) const { return shown_ + name; }
    // Only a plain file is read: a FIFO would wait for a writer for good.
    void open(QFile& file, const QString& name) const
    {
        // Checked by path before opening, since opening a FIFO could already block.
        const QFileInfo info(file.fileName());
        if (!info.exists())
            throw SourceError(QStringLiteral("%1 is not in the folder").arg(shownOf(name)), ConnectFailure::none,
                              FetchFailure::refused);
        if (!info.isFile())
            throw SourceError(QStringLiteral("%1 is not a regular file").arg(shownOf(name)), ConnectFailure::none,
                              FetchFailure::refused);
        if (!file.open(QIODevice::ReadOnly))
            throw SourceError(QStringLiteral("%1 cannot be read: %2").arg(shownOf(name), file.errorString()),
                              ConnectFailure::none, FetchFailure::refused);
    }

    QString folder_;
    QString shown_;
    // Not owned: the flag must outlive its use here, and null means that nothing can cancel.
    const std::atomic_bool* cancel_ = nullptr;
    bool connected_ = false;
};

}  // namespace

FolderSource::FolderSource(QString folder) : folder_(std::move(folder))
{
}

QString FolderSource::describe() const
{
    QString url = QUrl::fromLocalFile(QDir::fromNativeSeparators(folder_)).toString();
    if (!url.endsWith(QLatin1Char('/')))
        url += QLatin1Char('/');
    return url;
}

std::unique_ptr<SourceConnection> FolderSource::open() const
{
    return std::make_unique<FolderConnection>(folder_, describe());
}

}  // namespace vyk
