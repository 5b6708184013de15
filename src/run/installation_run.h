#pragma once
// One installation run, the same whoever drives it, the window or the
// command line. The run does every step, in this order, and logs it: the
// folder made one full path; the checks that change nothing (the folder,
// its path's length, its free space, the settings, one run per folder);
// the sessions file; the transfers on a thread of their own; the desktop
// shortcut; the verified starts; the result. Its front end decides what only
// it can decide (a question to the user, an option given) and shows what
// happens.
#include "run/run_lock.h"
#include "run/run_log.h"
#include "run/verified_start.h"
#include "net/server_settings.h"
#include "net/transfer_worker.h"
#include "core/base_ce.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>

class QThread;

namespace vyk {

struct InstallationResult {
    enum Kind {
        Installed,         // the files are in place; `everythingDone`: the shortcut and each start too
        FileFailed,        // a file failed: the installation was interrupted
        Interrupted,       // the server (`failure` says how) or the shortcut ended it, for `reason`
        Cancelled,         // the transfers were stopped: every file is as before or complete
        FolderUnusable,    // missing, no folder, not writable or too little free space: nothing touched
        PathTooLong,       // no program could be started from it: nothing touched
        SettingsUnusable,  // `reason` names the setting: nothing touched
        FromArchive,       // run from inside the download's zip, without its settings: nothing touched
        FolderInUse,       // another run into the folder on this computer: nothing touched
        SessionsOpen,      // the sessions file lists open sessions, or may: nothing fetched
        ReleaseRefused,    // the server's release is not the distributor's, older or expired: nothing fetched
    };
    Kind kind = Installed;
    QString reason;  // in the log's words, with the server's or the system's own
    ConnectFailure failure = ConnectFailure::none;
    bool everythingDone = true;
    std::optional<ReleaseRefusal> releaseRefusal;  // ReleaseRefused: why
};

// The exit statuses of a run without the window.
enum RunStatus {
    kInstalled = 0,          // every file in place, the shortcut and what was asked started
    kInterrupted = 1,        // a file failed, or the server failed otherwise: "Installation interrupted"
    kCannotRun = 2,          // the command line, the folder or the settings: nothing was fetched
    kSessionsOpen = 3,       // the sessions file lists open sessions: nothing was fetched
    kIncomplete = 4,         // installed, but the shortcut or a start asked for failed
    kLoginRefused = 5,       // the server refused the login or its TLS: the settings; nothing was fetched
    kServerUnavailable = 6,  // the server was not reachable, or full past the wait: try later
    kFolderInUse = 7,        // another installation into the folder runs on this computer: nothing was done
    kReleaseRefused = 8,     // the server's release is not the distributor's, is older or expired: nothing fetched
    kCancelled = 130,        // Ctrl-C, SIGTERM, the console closed: the transfers stopped
};
int exitStatus(const InstallationResult& result);

// What the front end decides and shows: what the transfers tell too, as
// their observer. Each call comes on the thread that drives the run, in the
// run's order.
class InstallationFrontEnd : public TransferObserver {
public:
    // The sessions file lists open sessions, or could not be read: true goes
    // on, and the file is deleted.
    virtual bool goOnDespiteSessions(const QString& path, const SessionsFile& sessions) = 0;
    // The transfers begin; what they tell follows until transfersEnded.
    virtual void transfersBegin() = 0;
    // The transfers have ended, or were stopped.
    virtual void transfersEnded() {}
    // How the desktop shortcut went; false ends the run as interrupted.
    virtual bool shortcutMade(const DesktopShortcut& shortcut) = 0;
    // Whether `name` (the editor's setup, then vyk.exe) is to be started;
    // `verified`: whether it matched its digest in this run.
    virtual bool wantsStart(const QString& name, const QString& path, bool verified) = 0;
    // How its start went.
    virtual void startEnded(const QString& name, const QString& path, const StartOutcome& outcome) = 0;
    // The window that owns a question of the system's (an elevation), if any.
    virtual void* ownerWindow() { return nullptr; }
    // The run has ended, its last line logged.
    virtual void installationEnded(const InstallationResult& result) = 0;
};

struct InstallationRequest {
    QString folder;                   // as given
    QString mode;                     // how the program runs, for the log's first line
    QProcessEnvironment environment;  // where the settings come from
    bool shortcut = true;
    // Nobody watches the run: a folder that cannot be written is refused
    // before anything is touched, a file of the user's own data that is
    // missing fails the run, and the log's end names the exit status.
    bool unattended = false;
    // How long a full server is waited for; none: until the run is cancelled.
    std::optional<std::chrono::seconds> busyWait;
};

// The folder as the system takes it, made once so that the same string
// serves every step: full, with a separator at its end.
QString installationFolder(const QString& given);

// What the checks of a folder that change nothing say, before a run
// touches anything: missing, no folder or not writable (where nobody
// watches the files fail), a path too long to start a program from, and
// its free space (the window's folder field shows it as it is typed).
struct FolderCheck {
    std::optional<InstallationResult::Kind> refusal;  // none: the run may go on
    QString reason;                                   // why not, in the log's words
    FreeSpaceReport space;
};
// `folder`: as installationFolder() made it.
FolderCheck checkFolder(const QString& folder, bool unattended, const DiskQuery& query = platform::queryFreeSpace);

class InstallationRun : public QObject {
    Q_OBJECT
public:
    // Opens the run's log (one that cannot be written costs the run nothing).
    InstallationRun(InstallationRequest request, InstallationFrontEnd& frontEnd);
    // Stops the transfers under way, without a word to the front end.
    ~InstallationRun() override;

