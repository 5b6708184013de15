/*
 * Finds out whether the file at a path already has the wanted content, judged by its SHA-256
 * digest. The cheap checks come first, and only a file that passes them is read through.
 */
#include "net/local_copy.h"

#include "core/language.h"
#include "platform/files.h"
#include "platform/sha256.h"

#include <QDir>
#include <QFileInfo>

namespace vyk {

LocalCopy localCopyOf(const QString& path, const ManifestEntry& entry, qint64 size, const QByteArray& digest,
                      const std::atomic_bool* cancel, const std::function<void(const QString&)>& waiting)
{
    if (!entry.replace || digest.isEmpty())
        return {};
    const QFileInfo local(path);
    // isFile() follows links, so a link is ruled out by itself. A negative size skips the size
    // check.
    if (local.isSymLink() || !local.isFile() || (size >= 0 && local.size() != size))
        return {};
    const QString shown = QDir::toNativeSeparators(local.absoluteFilePath());
    const std::string native = shown.toStdString();
    // Told before the read, because the read may wait for the download.
    if (platform::isOnlineOnlyCopy(native) && waiting)
        waiting(QStringLiteral("its online-only copy is being brought down by the sync client"));
    platform::Sha256 hash;
    const platform::CopyRead read = platform::readLocalCopy(
        native, [&](const char* bytes, std::size_t count) { hash.add(bytes, count); }, cancel);
    switch (read.outcome) {
    case platform::CopyRead::read:
        if (QByteArray::fromStdString(hash.hexDigest()) == digest)
            return {LocalCopy::upToDate, {}};
        break;
    case platform::CopyRead::cloudUnavailable:
        return {LocalCopy::unavailable, onlineOnlyUnavailableText(shown, QString::fromStdString(read.error))};
    // Both end like differing content; the result alone does not tell them apart.
    case platform::CopyRead::cancelled:
    case platform::CopyRead::unreadable:
        break;
    }
    return {};
}

}  // namespace vyk
