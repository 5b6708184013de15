/*
 * Runs an installation from the command line, without a window. One function decides from the
 * arguments whether this mode is wanted, another turns them into options, and commandLineMain
 * answers errors, help and version before it starts a run. The run first makes checks that can end
 * it with nothing fetched, then takes the folder's lock, transfers on a second thread while a
 * local event loop prints progress, and last makes the shortcut and starts programs. The outcome
 * leaves as an exit status, which the run also writes into its log.
 */
#include "app/command_line.h"

#include "ui/language.h"
#include "app/run_lock.h"
#include "app/run_log.h"
#include "app/run_record.h"
#include "app/verified_start.h"
#include "net/transfer_worker.h"
#include "platform/console.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/interrupt.h"
#include "ui/base_ce.h"
#include "version.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QTemporaryFile>
#include <QThread>
#include <QTimer>

#include <optional>

namespace vyk {
namespace {

// The window library's own options, which open the window as usual; those
// in the first list take a value.
const QStringList kWindowOptionsWithValue = {
    QStringLiteral("-platform"), QStringLiteral("-platformpluginpath"), QStringLiteral("-platformtheme"),
    QStringLiteral("-plugin"),   QStringLiteral("-qwindowgeometry"),    QStringLiteral("-qwindowicon"),
    QStringLiteral("-qwindowtitle"), QStringLiteral("-session"),        QStringLiteral("-style"),
    QStringLiteral("-stylesheet"),   QStringLiteral("-display"),        QStringLiteral("-geometry")};
// These stand alone: the argument after one of them is judged by itself and not skipped as a
// value.
const QStringList kWindowFlags = {QStringLiteral("-reverse"), QStringLiteral("-widgetcount"),
                                  QStringLiteral("-nograb"), QStringLiteral("-dograb"), QStringLiteral("-sync")};

// The free space the window asks for, too.
constexpr std::int32_t kRequiredMB = 10;

// Units step by 1000, not 1024, and a number above the bytes range gets one decimal: 999 gives
// "999 bytes", 1536 gives "1.5 KB", 2345678 gives "2.3 MB". The unit is chosen before rounding, so
// 999999 reads "1000.0 KB".
QString sizeText(qint64 bytes)
{
    if (bytes < 1000)
        return QStringLiteral("%1 bytes").arg(bytes);
    if (bytes < 1000 * 1000)
        return QStringLiteral("%1 KB").arg(double(bytes) / 1e3, 0, 'f', 1);
    return QStringLiteral("%1 MB").arg(double(bytes) / 1e6, 0, 'f', 1);
}

} // namespace

// True as soon as one argument is not an option of the window library, even an unknown one, so
// that a mistyped option is reported by parseCommandLine instead of opening the window. An empty
// list gives false. The list must not hold the program's own name, which would count as such an
// argument.
bool wantsCommandLine(const QStringList& arguments)
{
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (kWindowOptionsWithValue.contains(argument)) {
            // The value is stepped over unread: in "-style fusion" the word "fusion" must not
            // count as an argument of the installer.
            ++i;
            continue;
        }
        // The form with "=" carries its value in the same argument, so nothing is skipped after
        // it: "-style=fusion" is cut to "-style" for the lookup.
        if (kWindowFlags.contains(argument) || kWindowOptionsWithValue.contains(argument.section(QLatin1Char('='), 0, 0)))
            continue;
        return true;
    }
    return false;
}

