#pragma once
// Publishing a signed release into the folder that users' sources serve
// (the origin of a web server or CDN, a share), in the order that keeps
// every installation whole while it runs: the files by their content
// first, then by their names, the release pair last, each file written
// under a name of its own and then moved into place; and the content that
// only releases older than the last `keep` used, removed.
#include "net/minisign.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace vyk {

struct UploadResult {
    bool done = false;
    QString refusal;      // why nothing was uploaded
    QStringList said;     // what was done, a line each
    QStringList removed;  // what --keep removed
};

// `keys`: the distributor's; `say` hears each step as it is done.
UploadResult uploadRelease(const QString& folder, const QString& destination, int keep, const QList<MinisignKey>& keys,
                           const std::function<void(const QString&)>& say = {});

}  // namespace vyk
