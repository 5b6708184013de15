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
        if ((!item.entry.replace && (copy.exists() || copy.isSymLink())) || (copy.isFile() && copy.size() == item.size))
            continue;
        qint64 staged = 0;
        if (!item.digest.isEmpty()) {
            const QFileInfo start(QDir(folder).filePath(QString::fromStdString(
                platform::resumableStagingName(item.entry.name.toStdString(), item.digest.toLower().toStdString()))));
            if (start.isFile() && !start.isSymLink())
                staged = std::min(start.size(), item.size);
        }
        needed += item.size - staged;
    }
    return needed;
}

}  // namespace vyk
