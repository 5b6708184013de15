#pragma once
// What a transfer phase is asked to do, as one value: the list, the folder,
// the sources in the order they are tried, what the files must match, and
// the limits. `transferRequest()` (source_list.h) makes one from the settings.
#include "core/manifest.h"
#include "net/minisign.h"
#include "net/server_settings.h"
#include "net/source.h"
#include "platform/disk_space.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <optional>
#include <vector>

namespace vyk {

struct TransferRequest {
    QString folder;  // ends in its separator
    Manifest manifest = Manifest::product();
    // The server, then the mirrors: tried in turn.
    std::vector<std::shared_ptr<const Source>> sources;
    // The digests the files must match (pinned), or the distributor's keys,
    // whose signed release then names them.
    QHash<QString, QByteArray> pins;
    QList<MinisignKey> releaseKeys;
    // Connections at once (1 to 8), of which a source may use fewer.
    int connections = ServerSettings::kDefaultConnections;
    // How long a file held by another program is waited for.
    std::chrono::milliseconds heldFileWait{10000};
    // How long full sources are waited for before the run gives up (none:
    // for as long as the run lasts, until it is cancelled).
    std::optional<std::chrono::milliseconds> busyLimit;
    // The run's one time, for every check of a release.
    QDateTime now = QDateTime::currentDateTimeUtc();
    // How much room the folder's drive has (the system's answer by default).
    std::function<platform::DiskSpace(const std::string& folder)> freeSpace = platform::queryFreeSpace;
};

}  // namespace vyk