// Never stops at a mistake: the first one is kept in options.error and the rest is still read. The
// caller has to look at error before it uses another field, since the others may be half filled by
// then. Expects the same list as wantsCommandLine, without the program's name.
CommandLineOptions parseCommandLine(const QStringList& arguments)
{
    CommandLineOptions options;
    // Keeps the first reason only. Later ones are often just a result of it, such as the value of
    // a refused option being read as an unknown option.
    const auto refuse = [&](const QString& why) {
        if (options.error.isEmpty())
            options.error = why;
    };
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument == QLatin1String("--folder") || argument.startsWith(QLatin1String("--folder="))) {
            if (options.folderGiven) {
                refuse(QStringLiteral("--folder is given more than once"));
                continue;
            }
            options.folderGiven = true;
            // "--folder" has 8 characters, so a longer argument is the "--folder=" form and its
            // value begins at index 9. "--folder=/srv/vyk" gives "/srv/vyk"; a bare "--folder="
            // gives an empty text, which is refused below.
            if (argument.size() > 8) {
                options.folder = argument.mid(9);
            } else if (i + 1 < arguments.size()) {
                // The next argument is taken as the folder whatever it looks like, and the index
                // moves on so that it is not read again as an option.
                options.folder = arguments[++i];
            } else {
                refuse(QStringLiteral("--folder needs a folder: --folder DIR"));
                continue;
            }
            if (options.folder.isEmpty())
                refuse(QStringLiteral("--folder needs a folder: --folder DIR"));
        } else if (argument == QLatin1String("--busy-wait") || argument.startsWith(QLatin1String("--busy-wait="))) {
            QString value;
            // The same split as for the folder: the name has 11 characters and the value after "="
            // starts at index 12. With no value at all the text stays empty, fails the conversion
            // to a number and gets the same refusal as a wrong one. If the option is repeated, the
            // last valid value counts.
            if (argument.size() > 11)
                value = argument.mid(12);
            else if (i + 1 < arguments.size())
                value = arguments[++i];
            bool number = false;
            // toInt also accepts a leading plus sign, which is why the check below has to refuse
            // "+5" by itself. Text that is no number, or does not fit an int, leaves the flag
            // false.
            const int seconds = value.toInt(&number);
            // A day at most: a script that waits longer has forgotten what it waits for.
            if (!number || seconds < 0 || seconds > 86400 || value.startsWith(QLatin1Char('+')))
                refuse(QStringLiteral("--busy-wait needs a number of seconds from 0 to 86400: --busy-wait SECONDS"));
            else
                options.busyWaitSeconds = seconds;
        } else if (argument == QLatin1String("--no-shortcut")) {
            options.shortcut = false;
        } else if (argument == QLatin1String("--start")) {
            options.start = true;
        } else if (argument == QLatin1String("--editor")) {
            options.editor = true;
        } else if (argument == QLatin1String("--help") || argument == QLatin1String("-h") ||
                   argument == QLatin1String("/?")) {
            options.help = true;
        } else if (argument == QLatin1String("--version")) {
            options.version = true;
        } else if (kWindowOptionsWithValue.contains(argument)) {
            ++i;  // the window's options mean nothing here
        } else if (kWindowFlags.contains(argument) ||
                   kWindowOptionsWithValue.contains(argument.section(QLatin1Char('='), 0, 0))) {
        } else {
            refuse(QStringLiteral("unknown option: %1").arg(argument));
        }
    }
    // A missing folder is an error only for a real run. It is tested last so that it cannot hide a
    // more exact message, and so that help and version work without a folder.
    if (options.error.isEmpty() && !options.help && !options.version && !options.folderGiven)
        options.error = QStringLiteral("no folder: --folder DIR names the folder to install into");
    return options;
}

// Both values go in with a single arg() call, which replaces the markers in one pass; the percent
// signs inside the Windows folder name are therefore not taken for markers. The text ends with its
// own line break.
QString commandLineHelp()
{
    return QStringLiteral(
        "Usage: vykInst                      the installer's window\n"
        "       vykInst --folder DIR [--no-shortcut] [--start] [--editor]\n"
        "                            [--busy-wait SECONDS]\n"
        "\n"
        "With --folder, vykInst installs into DIR without its window and without\n"
        "questions: nothing waits for a person. It reads the server's settings as\n"
        "the window does (vykInst.ini beside the program, or VYKINST_CONFIG, and\n"
        "the VYKINST_FTP_* environment), checks the sessions file vyk1ul.txt in DIR,\n"
        "fetches the files, creates the desktop shortcut and prints what it does.\n"
        "\n"
        "  --folder DIR    the folder to install into (it must exist)\n"
        "  --no-shortcut   no desktop shortcut\n"
        "  --start         start vyk.exe afterwards (only when its digest matched)\n"
        "  --editor        run the HTML editor's setup afterwards (only when its\n"
        "                  digest matched; it may ask for elevation)\n"
        "  --busy-wait SECONDS\n"
        "                  how long a server that is full (too many users) is\n"
        "                  waited for, asking again after growing pauses\n"
        "                  (default %2; 0: not at all)\n"
        "  --help, -h      this text\n"
        "  --version       the version\n"
        "\n"
        "Every run, with or without the window, is logged in %1.\n"
        "\n"
        "Exit status:\n"
        "  0    installed: every file in place, the shortcut and what was asked started\n"
        "  1    installation interrupted: a file failed (each is named), or the\n"
        "       server failed otherwise (its reply is printed)\n"
        "  2    nothing done: the command line, the folder or the settings are not usable\n"
        "  3    nothing done: the sessions file lists open sessions (or cannot be\n"
        "       read, so it may); close the application on all devices and run again\n"
        "  4    installed, but the shortcut or a start asked for failed\n"
        "  5    nothing fetched: the server refused the login (the user or the\n"
        "       password) or its TLS (the certificate): check the settings\n"
        "  6    nothing fetched: the server was not reachable, or still full after\n"
        "       --busy-wait: try again later\n"
        "  7    nothing done: another installation into DIR is running on this\n"
        "       computer; run again when it has ended\n"
        "  130  cancelled (Ctrl-C, SIGTERM, the console closed): transfers stopped,\n"
        "       every file is as before or complete\n")
        .arg(
#ifdef _WIN32
            QStringLiteral("%LOCALAPPDATA%\\vykInst"),
#else
            QStringLiteral("$XDG_STATE_HOME/vykInst (~/.local/state/vykInst)"),
#endif
            QString::number(kDefaultBusyWaitSeconds));
}

