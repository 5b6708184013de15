#pragma once
// Whether the folder's copy of a file is already what was published: only a
// pinned or released digest proves it (a file without the replace flag is
// never touched anyway). Reading an online-only copy makes its sync client
// bring it down first.
#include "core/manifest.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <functional>

namespace vyk {

struct LocalCopy {
    enum Kind {
        changed,      // absent, or not the published bytes: to fetch
        upToDate,     // exactly the digest
        unavailable,  // an online-only copy that its sync client cannot bring down now
    };
    Kind kind = changed;
    QString why;  // unavailable: the file's message
};

// `size` -1 where not known; `waiting` hears why the reading waits (a sync
// client bringing the copy down); `cancel` ends the reading.
LocalCopy localCopyOf(const QString& path, const ManifestEntry& entry, qint64 size, const QByteArray& digest,
                      const std::atomic_bool* cancel, const std::function<void(const QString&)>& waiting);

}  // namespace vyk
