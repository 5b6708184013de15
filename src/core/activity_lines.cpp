/*
 * Builds a run's activity list lines as plain texts; the outcome's kind decides whether a file
 * gets two lines or none.
 */
#include "core/activity_lines.h"

namespace vyk {

QString activityFolderLine(const QString& folder)
{
    return QStringLiteral("> to ") + folder;
}

QStringList activityFileLines(const QString& name, const FileOutcome& outcome)
{
    if (outcome.kind == FileOutcome::fetched || outcome.kind == FileOutcome::upToDate)
        return {};
    return {QStringLiteral("> /") + name, QStringLiteral(">   \"") + outcome.message + QLatin1Char('"')};
}

}  // namespace vyk
