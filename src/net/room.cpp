/*
 * Adds up what the files to fetch will still write into the folder and compares that with the free
 * space the request reports. Files are looked up by name and size only, so the result is an
 * estimate made before the transfer.
 */
#include "net/room.h"

#include "platform/files.h"

#include <QDir>
#include <QFileInfo>

namespace vyk {

qint64 bytesToWrite(const QString& folder, const std::vector<RoomItem>& items)
{
    qint64 needed = 0;
    for (const RoomItem& item : items) {
        if (item.size <= 0)
            continue;
        const QFileInfo copy(folder + item.entry.name);
        // isSymLink() is asked as well because exists() follows a link and is false for one whose
        // target is gone.
        if ((!item.entry.replace && (copy.exists() || copy.isSymLink())) || (copy.isFile() && copy.size() == item.size))
            continue;
        qint64 staged = 0;
        if (!item.digest.isEmpty()) {
            const QFileInfo start(QDir(folder).filePath(QString::fromStdString(
                platform::resumableStagingName(item.entry.name.toStdString(), item.digest.toLower().toStdString()))));
            // Capped at the file's size, so that no file lowers the sum: 130 bytes staged for a
            // file of 100 add 0.
            if (start.isFile() && !start.isSymLink())
                staged = std::min(start.size(), item.size);
        }
        needed += item.size - staged;
    }
    return needed;
}

QString roomRefusal(const TransferRequest& request, const std::vector<int>& files, const QHash<QString, qint64>& sizes,
                    const QHash<QString, QByteArray>& digests)
{
    std::vector<RoomItem> items;
    for (const int index : files) {
        const ManifestEntry& entry = request.manifest.at(index);
        items.push_back({entry, sizes.value(entry.name, -1), digests.value(entry.name)});
    }
    const qint64 needed = bytesToWrite(request.folder, items);
    if (needed <= 0)
        return {};
    const platform::DiskSpace space =
        request.freeSpace(QDir::toNativeSeparators(QDir::cleanPath(request.folder)).toStdString());
    // A failed query of the disk gives no refusal.
    if (!space.ok || space.freeBytes >= needed)
        return {};
    return QStringLiteral("Not enough free space in %1 for the files to fetch: %2 needed, %3 free. Free some space "
                          "and install again (what was staged so far stays)")
        .arg(QDir::toNativeSeparators(request.folder), byteSizeText(needed), byteSizeText(space.freeBytes));
}

}  // namespace vyk
