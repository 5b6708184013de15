#pragma once
#include <QString>

namespace vyk {

// The start folder of the last call, for the picker to preselect.
extern QString browseStartFolder;

// Shows the modal folder picker with `startFolder` preselected (when given)
// and a new-folder button only when allowed; `folder` receives the chosen
// folder, or empty text when the user cancelled.
void browseForFolder(const QString& title, const QString& startFolder, bool allowNewFolder, QString& folder);

}  // namespace vyk
