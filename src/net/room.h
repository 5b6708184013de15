#pragma once
// How many bytes a run will write into the folder, once the files' sizes
// are known: each file to fetch whole, less what staging already holds of
// it. A file without the replace flag that is there, and a copy that already
// has the file's size (most likely the published one: its digest tells
// later), need no room.
#include "core/manifest.h"

#include <QByteArray>
#include <QString>

#include <vector>

namespace vyk {

struct RoomItem {
    ManifestEntry entry;
    qint64 size = -1;   // -1: not known (counted as nothing)
    QByteArray digest;  // its staged start's name comes from it
};

qint64 bytesToWrite(const QString& folder, const std::vector<RoomItem>& items);

}  // namespace vyk
