#pragma once
// One installation into a folder at a time on this computer: a run holds a
// lock named after the folder (in the temporary folder, not in the shared
// folder, which a sync client would carry to every device) until it ends.
// A lock whose run has died is taken over.
#include <QLockFile>
#include <QString>

#include <memory>

namespace vyk {

class RunLock {
public:
    // Takes the lock for `folder`; held() says whether it was had, and
    // holder() which process holds it when not.
    explicit RunLock(const QString& folder);
    bool held() const { return held_; }
    QString holder() const { return holder_; }
    // The log's and the command line's words when it is not held.
    QString busyText(const QString& folder) const;

private:
    std::unique_ptr<QLockFile> lock_;
    bool held_ = false;
    QString holder_;
};

}  // namespace vyk
