#include "net/incoming_file.h"

#include "core/language.h"
#include "net/source.h"
#include "platform/sha256.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace vyk {

IncomingFile::IncomingFile(const QString& localPath, bool replace, ChunkWriter::Pool& buffers, const QByteArray& sha256,
                           qint64 size)
    : localPath_(localPath), replace_(replace), buffers_(buffers)
{
    const QFileInfo local(localPath);
    if (!replace && (local.exists() || local.isSymLink()))
        throw SourceError(targetExistsText(), ConnectFailure::none, FetchFailure::exists);
    nativePath_ = QDir::toNativeSeparators(local.absoluteFilePath());
    std::string error;
    const std::string folder = QDir::toNativeSeparators(local.absolutePath()).toStdString();
    if (sha256.isEmpty()) {
        if (!part_.create(folder, local.fileName().toStdString(), error))
            throw SourceError(
                QStringLiteral("Cannot create file \"%1\": %2").arg(nativePath_, QString::fromStdString(error)),
                ConnectFailure::none, FetchFailure::ours);
    } else {
        const QString staged = QDir(local.absolutePath())
                                   .filePath(QString::fromStdString(platform::resumableStagingName(
                                       local.fileName().toStdString(), sha256.toLower().toStdString())));
        std::uint64_t held = 0;
        bool foreign = false;
        if (part_.resume(QDir::toNativeSeparators(staged).toStdString(), held, error, &foreign)) {
            // Its first bytes say whether it is a program (read through its handle).
            head_ = QByteArray::fromStdString(part_.head(4));
        } else if (foreign) {
            // Something that is not our start has the name: it is left alone,
            // and the bytes grow under a name of this run's own.
            if (!part_.create(folder, local.fileName().toStdString(), error))
                throw SourceError(
                    QStringLiteral("Cannot create file \"%1\": %2").arg(nativePath_, QString::fromStdString(error)),
                    ConnectFailure::none, FetchFailure::ours);
        } else {
            throw SourceError(QStringLiteral("Cannot write file \"%1\": %2")
                                  .arg(QDir::toNativeSeparators(staged), QString::fromStdString(error)),
                              ConnectFailure::none, FetchFailure::ours);
        }
        offset_ = static_cast<qint64>(held);
        // Longer than the file can be: nothing in it is worth going on from.
        if (size >= 0 && offset_ > size) {
            if (!part_.restart(error))
                throw SourceError(QStringLiteral("Cannot write file \"%1\": %2")
                                      .arg(QDir::toNativeSeparators(staged), QString::fromStdString(error)),
                                  ConnectFailure::none, FetchFailure::ours);
            offset_ = 0;
        }
        if (offset_ == 0)
            head_.clear();
        received_ = offset_;
    }
    writer_ = std::make_unique<ChunkWriter>(part_, buffers);
    if (!writer_->error().isEmpty())
        throw SourceError(QStringLiteral("Cannot write file \"%1\": %2").arg(nativePath_, writer_->error()),
                          ConnectFailure::none, FetchFailure::ours);
}

QString IncomingFile::tooLong(qint64 size) const
{
    return sizeFromRelease_ ? QStringLiteral("Server sent more than the %1 bytes that the release names").arg(size)
                            : QStringLiteral("Server sent more than the %1 bytes it announced").arg(size);
}

bool IncomingFile::add(const char* data, std::size_t bytes, qint64 limit)
{
    // Never more than the size the server announced.
    if (limit >= 0 && received_ + static_cast<qint64>(bytes) > limit) {
        error_ = tooLong(limit);
        overflowed_ = true;
        return false;
    }
    if (!writer_->add(data, bytes)) {
        error_ = QStringLiteral("Cannot write file \"%1\": %2").arg(nativePath_, writer_->error());
        return false;
    }
    if (head_.size() < 4)
        head_.append(data, static_cast<qsizetype>(std::min<std::size_t>(bytes, 4)));
    received_ += static_cast<qint64>(bytes);
    return true;
}

