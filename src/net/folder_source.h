#pragma once
// A folder that holds a published release as a source of the files: a LAN
// share, a USB stick, a local copy of the server. Everything the run does
// with a server it does with the folder: the release check, the digests,
// staging and verifying each file before it takes its place.
#include "net/source.h"

#include <QString>

namespace vyk {

class FolderSource : public Source {
public:
    // `folder`: the folder's path, in the system's form.
    explicit FolderSource(QString folder);
    QString describe() const override;
    std::unique_ptr<SourceConnection> open() const override;
    // A disk is read best by few readers at once.
    int parallel(int connections) const override { return std::min(connections, 2); }

private:
    QString folder_;
};

}  // namespace vyk