// Needs a living QCoreApplication for its event loop, timer and queued signals. The order matters:
// everything that can refuse the run comes before the sessions file is deleted and the first byte
// is fetched. The stop flag may be null, and then the run cannot be cancelled.
int runWithoutWindow(const CommandLineOptions& options, const QProcessEnvironment& settingsEnvironment,
                     const CommandLineIo& io, const std::atomic_bool* stop)
{
    RunLog log;
    QString logError;
    // A log that cannot be opened does not end the run; it is only reported on the error output.
    if (log.open(runLogFolder(), &logError))
        io.out(QStringLiteral("Log: %1").arg(QDir::toNativeSeparators(log.path())));
    else
        io.err(QStringLiteral("vykInst: this run is not logged: %1").arg(logError));
    logProgram(log, QStringLiteral("without the window"));
    log.write(QStringLiteral("Options: folder %1, shortcut %2, start %3, editor %4, busy server waited for up to %5 s")
                  .arg(options.folder, options.shortcut ? QStringLiteral("yes") : QStringLiteral("no"),
                       options.start ? QStringLiteral("yes") : QStringLiteral("no"),
                       options.editor ? QStringLiteral("yes") : QStringLiteral("no"))
                  .arg(options.busyWaitSeconds));
    // Every return below goes through this, directly or by way of cannotRun, so the log closes
    // with the status the caller gets. A new way out should do the same.
    const auto end = [&](int status, const QString& why) {
        log.write(QStringLiteral("End: %1 (exit status %2)").arg(why).arg(status));
        return status;
    };
    const auto cannotRun = [&](const QString& why) {
        io.err(QStringLiteral("vykInst: ") + why);
        return end(kCannotRun, why);
    };

    // ---- the folder: one full path, used for everything that follows
    // The folder as the system takes it (Windows: a trailing blank or dot
    // of the last segment is dropped), made once for every step.
    const QFileInfo given(QString::fromStdString(platform::fullFolderPath(options.folder.toStdString())));
    if (!given.exists())
        return cannotRun(QStringLiteral("The folder \"%1\" does not exist").arg(options.folder));
    if (!given.isDir())
        return cannotRun(QStringLiteral("\"%1\" is not a folder").arg(options.folder));
    // Cleaning drops a trailing separator except at a root, so one is added only where it is
    // missing: "/srv/app/../vyk" becomes "/srv/vyk/", while "/" stays as it is. Later steps append
    // file names directly and depend on that last separator.
    QString folder = QDir::toNativeSeparators(QDir::cleanPath(given.absoluteFilePath()));
    const QChar separator = QLatin1Char(platform::pathSeparator());
    if (!folder.endsWith(separator))
        folder += separator;
    log.write(QStringLiteral("Target folder: %1").arg(folder));
    {
        // Tests by really creating a file. The name gets a unique ending in place of the X's, so
        // no existing file is hit, and the destructor removes the probe at the end of this block.
        QTemporaryFile probe(folder + QStringLiteral("vykInst-write-test-XXXXXX"));
        if (!probe.open())
            return cannotRun(QStringLiteral("The folder \"%1\" is not writable: %2").arg(folder, probe.errorString()));
    }
    // Looks at the whole list before anything is fetched, because one long name can pass the limit
    // in a folder where the shorter ones still fit.
    for (const DownloadItem& item : downloadList())
        if (!platform::startablePath((folder + item.name).toStdString()))
            return cannotRun(QStringLiteral("The folder path is too long: %1 (programs can be started only from "
                                            "paths of at most %2 characters; nothing was fetched)")
                                 .arg(folder)
                                 .arg(platform::startablePathLimit()));
    const FreeSpaceReport space = evaluateFreeSpace(folder, kRequiredMB, 0);
    if (space.label)
        log.write(QStringLiteral("Free space: %1").arg(*space.label));
    // Too little space ends the run only if there is a label; without one, mayStart is not looked
    // at and the run goes on.
    if (space.label && !space.mayStart)
        return cannotRun(QStringLiteral("Not enough free space in %1: %2").arg(folder, *space.label));

    // ---- the settings
    if (startedFromArchive(settingsEnvironment))
        return cannotRun(extractFirstText(2));
    ServerSettings settings;
    // Only a VykError is turned into an exit status here; another exception would leave the
    // function without an end line in the log.
    try {
        settings = loadServerSettings(settingsEnvironment);
    } catch (const VykError& error) {
        return cannotRun(error.message());
    }
    logSettings(log, settings, settingsEnvironment);

    // ---- one run into a folder at a time, before anything is touched
    const RunLock lock(folder);
    // The lock object lives until the function returns, so its scope covers the sessions check,
    // the transfers, the shortcut and the starts. Moving it into an inner block would end it too
    // early.
    if (!lock.held()) {
        const QString why = lock.busyText(folder);
        io.err(QStringLiteral("vykInst: ") + why);
        return end(kFolderInUse, why);
    }

    // ---- open sessions end the run: nobody is there to close them
    const QString sessionsFile = folder + QStringLiteral("vyk1ul.txt");
    const SessionsFile sessions = readSessionsFile(sessionsFile);
    log.write(sessions.describe(sessionsFile));
    // Nobody watches this run: a file that cannot be read may list open
    // sessions, and nothing is installed over them.
    if (!sessions.readable) {
        const QString why = QStringLiteral("The sessions file %1 could not be read (%2): it may list open sessions; "
                                           "nothing was fetched")
                                .arg(sessionsFile, sessions.error);
        io.err(QStringLiteral("vykInst: ") + why);
        return end(kSessionsOpen, why);
    }
    if (sessions.sessions > 0) {
        const QString why = QStringLiteral("%1 open session(s) are listed in %2: close the application on all "
                                           "devices, then run again; nothing was fetched")
                                .arg(sessions.sessions)
                                .arg(sessionsFile);
        io.err(QStringLiteral("vykInst: ") + why);
        return end(kSessionsOpen, why);
    }
    // Reached only after the file was read and listed no session, and inside the lock's scope.
    // Deleting it earlier would remove the very list that has to stop the run.
    platform::deleteFile(sessionsFile.toStdString());

    // ---- the transfers
    io.out(QStringLiteral("Installing into %1 from %2").arg(folder, settings.host));
    TransferOutcome outcome;
    bool cancelled = false;
    bool anyFileFailed = false;  // with or without the replace flag: a file is missing or old
    {
        QThread thread;
        // Created without a parent, because Qt does not move an object that has one to another
        // thread. Its deletion is tied to the thread's end further down.
        auto* worker = new TransferWorker(settings, folder);
        worker->setBusyWaitLimit(std::chrono::seconds(options.busyWaitSeconds));
        worker->moveToThread(&thread);
        QObject context;
        QEventLoop loop;
        // The context object belongs to this thread, so signals sent from the worker's thread are
        // queued and their handlers run here, inside loop.exec(). That is why the handlers can
        // change the locals without a mutex; a connection without the context would run them in
        // the worker's thread.
        logTransfers(log, *worker, &context);
        // The index counts from 0 and the output from 1, padded to two places: index 2 in a list
        // of 12 gives "[ 3/12]".
        const auto number = [](const QString& name) {
            return QStringLiteral("[%1/%2]").arg(downloadIndex(name) + 1, 2).arg(downloadList().size());
        };
        QObject::connect(worker, &TransferWorker::fileUpToDate, &context, [&](int, int, const QString& name) {
            io.out(QStringLiteral("%1 %2: up to date").arg(number(name), name));
        });
        QObject::connect(worker, &TransferWorker::fileWaiting, &context, [&](const QString& name, const QString& reason) {
            io.out(QStringLiteral("%1 %2: waiting, another program holds it: %3").arg(number(name), name, reason));
        });
        // A file that is "not verified" still counts as fetched and does not set anyFileFailed.
        QObject::connect(worker, &TransferWorker::fileFetched, &context,
                         [&](const QString& name, qint64 bytes, qint64, bool verified) {
                             io.out(QStringLiteral("%1 %2: fetched, %3, %4")
                                        .arg(number(name), name, sizeText(bytes),
                                             verified ? QStringLiteral("verified") : QStringLiteral("not verified")));
                         });
        // Two cases arrive through this one signal. A kept file is reported but leaves
        // anyFileFailed alone, so it does not by itself turn the run into a failed one.
        QObject::connect(worker, &TransferWorker::fileFailed, &context, [&](const QString& name, const QString& message) {
            // A file without the replace flag holds the user's own data: never replaced once present.
            if (keptOwnData(name, message)) {
                io.out(QStringLiteral("%1 %2: kept (your own data, never replaced once present)").arg(number(name), name));
            } else {
                io.out(QStringLiteral("%1 %2: failed: %3").arg(number(name), name, message));
                // Such a file that is not there fails the installation too:
                // nothing of the product may be missing.
                anyFileFailed = true;
            }
        });
        // A full server: said when the waiting begins, then at most every half minute.
        QElapsedTimer busySaid;
        QObject::connect(worker, &TransferWorker::serverBusy, &context, [&](const QString& reply, int seconds) {
            if (busySaid.isValid() && busySaid.elapsed() < 30000)
                return;
            // Has to be read before start(), which makes the timer valid. Since the timer restarts
            // only when a line is printed, the 30 seconds count from the last printed line: with
            // signals at 0, 10 and 31 seconds, the first and the third are shown.
            const bool first = !busySaid.isValid();
            busySaid.start();
            io.out(QStringLiteral("The server is busy (%1): trying again in %2 s%3")
                       .arg(reply)
                       .arg(seconds)
                       .arg(first ? QStringLiteral(", for up to %1 s in all (--busy-wait)").arg(options.busyWaitSeconds)
                                  : QString()));
        });
        // Signals the worker sent earlier are delivered before this one, so their lines are
        // printed and anyFileFailed is settled when the loop ends.
        QObject::connect(worker, &TransferWorker::finished, &context, [&](const TransferOutcome& result) {
            outcome = result;
            loop.quit();
        });
        QObject::connect(&thread, &QThread::started, worker, &TransferWorker::run);
        // The worker is deleted as its own thread ends, not from this one, where it could still be
        // in use.
        QObject::connect(&thread, &QThread::finished, worker, &QObject::deleteLater);
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, &context, [&] {
            // Nothing wakes the loop when the flag turns true, so it is polled every 50 ms. The
            // cancelled variable keeps cancel() to one call. The loop is not left here: it runs on
            // until the worker reports that it has finished.
            if (stop && *stop && !cancelled) {
                cancelled = true;
                log.write(QStringLiteral("Cancel asked for"));
                worker->cancel();
            }
        });
        watch.start(50);
        thread.start();
        // A worker that finishes before this line is not missed: its signal waits in this thread's
        // queue, and quit() is called only when the loop delivers it.
        loop.exec();
        thread.quit();
        // The wait must come before the block closes, since destroying a QThread that still runs
        // ends the program.
        thread.wait();
    }
    // Tested before the outcome, so a cancel that was noticed gives status 130 even if the
    // transfers ended in success, and no shortcut is made and nothing is started.
    if (cancelled) {
        io.err(QStringLiteral("vykInst: cancelled; every file is as it was or complete"));
        return end(kCancelled, QStringLiteral("cancelled"));
    }
    if (outcome.stopped) {
        io.err(QStringLiteral("vykInst: Installation interrupted: ") + outcome.error);
        // Turns the reason into a status a script can act on: a refused login needs new settings,
        // while a busy or unreachable server shares the status for trying later and differs only
        // in the log. The remaining reasons fall through to the general status 1.
        switch (outcome.failure) {
        case ConnectFailure::login:
            return end(kLoginRefused, QStringLiteral("interrupted, the login was refused: ") + outcome.error);
        case ConnectFailure::busy:
            return end(kServerUnavailable, QStringLiteral("interrupted, the server was still busy after %1 s: %2")
                                               .arg(options.busyWaitSeconds)
                                               .arg(outcome.error));
        case ConnectFailure::unreachable:
            return end(kServerUnavailable, QStringLiteral("interrupted, the server was not reachable: ") + outcome.error);
        case ConnectFailure::none:
        case ConnectFailure::other:
            break;
        }
        return end(kInterrupted, QStringLiteral("interrupted: ") + outcome.error);
    }

    // ---- the shortcut, then what was asked to start
    bool allDone = true;
    // Comes before the check for failed files, so the shortcut is made even when a file failed.
    // The status is then 1, whatever became of the shortcut.
    if (options.shortcut) {
        const DesktopShortcut shortcut = makeDesktopShortcut(folder);
        const QString line = shortcut.describe();
        log.write(line);
        (shortcut.saved ? io.out : io.err)(shortcut.saved ? line : QStringLiteral("vykInst: ") + line);
        allDone = allDone && shortcut.saved;
    }
    // Either sign of failure is enough, and the return stands before the starts so that nothing is
    // launched from an incomplete folder.
    if (!outcome.ok || anyFileFailed) {
        io.err(QStringLiteral("vykInst: Installation interrupted: a file failed (see above)"));
        return end(kInterrupted, QStringLiteral("interrupted: a file failed"));
    }
    const auto start = [&](const QString& name, const QString& directory) {
        const QString path = folder + name;
        // A file without an entry in outcome.verified passes an empty default value. The list of
        // unverified companions is handed over for the main program only.
        const StartOutcome started =
            startVerifiedFile(path, outcome.verified.value(name), directory, nullptr,
                              name == kMainProgram ? unverifiedCompanions(outcome.verified) : QStringList());
        const QString line = describeStart(path, started, settings.sha256.contains(name));
        log.write(line);
        // A declined start counts as done: someone said no, which is not a failure. Other kinds go
        // to the error output and lower the final status to 4.
        if (started.kind == StartOutcome::Started || started.kind == StartOutcome::Declined) {
            io.out(line);
        } else {
            io.err(QStringLiteral("vykInst: ") + line);
            allDone = false;
        }
    };
    // A failed editor start does not keep the main program from being started; both are tried and
    // share allDone.
    if (options.editor)
        start(kEditorSetup, QString());
    if (options.start)
        start(kMainProgram, folder);
    io.out(allDone ? QStringLiteral("Installed.") : QStringLiteral("Installed, but not everything asked for was done."));
    return end(allDone ? kInstalled : kIncomplete, allDone ? QStringLiteral("installed")
                                                           : QStringLiteral("installed; the shortcut or a start failed"));
}

