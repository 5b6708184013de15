#include "net/incoming_file.h"

#include "net/ftp_session.h"
#include "platform/sha256.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace vyk {

IncomingFile::IncomingFile(const QString& localPath, bool replace, ChunkWriter::Pool& buffers)
    : localPath_(localPath), replace_(replace)
{
    const QFileInfo local(localPath);
    if (!replace && (local.exists() || local.isSymLink()))
        throw FtpError(kTargetExists);
    nativePath_ = QDir::toNativeSeparators(local.absoluteFilePath());
    std::string error;
    if (!part_.create(QDir::toNativeSeparators(local.absolutePath()).toStdString(), local.fileName().toStdString(), error))
        throw FtpError(QStringLiteral("Cannot create file \"%1\": %2").arg(nativePath_, QString::fromStdString(error)));
    writer_ = std::make_unique<ChunkWriter>(part_, buffers);
    if (!writer_->error().isEmpty())
        throw FtpError(QStringLiteral("Cannot write file \"%1\": %2").arg(nativePath_, writer_->error()));
}

bool IncomingFile::add(const char* data, std::size_t bytes, qint64 limit)
{
    // Never more than the size the server announced.
    if (limit >= 0 && received_ + static_cast<qint64>(bytes) > limit) {
        error_ = QStringLiteral("Server sent more than the %1 bytes it announced").arg(limit);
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

void IncomingFile::finishWriting()
{
    if (!writer_->finish())
        throw FtpError(QStringLiteral("Cannot write file \"%1\": %2").arg(nativePath_, writer_->error()));
}

void IncomingFile::verify(qint64 size, const QByteArray& sha256, const QString& remotePath)
{
    // Without any size only a digest can show that the file is whole.
    if (size < 0 && sha256.isEmpty())
        throw FtpError(QStringLiteral("The server did not tell the size of %1, so the transfer cannot be known to be "
                                      "complete")
                           .arg(remotePath));
    if (size >= 0 && received_ > size)
        throw FtpError(QStringLiteral("Server sent more than the %1 bytes it announced").arg(size));
    if (size >= 0 && received_ < size)
        throw FtpError(QStringLiteral("Transfer incomplete: %1 of %2 bytes received").arg(received_).arg(size));
    // The bytes go to the device; a checked file's digest is taken from what
    // the staging file holds, read back meanwhile, so what is verified is
    // exactly what takes the destination's place. (Hashing while the bytes
    // arrive would compete with the transfer for the processor; the flush
    // leaves it idle.)
    platform::Sha256 hash;
    std::string error;
    if (!part_.flush(sha256.isEmpty() ? nullptr : &hash, error))
        throw FtpError(QStringLiteral("Cannot write file \"%1\": %2").arg(nativePath_, QString::fromStdString(error)));
    if (!sha256.isEmpty()) {
        const QByteArray actual = QByteArray::fromStdString(hash.hexDigest());
        if (actual != sha256.toLower())
            throw FtpError(QStringLiteral("Checksum mismatch: expected SHA-256 %1, received %2")
                               .arg(QString::fromLatin1(sha256.toLower()), QString::fromLatin1(actual)));
    }
}

void IncomingFile::commit(const platform::HeldFileWait& wait)
{
    // A program is made runnable where the system has such a right.
    const bool program = head_.startsWith("#!") || head_.startsWith("\x7f" "ELF");
    std::string error;
    if (!part_.commit(nativePath_.toStdString(), replace_, program, error, wait)) {
        if (!replace_ && QFileInfo::exists(localPath_))
            throw FtpError(kTargetExists);
        throw FtpError(QStringLiteral("Cannot replace file \"%1\": %2").arg(nativePath_, QString::fromStdString(error)));
    }
}

QString IncomingFile::fileName() const
{
    return QFileInfo(localPath_).fileName();
}

} // namespace vyk
