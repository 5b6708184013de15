#pragma once
// What earlier runs staged in the folder and is of no use any more: nothing
// but exactly our own names, and none that another installer is filling now.
#include <QByteArray>
#include <QString>
#include <QStringList>

namespace vyk {

// At a run's start: the staging files of a run that was killed. A start kept
// for a digest stays for the file's own turn; any other tag of ours (a run's
// own, or one cut short) goes. `names`: the files that may be staged.
void removeStagingLeftovers(const QString& folder, const QStringList& names);
// What a run staged for `name` under another digest than `digest` (under
// any, where it is empty).
void removeStaleStaging(const QString& folder, const QString& name, const QByteArray& digest);

}  // namespace vyk