    // Every step up to the transfers, which then go on as the event loop
    // turns; a run that cannot go ahead has ended when this returns.
    void begin();
    // Stops the transfers under way; the run ends as cancelled (`why`, for the log).
    void cancel(const QString& why = {});
    // While held, transfers that end wait with the rest of the run (a
    // question to the user is open); let go, the run goes on.
    void hold(bool held);

    bool transferring() const { return thread_ != nullptr; }
    bool hasEnded() const { return result_.has_value(); }
    const InstallationResult& result() const { return *result_; }

    // The full folder, with a separator at its end.
    const QString& folder() const { return folder_; }
    const ServerSettings& settings() const { return settings_; }
    // Whether the settings pin a digest for `name`, or the signed release names it.
    bool pinned(const QString& name) const
    {
        return settings_.sha256.contains(name) || !settings_.releaseKeys.isEmpty();
    }
    // A line of the front end's own (a question and its answer).
    void log(const QString& event) { log_.write(event); }
    bool logged() const { return log_.isOpen(); }
    QString logPath() const { return log_.path(); }
    // The settings file's name, as this run reads it (VYKINST_CONFIG, or beside the program).
    QString settingsFileName() const;
    // Why the log could not be opened.
    const QString& logError() const { return logError_; }

private:
    // Every check and the sessions file; false when the run has ended.
    bool prepare();
    void startTransfers();
    void transfersFinished(const TransferOutcome& outcome);
    void stopTransfers(bool tellFrontEnd = true);
    void afterTransfers(const TransferOutcome& outcome);
    void start(const QString& name, const TransferOutcome& outcome);
    void end(InstallationResult::Kind kind, const QString& reason = {}, ConnectFailure failure = ConnectFailure::none,
             const std::optional<ReleaseRefusal>& releaseRefusal = std::nullopt);
    QString endText() const;

    InstallationRequest request_;
    InstallationFrontEnd& frontEnd_;
    RunLog log_;
    QString logError_;
    QString folder_;
    ServerSettings settings_;
    std::unique_ptr<RunLock> lock_;
    QThread* thread_ = nullptr;
    QPointer<TransferWorker> worker_;
    // The run's log as an observer of the transfers.
    std::unique_ptr<TransferObserver> transferLog_;
    bool held_ = false;
    std::optional<TransferOutcome> endedWhileHeld_;
    bool everythingDone_ = true;
    // A file was placed or the shortcut made: the run's log is one to keep.
    bool changedFolder_ = false;
    std::optional<InstallationResult> result_;
};

}  // namespace vyk