void IncomingFile::restart()
{
    // What is still on its way to the file goes first, then everything.
    writer_->finish();
    writer_.reset();
    std::string error;
    if (!part_.restart(error))
        throw SourceError(
            QStringLiteral("Cannot write file \"%1\": %2").arg(nativePath_, QString::fromStdString(error)),
            ConnectFailure::none, FetchFailure::ours);
    received_ = 0;
    offset_ = 0;
    overflowed_ = false;
    head_.clear();
    error_.clear();
    writer_ = std::make_unique<ChunkWriter>(part_, buffers_);
    if (!writer_->error().isEmpty())
        throw SourceError(QStringLiteral("Cannot write file \"%1\": %2").arg(nativePath_, writer_->error()),
                          ConnectFailure::none, FetchFailure::ours);
}

void IncomingFile::finishWriting()
{
    if (!writer_->finish()) {
        // What could not be written leaves nothing worth going on from.
        part_.forget();
        throw SourceError(QStringLiteral("Cannot write file \"%1\": %2").arg(nativePath_, writer_->error()),
                          ConnectFailure::none, FetchFailure::ours);
    }
}

void IncomingFile::verify(qint64 size, const QByteArray& sha256, const QString& remotePath)
{
    // Without any size only a digest can show that the file is whole.
    if (size < 0 && sha256.isEmpty())
        throw SourceError(
            QStringLiteral("The server did not tell the size of %1, so the transfer cannot be known to be "
                           "complete")
                .arg(remotePath),
            ConnectFailure::none, FetchFailure::mismatch);
    if (size >= 0 && received_ > size)
        throw SourceError(tooLong(size), ConnectFailure::none, FetchFailure::mismatch);
    if (size >= 0 && received_ < size)
        throw SourceError(QStringLiteral("Transfer incomplete: %1 of %2 bytes received").arg(received_).arg(size),
                          ConnectFailure::none, FetchFailure::mismatch);
    // The bytes go to the device; a checked file's digest is taken from what
    // the staging file holds, read back meanwhile, so what is verified is
    // exactly what takes the destination's place. (Hashing while the bytes
    // arrive would compete with the transfer for the processor; the flush
    // leaves it idle.)
    platform::Sha256 hash;
    std::string error;
    if (!part_.flush(sha256.isEmpty() ? nullptr : &hash, error)) {
        part_.forget();
        throw SourceError(
            QStringLiteral("Cannot write file \"%1\": %2").arg(nativePath_, QString::fromStdString(error)),
            ConnectFailure::none, FetchFailure::ours);
    }
    if (!sha256.isEmpty()) {
        const QByteArray actual = QByteArray::fromStdString(hash.hexDigest());
        if (actual != sha256.toLower())
            throw SourceError(QStringLiteral("Checksum mismatch: expected SHA-256 %1, received %2")
                                  .arg(QString::fromLatin1(sha256.toLower()), QString::fromLatin1(actual)),
                              ConnectFailure::none, FetchFailure::mismatch);
    }
}

void IncomingFile::commit(const platform::HeldFileWait& wait)
{
    // A program is made runnable where the system has such a right.
    const bool program = head_.startsWith("#!") || head_.startsWith("\x7f"
                                                                    "ELF");
    std::string error;
    if (!part_.commit(nativePath_.toStdString(), replace_, program, error, wait)) {
        if (!replace_ && QFileInfo::exists(localPath_))
            throw SourceError(targetExistsText(), ConnectFailure::none, FetchFailure::exists);
        throw SourceError(
            QStringLiteral("Cannot replace file \"%1\": %2").arg(nativePath_, QString::fromStdString(error)),
            ConnectFailure::none, FetchFailure::ours);
    }
}

QString IncomingFile::fileName() const
{
    return QFileInfo(localPath_).fileName();
}

}  // namespace vyk
