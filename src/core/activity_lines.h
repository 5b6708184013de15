#pragma once
// The activity list's lines of a run, in the window's words: where the
// files go, and every file that is not in place (or was kept) with the
// server's or the system's message.
#include "core/outcomes.h"

#include <QString>
#include <QStringList>

namespace vyk {

// "> to <folder>": the transfers have begun.
QString activityFolderLine(const QString& folder);
// A file that failed, was not begun or was kept: "> /<name>", then its
// message in quotes (the line to select). Nothing for a file in place.
QStringList activityFileLines(const QString& name, const FileOutcome& outcome);

}  // namespace vyk
