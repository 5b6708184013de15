/*
 * Starts a program after comparing its SHA-256 with a digest the caller already holds, makes the
 * desktop shortcut, and turns both results into lines for the log. The start passes a row of
 * gates, and the first that fails fills a StartOutcome and returns, so that a launch is reached
 * only with a matching digest and no unverified companions. Hashing and launching go through the
 * same LaunchFile object, which ties the two together. The describing functions do no work of
 * their own: they read the outcome's kind or the shortcut's fields and choose the words.
 */
#include "run/verified_start.h"

#include "platform/launch.h"
#include "platform/sha256.h"
#include "shell/createWinShortcut.h"

#include <QDir>

namespace vyk {

StartOutcome startVerifiedFile(const QString& path, const QByteArray& digest, const QString& directory, void* owner,
                               const QStringList& companions, StartFrom from)
{
    // The kind starts as LaunchFailed, so the early returns below that set only `error` already
    // report a failed launch.
    StartOutcome outcome;
    // Downloaded code runs only when it is known to be what was published.
    if (digest.isEmpty()) {
        outcome.kind = StartOutcome::NotVerified;
        return outcome;
    }
    // And so does what it loads: a swapped library would run inside it.
    if (!companions.isEmpty()) {
        outcome.kind = StartOutcome::CompanionsNotVerified;
        outcome.unverified = companions;
        return outcome;
    }
    // The file is held from this check to its start: the bytes checked are the bytes started.
    platform::LaunchFile program;
    std::string error;
    // A sync client or a scanner that has the new file open is waited for a moment, as for its move.
    if (!program.open(QDir::toNativeSeparators(path).toStdString(), error, platform::HeldFileWait{})) {
        outcome.error = QString::fromStdString(error);
        return outcome;
    }
    // The copy is checked, and started, in its place.
    if (from == StartFrom::privateCopy && !program.usePrivateCopy(error)) {
        // The kind stays LaunchFailed here too: without its copy the program is not started from
        // its own folder instead.
        outcome.error = QString::fromStdString(error);
        return outcome;
    }
    platform::Sha256 hash;
    // The bytes are hashed as they are read, piece by piece, so the program need not fit in memory
    // at once.
    if (!program.read([&](const char* bytes, std::size_t size) { hash.add(bytes, size); }, error)) {
        outcome.kind = StartOutcome::Unreadable;
        outcome.error = QString::fromStdString(error);
        return outcome;
    }
    // Only the pinned side is lowered, since a digest may be written in upper case: "AB12" in the
    // settings matches a computed "ab12".
    if (QByteArray::fromStdString(hash.hexDigest()) != digest.toLower()) {
        outcome.kind = StartOutcome::Changed;
        return outcome;
    }
    const platform::LaunchResult result = program.launch(owner, std::string(), directory.toStdString());
    // Success is asked first, then refusal by the user; what remains is a failure, with the
    // system's words in `error`.
    outcome.kind = result.ok         ? StartOutcome::Started
                   : result.declined ? StartOutcome::Declined
                                     : StartOutcome::LaunchFailed;
    outcome.error = QString::fromStdString(result.error);
    return outcome;
}

DesktopShortcut makeDesktopShortcut(const QString& folder)
{
    DesktopShortcut shortcut;
    std::string linkPath;
    std::string reason;
    try {
        // The call sets linkPath only after the save was tried, so an exception leaves it empty
        // and `saved` false.
        shortcut.saved =
            createExeShortcut("vyk", "vyk", folder.toStdString(), std::string(), "quillnest", &linkPath, &reason);
    } catch (const std::exception& error) {  // the link object could not be made
        shortcut.error = QString::fromUtf8(error.what());
    }
    shortcut.link = QString::fromStdString(linkPath);
    shortcut.reason = QString::fromStdString(reason);
    return shortcut;
}

QString DesktopShortcut::describe() const
{
    // The order matters: an exception leaves the link empty as well, so `error` must be asked
    // before the empty link is taken to mean an unknown desktop folder.
    if (saved)
        return QStringLiteral("Desktop shortcut written: %1").arg(link);
    if (!error.isEmpty())
        return QStringLiteral("The desktop shortcut could not be made: %1").arg(error);
    if (link.isEmpty())
        return QStringLiteral("No desktop shortcut: the desktop folder is not known");
    // Both values go in with one arg call, so a "%2" that happens to stand in the path is not
    // replaced by the reason.
    return QStringLiteral("The desktop shortcut could not be written: %1: %2")
        .arg(QDir::toNativeSeparators(link), reason.isEmpty() ? QStringLiteral("the system gave no reason") : reason);
}

QString notVerifiedReason(bool pinned)
{
    return pinned ? QStringLiteral("it did not arrive matching its pinned digest in this run")
                  : QStringLiteral("the settings pin no digest for it, so it cannot be verified");
}

QString describeStart(const QString& path, const StartOutcome& outcome, bool pinned)
{
    const QString file = QDir::toNativeSeparators(path);
    switch (outcome.kind) {
    case StartOutcome::Started:
        return QStringLiteral("Started %1").arg(file);
    case StartOutcome::NotVerified:
        return QStringLiteral("Not started %1: %2").arg(file, notVerifiedReason(pinned));
    case StartOutcome::Unreadable:
        return QStringLiteral("Not started %1: it could not be read for the check: %2").arg(file, outcome.error);
    case StartOutcome::Changed:
        return QStringLiteral("Not started %1: it changed after it was checked").arg(file);
    case StartOutcome::Declined:
        return QStringLiteral("Not started %1: the user declined (%2)").arg(file, outcome.error);
    case StartOutcome::CompanionsNotVerified:
        return QStringLiteral("Not started %1: program files that it uses were not verified in this run (no pinned "
                              "digest, or not arriving matching it): %2")
            .arg(file, outcome.unverified.join(QStringLiteral(", ")));
    case StartOutcome::LaunchFailed:
        // This kind leaves the switch for the return below, which also serves a value outside the
        // enumeration.
        break;
    }
    return QStringLiteral("Starting %1 failed: %2")
        .arg(file, outcome.error.isEmpty() ? QStringLiteral("the system gave no reason") : outcome.error);
}

}  // namespace vyk
