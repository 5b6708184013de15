#pragma once
// What follows the transfers: the desktop shortcut, and starting a fetched
// program only when its digest matched in this run, and only the bytes that
// are checked once more just before the start.
#include <QByteArray>
#include <QString>
#include <QStringList>

namespace vyk {

struct StartOutcome {
    enum Kind {
        Started,
        NotVerified,            // no digest matched in this run: not started
        Unreadable,             // the check could not read it (`error`)
        Changed,                // it is no longer what was checked
        LaunchFailed,           // opened or started it could not be (`error`)
        Declined,               // the user said no to its elevation: not an error
        CompanionsNotVerified,  // program files it uses were not verified (`unverified`)
    };
    Kind kind = LaunchFailed;
    QString error;           // the system's words
    QStringList unverified;  // CompanionsNotVerified: which
};

// Where a program is started from: where it is, in `directory`; or (a setup
// that may ask for elevation) from a private copy, in the copy's folder (see
// platform::LaunchFile::usePrivateCopy).
enum class StartFrom {
    itsFolder,
    privateCopy
};

// `digest`: what it matched in this run, empty when it did not. The file is
// held from the check to its start, and what is checked is what is started
// (the private copy, where there is one). `owner`: the window handle, or
// none. `companions`: program files that it loads or starts and that were
// not verified in this run; with any, it is not started either.
StartOutcome startVerifiedFile(const QString& path, const QByteArray& digest, const QString& directory,
                               void* owner = nullptr, const QStringList& companions = {},
                               StartFrom from = StartFrom::itsFolder);

// The outcome in a line for the run's log. `pinned`: whether the settings
// have a digest for the file (the reason a file is not verified differs).
QString describeStart(const QString& path, const StartOutcome& outcome, bool pinned);
// Why a file was not verified in this run, for the log and the command line.
QString notVerifiedReason(bool pinned);

struct DesktopShortcut {
    bool saved = false;
    QString link;    // its path, where the desktop is known
    QString error;   // the system's words when the link object could not be made
    QString reason;  // the system's words when the file could not be written
    // The outcome in a line for the run's log.
    QString describe() const;
};

// The desktop shortcut to vyk.exe in `folder`.
DesktopShortcut makeDesktopShortcut(const QString& folder);

}  // namespace vyk
