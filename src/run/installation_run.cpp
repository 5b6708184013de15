#include "run/installation_run.h"

#include "run/run_record.h"
#include "net/source_list.h"
#include "core/error.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/launch.h"
#include "core/language.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>
#include <QDateTime>
#include <QThread>

namespace vyk {
int exitStatus(const InstallationResult& result)
{
    switch (result.kind) {
    case InstallationResult::Installed:
        return result.everythingDone ? kInstalled : kIncomplete;
    case InstallationResult::FileFailed:
        return kInterrupted;
    case InstallationResult::Interrupted:
        switch (result.failure) {
        case ConnectFailure::login:
        case ConnectFailure::credentials:
            return kLoginRefused;
        case ConnectFailure::busy:
        case ConnectFailure::unreachable:
            return kServerUnavailable;
        case ConnectFailure::none:
        case ConnectFailure::other:
            break;
        }
        return kInterrupted;
    case InstallationResult::Cancelled:
        return kCancelled;
    case InstallationResult::FolderUnusable:
    case InstallationResult::PathTooLong:
    case InstallationResult::SettingsUnusable:
    case InstallationResult::FromArchive:
        return kCannotRun;
    case InstallationResult::FolderInUse:
        return kFolderInUse;
    case InstallationResult::SessionsOpen:
        return kSessionsOpen;
    case InstallationResult::ReleaseRefused:
        return kReleaseRefused;
    }
    return kInterrupted;
}

QString installationFolder(const QString& given)
{
    // Windows makes it full and drops a trailing blank or dot of its last
    // segment; a relative path (a script's) is taken from the current folder.
    QString folder = QString::fromStdString(platform::fullFolderPath(given.toStdString()));
    if (QDir::isRelativePath(folder))
        folder = QDir::toNativeSeparators(QDir::cleanPath(QDir::current().absoluteFilePath(folder)));
    const QChar separator = QLatin1Char(platform::pathSeparator());
    if (!folder.endsWith(separator))
        folder += separator;
    return folder;
}

FolderCheck checkFolder(const QString& folder, bool unattended, const DiskQuery& query)
{
    FolderCheck check;
    const auto refuse = [&check](InstallationResult::Kind kind, const QString& reason) {
        check.refusal = kind;
        check.reason = reason;
        return check;
    };
    // In the window, where the user sees each file fail, a folder that is
    // missing or cannot be written is met by the files themselves.
    if (unattended) {
        const QFileInfo info(QDir::cleanPath(folder));
        const QString shown = QDir::toNativeSeparators(QDir::cleanPath(folder));
        if (!info.exists())
            return refuse(InstallationResult::FolderUnusable,
                          QStringLiteral("The folder \"%1\" does not exist").arg(shown));
        if (!info.isDir())
            return refuse(InstallationResult::FolderUnusable, QStringLiteral("\"%1\" is not a folder").arg(shown));
        QTemporaryFile probe(folder + QStringLiteral("vykInst-write-test-XXXXXX"));
        if (!probe.open())
            return refuse(InstallationResult::FolderUnusable,
                          QStringLiteral("The folder \"%1\" is not writable: %2").arg(folder, probe.errorString()));
    }
    check.space = evaluateFreeSpace(folder, kRequiredFreeMB, 0, query);
    // What cannot be started or linked from this folder is not fetched into it.
    for (const ManifestEntry& item : Manifest::product().entries())
        if (!platform::startablePath((folder + item.name).toStdString()))
            return refuse(InstallationResult::PathTooLong,
                          QStringLiteral("The folder path is too long: %1 (programs can be started only from paths of "
                                         "at most %2 characters; nothing was fetched)")
                              .arg(folder)
                              .arg(platform::startablePathLimit()));
    // (The window lets no run start without it.)
    if (unattended && !check.space.mayStart)
        return refuse(
            InstallationResult::FolderUnusable,
            QStringLiteral("Not enough free space in %1: %2").arg(folder, check.space.label.value_or(QString())));
    return check;
}

InstallationRun::InstallationRun(InstallationRequest request, InstallationFrontEnd& frontEnd)
    : request_(std::move(request)), frontEnd_(frontEnd)
{
    log_.open(runLogFolder(), &logError_);
    logProgram(log_, request_.mode);
}

InstallationRun::~InstallationRun()
{
    if (transferring()) {
        stopTransfers(/*tellFrontEnd=*/false);
        log_.write(QStringLiteral("End: cancelled, the program ended during the transfers"));
    }
}

void InstallationRun::begin()
{
    // What an earlier run's setup left in our private folder, now that it has ended.
    platform::removeEndedPrivateCopies();
    if (prepare())
        startTransfers();
}

bool InstallationRun::prepare()
{
    folder_ = installationFolder(request_.folder);
    log_.write(QStringLiteral("Target folder: %1").arg(folder_));

    // ---- the folder: nothing is touched until every check has passed.
    const FolderCheck folder = checkFolder(folder_, request_.unattended);
    if (folder.space.label)
        log_.write(QStringLiteral("Free space: %1").arg(*folder.space.label));
    if (folder.refusal) {
        end(*folder.refusal, folder.reason);
        return false;
    }

    // ---- the settings
    try {
        settings_ = loadServerSettings(request_.environment);
    } catch (const VykError& error) {
        // Run from inside its zip, the program has no settings beside it.
        if (startedFromArchive(request_.environment))
            end(InstallationResult::FromArchive, extractFirstText(2));
        else
            end(InstallationResult::SettingsUnusable, error.message());
        return false;
    }
    logSettings(log_, settings_, request_.environment);

    // ---- another run into this folder on this computer (a second click, a
    // script): nothing is touched, not even the sessions file
    lock_ = std::make_unique<RunLock>(folder_);
    if (!lock_->held()) {
        end(InstallationResult::FolderInUse, lock_->busyText(folder_));
        return false;
    }

    // ---- the sessions file: the last check, and the first change
    const QString sessionsFile = folder_ + kSessionsFile;
    const SessionsFile sessions = readSessionsFile(sessionsFile);
    log_.write(sessions.describe(sessionsFile));
    if ((sessions.sessions > 0 || !sessions.readable) && !frontEnd_.goOnDespiteSessions(sessionsFile, sessions)) {
        end(InstallationResult::SessionsOpen,
            sessions.readable ? QStringLiteral("%1 open session(s) are listed in %2: close the application on all "
                                               "devices, then run again; nothing was fetched")
                                    .arg(sessions.sessions)
                                    .arg(sessionsFile)
                              : QStringLiteral("The sessions file %1 could not be read (%2): it may list open "
                                               "sessions; nothing was fetched")
                                    .arg(sessionsFile, sessions.error));
        return false;
    }
    if (!sessions.readable)
        log_.write(QStringLiteral("The sessions file could not be read: counted as no open session"));
    platform::deleteFile(sessionsFile.toStdString());  // a failed deletion is ignored
    return true;
}

void InstallationRun::startTransfers()
{
    thread_ = new QThread(this);
    TransferRequest transfers = transferRequest(settings_, folder_);
    if (request_.busyWait)
        transfers.busyLimit = *request_.busyWait;
    // One time for every check of the release in this run.
    transfers.now = QDateTime::currentDateTimeUtc();
    auto* worker = new TransferWorker(std::move(transfers));
    worker->moveToThread(thread_);
    worker_ = worker;
    connect(thread_, &QThread::started, worker, &TransferWorker::run);
    connect(thread_, &QThread::finished, worker, &QObject::deleteLater);
    // Everything the worker tells reaches this thread with the run as its
    // receiver: once the transfers are stopped, what is still on its way is
    // dropped. The log hears it first, then the front end.
    transferLog_ = transferRecord(log_);
    observe(*worker, *transferLog_, this);
    observe(*worker, frontEnd_, this);
    connect(worker, &TransferWorker::finished, this, &InstallationRun::transfersFinished);
    frontEnd_.transfersBegin();
    thread_->start();
}

void InstallationRun::transfersFinished(const TransferOutcome& outcome)
{
    for (const FileOutcome& file : outcome.files)
        changedFolder_ = changedFolder_ || file.kind == FileOutcome::fetched;
    if (held_) {
        endedWhileHeld_ = outcome;  // the front end's answer decides
        return;
    }
    stopTransfers();
    afterTransfers(outcome);
}

void InstallationRun::hold(bool held)
{
    held_ = held;
    if (held_ || !endedWhileHeld_)
        return;
    const TransferOutcome outcome = *endedWhileHeld_;
    endedWhileHeld_.reset();
    stopTransfers();
    afterTransfers(outcome);
}

void InstallationRun::stopTransfers(bool tellFrontEnd)
{
    if (!thread_)
        return;
    if (worker_)
        worker_->cancel();  // a worker that has finished is not bothered by it
    thread_->quit();
    thread_->wait();
    // Nothing more comes from the worker: what it sent before is dropped.
    if (worker_)
        disconnect(worker_, nullptr, this, nullptr);
    QCoreApplication::removePostedEvents(this, QEvent::MetaCall);
    delete thread_;
    thread_ = nullptr;
    worker_ = nullptr;
    endedWhileHeld_.reset();
    if (tellFrontEnd)
        frontEnd_.transfersEnded();
}

void InstallationRun::cancel(const QString& why)
{
    if (!transferring())
        return;
    stopTransfers();
    end(InstallationResult::Cancelled, why);
}

void InstallationRun::afterTransfers(const TransferOutcome& outcome)
{
    if (outcome.releaseRefusal) {
        // Nothing was fetched: the folder is as it was.
        end(InstallationResult::ReleaseRefused, outcome.error, ConnectFailure::none, outcome.releaseRefusal);
        return;
    }
    if (outcome.noRoom) {
        // Nothing was fetched; what was staged stays for the next run.
        end(InstallationResult::FolderUnusable, outcome.error);
        return;
    }
    if (outcome.stopped) {
        // The connection is already closed: the next run connects again.
        end(InstallationResult::Interrupted, outcome.error, outcome.failure);
        return;
    }
    if (request_.shortcut) {
        const DesktopShortcut shortcut = makeDesktopShortcut(folder_);
        log_.write(shortcut.describe());
        changedFolder_ = changedFolder_ || shortcut.saved;
        everythingDone_ = everythingDone_ && shortcut.saved;
        if (!frontEnd_.shortcutMade(shortcut)) {
            end(InstallationResult::Interrupted, shortcut.error.isEmpty() ? shortcut.describe() : shortcut.error);
            return;
        }
    }
    // A file without the replace flag that failed and has no copy in the
    // folder: nobody watching, that fails the run.
    bool ownDataMissing = false;
    for (int index = 0; index < static_cast<int>(outcome.files.size()); ++index)
        ownDataMissing = ownDataMissing || (!Manifest::product().at(index).replace &&
                                            !outcome.files[static_cast<std::size_t>(index)].inPlace());
    if (!outcome.ok || (request_.unattended && ownDataMissing)) {
        end(InstallationResult::FileFailed);
        return;
    }
    // The editor's setup first: vyk.exe is what the user sees at the end.
    start(kEditorSetup, outcome);
    start(kMainProgram, outcome);
    end(InstallationResult::Installed);
}

void InstallationRun::start(const QString& name, const TransferOutcome& outcome)
{
    const QString path = folder_ + name;
    if (!frontEnd_.wantsStart(name, path, outcome.verified.contains(name)))
        return;
    // vyk.exe starts in its folder. The editor's setup, which may ask for
    // elevation, starts from a private copy in a folder of its own, where
    // nobody who can write the shared folder can put a DLL beside it.
    const bool main = name == kMainProgram;
    const StartOutcome started =
        startVerifiedFile(path, outcome.verified.value(name), main ? folder_ : QString(), frontEnd_.ownerWindow(),
                          main ? Manifest::product().unverifiedCompanions(outcome.verified) : QStringList(),
                          main ? StartFrom::itsFolder : StartFrom::privateCopy);
    log_.write(describeStart(path, started, pinned(name)));
    if (started.kind != StartOutcome::Started && started.kind != StartOutcome::Declined)
        everythingDone_ = false;
    frontEnd_.startEnded(name, path, started);
}

void InstallationRun::end(InstallationResult::Kind kind, const QString& reason, ConnectFailure failure,
                          const std::optional<ReleaseRefusal>& releaseRefusal)
{
    InstallationResult result;
    result.kind = kind;
    result.reason = reason;
    result.failure = failure;
    result.everythingDone = everythingDone_;
    result.releaseRefusal = releaseRefusal;
    result_ = result;
    QString line = QStringLiteral("End: ") + endText();
    if (request_.unattended)
        line += QStringLiteral(" (exit status %1)").arg(exitStatus(result));
    if (!changedFolder_)
        log_.markUnchanged();
    log_.write(line);
    lock_.reset();  // the folder is free for the next run
    frontEnd_.installationEnded(result);
}

QString InstallationRun::settingsFileName() const
{
    return QFileInfo(request_.environment.value(QStringLiteral("VYKINST_CONFIG"), defaultSettingsPath())).fileName();
}

QString InstallationRun::endText() const
{
    const InstallationResult& result = *result_;
    switch (result.kind) {
    case InstallationResult::Installed:
        return result.everythingDone ? QStringLiteral("installed")
                                     : QStringLiteral("installed; the shortcut or a start failed");
    case InstallationResult::FileFailed:
        return QStringLiteral("interrupted: a file failed");
    case InstallationResult::Interrupted:
        switch (result.failure) {
        case ConnectFailure::login:
        case ConnectFailure::credentials:
            return QStringLiteral("interrupted, the login was refused: ") + result.reason;
        case ConnectFailure::busy:
            return (request_.busyWait ? QStringLiteral("interrupted, the server was still busy after %1 s: ")
                                            .arg(request_.busyWait->count())
                                      : QStringLiteral("interrupted, the server was busy: ")) +
                   result.reason;
        case ConnectFailure::unreachable:
            return QStringLiteral("interrupted, the server was not reachable: ") + result.reason;
        case ConnectFailure::none:
        case ConnectFailure::other:
            break;
        }
        return QStringLiteral("interrupted: ") + result.reason;
    case InstallationResult::Cancelled:
        return result.reason.isEmpty() ? QStringLiteral("cancelled") : QStringLiteral("cancelled, ") + result.reason;
    case InstallationResult::FolderUnusable:
    case InstallationResult::PathTooLong:
    case InstallationResult::SettingsUnusable:
    case InstallationResult::FromArchive:
    case InstallationResult::FolderInUse:
    case InstallationResult::SessionsOpen:
        break;
    case InstallationResult::ReleaseRefused:
        return QStringLiteral("the release was refused, nothing was fetched: ") + result.reason;
    }
    return result.reason;
}

}  // namespace vyk