int commandLineMain(const QStringList& arguments, const QProcessEnvironment& settingsEnvironment)
{
    const CommandLineIo io{
        [](const QString& line) { platform::writeOutput(platform::OutputStream::Out, (line + QLatin1Char('\n')).toStdString()); },
        [](const QString& line) { platform::writeOutput(platform::OutputStream::Err, (line + QLatin1Char('\n')).toStdString()); },
    };
    const CommandLineOptions options = parseCommandLine(arguments);
    // Goes first, so a wrong option next to --help gives the error and not the help text. These
    // early returns create no log, since that is opened only by the run itself.
    if (!options.error.isEmpty()) {
        io.err(QStringLiteral("vykInst: %1 (vykInst --help lists the options)").arg(options.error));
        return kCannotRun;
    }
    if (options.help) {
        // Written directly because the text already ends its last line; io.out would add an empty
        // one.
        platform::writeOutput(platform::OutputStream::Out, commandLineHelp().toStdString());
        return kInstalled;
    }
    if (options.version) {
        io.out(QStringLiteral("vykInst %1").arg(QStringLiteral(VYKINST_FILE_VERSION)));
        return kInstalled;
    }
    // Static, because the interrupt handling keeps working with this flag by reference and an
    // interrupt may still arrive after this function has returned.
    static std::atomic_bool stop{false};
    platform::catchInterrupts(stop);
    return runWithoutWindow(options, settingsEnvironment, io, &stop);
}

} // namespace vyk
