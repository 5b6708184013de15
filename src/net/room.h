#pragma once
// How many bytes a run will write into the folder, once the files' sizes
// are known: each file to fetch whole, less what staging already holds of
// it. A file without the replace flag that is there, and a copy that already
// has the file's size (most likely the published one: its digest tells
// later), need no room.
#include "core/manifest.h"
#include "net/transfer_request.h"

#include <QHash>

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

// Why the folder of `request` has too little room for the files of the list
// by `files` (their `sizes` and `digests` known), or nothing when it has.
QString roomRefusal(const TransferRequest& request, const std::vector<int>& files, const QHash<QString, qint64>& sizes,
                    const QHash<QString, QByteArray>& digests);

}  // namespace vyk
