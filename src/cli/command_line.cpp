/*
 * Runs the installer without its window: decides whether the arguments ask for that, parses them,
 * and drives an installation whose events are printed as lines. commandLineMain sets up the output
 * functions and the stop flag and passes them with the parsed options to runWithoutWindow. That
 * function ties an InstallationRun to a front end and turns an event loop until the run reports
 * its end, and the result becomes the exit status. The front end stores byte counts as they
 * arrive, and a timer draws them, so drawing doesn't depend on how often they come. The run must
 * be handed to the front end before it begins, because several callbacks use it.
 */
#include "cli/command_line.h"

#include "core/manifest.h"
#include "core/stop_watch.h"
#include "run/installation_run.h"
#include "platform/console.h"
#include "platform/interrupt.h"
#include "core/language.h"
#include "version.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

namespace vyk {
namespace {

// The window library's own options, which open the window as usual; those
// in the first list take a value.
const QStringList kWindowOptionsWithValue = {QStringLiteral("-platform"),        QStringLiteral("-platformpluginpath"),
                                             QStringLiteral("-platformtheme"),   QStringLiteral("-plugin"),
                                             QStringLiteral("-qwindowgeometry"), QStringLiteral("-qwindowicon"),
                                             QStringLiteral("-qwindowtitle"),    QStringLiteral("-session"),
                                             QStringLiteral("-style"),           QStringLiteral("-stylesheet"),
                                             QStringLiteral("-display"),         QStringLiteral("-geometry")};
// These take no value, so the argument after one of them is judged by itself.
const QStringList kWindowFlags = {QStringLiteral("-reverse"), QStringLiteral("-widgetcount"), QStringLiteral("-nograb"),
                                  QStringLiteral("-dograb"), QStringLiteral("-sync")};

}  // namespace

// The first argument that is not a window option settles it, known or not: a mistyped option also
// comes here, where parseCommandLine can refuse it with a message. "-style fusion" and
// "-style=fusion" both leave the window; no arguments at all do too.
bool wantsCommandLine(const QStringList& arguments)
{
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (kWindowOptionsWithValue.contains(argument)) {
            // Steps over the option's value; otherwise "fusion" in "-style fusion" would count as
            // a command-line argument. If the value is missing, the index passes the end and the
            // loop simply stops.
            ++i;
            continue;
        }
        // section() returns the text before the first "=", or the whole argument when there is
        // none, so "-style=fusion" is found as "-style".
        if (kWindowFlags.contains(argument) ||
            kWindowOptionsWithValue.contains(argument.section(QLatin1Char('='), 0, 0)))
            continue;
        return true;
    }
    return false;
}

// Expects the arguments without the program's name. Parsing goes on after a mistake, so the other
// fields may be filled although error is set; a caller must look at error first.
CommandLineOptions parseCommandLine(const QStringList& arguments)
{
    CommandLineOptions options;
    // Keeps the first complaint, since later ones are often its consequences. In "--folder A
    // --folder B" the second --folder is refused without taking B, B then counts as an unknown
    // option, and the user still reads about the repeated --folder.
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
            // "--folder" has 8 characters, so a longer argument is the "--folder=DIR" form and its
            // value starts at index 9, after the equals sign.
            if (argument.size() > 8) {
                options.folder = argument.mid(9);
            } else if (i + 1 < arguments.size()) {
                options.folder = arguments[++i];
            } else {
                refuse(QStringLiteral("--folder needs a folder: --folder DIR"));
                continue;
            }
            // Catches "--folder=" with nothing after it as well as an empty argument in the place
            // of DIR.
            if (options.folder.isEmpty())
                refuse(QStringLiteral("--folder needs a folder: --folder DIR"));
        } else if (argument == QLatin1String("--busy-wait") || argument.startsWith(QLatin1String("--busy-wait="))) {
            // Stays empty when the option is the last argument; the conversion below then fails,
            // and the same message covers a missing and a malformed value. "--busy-wait" has 11
            // characters, so the value in the "=" form starts at index 12.
            QString value;
            if (argument.size() > 11)
                value = argument.mid(12);
            else if (i + 1 < arguments.size())
                value = arguments[++i];
            // Success needs its own flag: toInt returns 0 on failure, and 0 is a valid answer
            // here, meaning no waiting. The plus sign is refused separately because toInt accepts
            // it.
            bool number = false;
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
    // A missing folder is reported last, and only if nothing else was wrong. Help and version need
    // no folder.
    if (options.error.isEmpty() && !options.help && !options.version && !options.folderGiven)
        options.error = QStringLiteral("no folder: --folder DIR names the folder to install into");
    return options;
}

// The places are numbered by argument, not by position: %2, the default wait, comes before %1, the
// log folder. A percent sign followed by a digit would be taken for a place if added to this text.
// The statuses are written out by hand, so a change in what exitStatus returns must be repeated
// here.
QString commandLineHelp()
{
    return QStringLiteral("Usage: vykInst                      the installer's window\n"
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
                          "  8    nothing fetched: the server's release is not the distributor's, is\n"
                          "       older than the one installed in DIR, or has expired\n"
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

namespace {

// Prints what the run does; decides as the options say, never asking.
class CommandLineFrontEnd : public InstallationFrontEnd {
public:
    CommandLineFrontEnd(const CommandLineOptions& options, const CommandLineIo& io) : options_(options), io_(io) {}

    // The run's constructor takes the front end, so the front end has to exist first and learns of
    // the run afterwards. transfersBegin, startEnded and installationEnded use the pointer without
    // a test.
    void setRun(InstallationRun* run) { run_ = run; }
    std::function<void()> ended;

    bool goOnDespiteSessions(const QString&, const SessionsFile&) override
    {
        return false;  // nobody is there to close them; nothing is installed over them
    }

    // Starts the clock from which the average rate is taken. The redraw timer runs only when there
    // is a progress function to call, and it needs the event loop in runWithoutWindow to fire.
    void transfersBegin() override
    {
        io_.out(QStringLiteral("Installing into %1").arg(run_->folder()));
        began_.start();
        if (io_.progress) {
            QObject::connect(&redraw_, &QTimer::timeout, [this] { drawProgress(); });
            redraw_.start(1000);
        }
    }

    void sourceTaken(const QString& source) override { io_.out(QStringLiteral("Fetching from %1").arg(source)); }

    void releaseTaken(const QString& description) override { io_.out(description); }

    void sourceLeft(const QString& source, const QString& why, const QString& next) override
    {
        io_.out(
            QStringLiteral("Leaving %1: %2; %3")
                .arg(source, why,
                     next.isEmpty() ? QStringLiteral("no source is left") : QStringLiteral("going on with ") + next));
    }

    void fileWaiting(const QString& name, const QString& reason) override
    {
        // This report brings a name but no number, so the place comes from the product list;
        // adding one makes it count from 1 like the numbers in the other reports.
        const int number = Manifest::product().indexOf(name) + 1;
        io_.out(QStringLiteral("%1 %2: waiting, another program holds it: %3")
                    .arg(position(number, Manifest::product().size()), name, reason));
    }

    void fileStarted(int number, int count, const QString& name) override
    {
        // Only remembered for the progress line. The file gets its printed line when it ends, so
        // files fetched side by side don't mix their output.
        current_ = position(number, count) + QLatin1Char(' ') + name;
    }
    void runBytes(qint64 done, qint64 total, qint64 fetched) override
    {
        runDone_ = done;
        runTotal_ = total;
        runFetched_ = fetched;
    }
    // These counts are the fallback for drawProgress while the total of the whole run is unknown.
    void bytesReceived(qint64 done, qint64 total) override
    {
        underWay_ = done;
        underWayTotal_ = total;
    }

    // Each file's line when it ends, with its number in the list.
    void fileDone(int number, int count, const QString& name, const FileOutcome& file) override
    {
        const QString at = position(number, count);
        switch (file.kind) {
        case FileOutcome::upToDate:
            io_.out(QStringLiteral("%1 %2: up to date").arg(at, name));
            break;
        case FileOutcome::fetched:
            // The size is that of the whole file; after a resumed transfer the bytes fetched in
            // this run are added. With resumedFrom at 600 the text reads "went on from byte 600",
            // followed by the transferred amount. The source is named only when its index is above
            // 0, that is, when it was not the first one.
            io_.out(QStringLiteral("%1 %2: fetched, %3%4, %5%6")
                        .arg(at, name, byteSizeText(file.bytes),
                             file.resumedFrom > 0 ? QStringLiteral(" (went on from byte %1: %2 in this run)")
                                                        .arg(file.resumedFrom)
                                                        .arg(byteSizeText(file.transferred))
                                                  : QString(),
                             file.verified() ? QStringLiteral("verified") : QStringLiteral("not verified"),
                             file.sourceIndex > 0 ? QStringLiteral(", from ") + file.source : QString()));
            break;
        case FileOutcome::kept:
            // A file without the replace flag holds the user's own data: never replaced once present.
            io_.out(QStringLiteral("%1 %2: kept (your own data, never replaced once present)").arg(at, name));
            break;
        // A file that was not begun is printed as failed with its message, so it doesn't drop out
        // of the output without a word.
        case FileOutcome::failed:
        case FileOutcome::notBegun:
            io_.out(QStringLiteral("%1 %2: failed: %3").arg(at, name, file.message));
            break;
        }
    }

    // Once every file has ended: the summary, in the list's order.
    void fileOutcome(int number, int count, const QString& name, const FileOutcome& file) override
    {
        summary_.add(name, file);
        // Relies on the outcomes arriving in list order, so that the one numbered count is the
        // last and the summary is complete. The timer stops first, so no progress line is drawn
        // below the summary.
        if (number == count) {
            redraw_.stop();
            io_.out(summary_.text());
        }
    }

    // A full server: said when the waiting begins, then at most every half minute.
    void serverBusy(const QString& reply, int seconds, bool waitBegins) override
    {
        // The clock runs from the last printed message, not from the last report. Waits that begin
        // after 0, 10 and 35 seconds print the first and the third: 10 is within the half minute,
        // 35 is past it.
        if (!waitBegins || (busySaid_.isValid() && busySaid_.elapsed() < 30000))
            return;
        // Must be read before start(), which makes the timer valid. Only the first message tells
        // how long the waiting may last in all.
        const bool first = !busySaid_.isValid();
        busySaid_.start();
        io_.out(QStringLiteral("The server is busy (%1): trying again in %2 s%3")
                    .arg(reply)
                    .arg(seconds)
                    .arg(first ? QStringLiteral(", for up to %1 s in all (--busy-wait)").arg(options_.busyWaitSeconds)
                               : QString()));
    }

    bool shortcutMade(const DesktopShortcut& shortcut) override
    {
        const QString line = shortcut.describe();
        if (shortcut.saved)
            io_.out(line);
        else
            io_.err(QStringLiteral("vykInst: %1 (--no-shortcut leaves the shortcut out)").arg(line));
        return true;  // the files are in place all the same: status 4 says it
    }

    bool wantsStart(const QString& name, const QString&, bool) override
    {
        // The main program follows --start; whatever else is offered follows --editor.
        return name == kMainProgram ? options_.start : options_.editor;
    }

    void startEnded(const QString& name, const QString& path, const StartOutcome& outcome) override
    {
        const QString line = describeStart(path, outcome, run_->pinned(name));
        if (outcome.kind == StartOutcome::Started || outcome.kind == StartOutcome::Declined)
            io_.out(line);
        else
            io_.err(QStringLiteral("vykInst: ") + line);
    }

    void installationEnded(const InstallationResult& result) override
    {
        // A run that is cancelled or breaks off early may not reach the last fileOutcome, so the
        // timer is stopped here too, before the closing lines are printed.
        redraw_.stop();
        switch (result.kind) {
        case InstallationResult::Installed:
            io_.out(result.everythingDone ? QStringLiteral("Installed.")
                                          : QStringLiteral("Installed, but not everything asked for was done."));
            break;
        case InstallationResult::FileFailed:
            io_.err(QStringLiteral("vykInst: Installation interrupted: a file failed (see above)"));
            break;
        case InstallationResult::Interrupted:
            io_.err(QStringLiteral("vykInst: Installation interrupted: ") + result.reason);
            // The advice depends on why no connection came about; other failures get the reason
            // alone.
            if (result.failure == ConnectFailure::credentials)
                io_.err(QStringLiteral("vykInst: ") + credentialsRefusedAdvice(2, run_->settingsFileName()));
            if (result.failure == ConnectFailure::unreachable || result.failure == ConnectFailure::busy)
                io_.err(QStringLiteral("vykInst: ") + unreachableAdvice(result.failure == ConnectFailure::busy));
            break;
        case InstallationResult::ReleaseRefused:
            io_.err(QStringLiteral("vykInst: ") + result.reason);
            // The refusal is optional and is read only when it is there; without it the reason
            // stands by itself.
            if (result.releaseRefusal)
                io_.err(QStringLiteral("vykInst: ") + releaseRefusalAdvice(*result.releaseRefusal));
            break;
        case InstallationResult::Cancelled:
            io_.err(QStringLiteral("vykInst: cancelled; every file is as it was or complete") + goesOn());
            break;
        default:
            io_.err(QStringLiteral("vykInst: ") + result.reason);
            break;
        }
        // What was asked for and not done is said, not left to the status alone.
        if (result.kind != InstallationResult::Installed) {
            // Cancelled and interrupted runs may have put some files in place, so "nothing was
            // installed" is kept for the remaining kinds.
            const QString why =
                result.kind == InstallationResult::Cancelled ? QStringLiteral("the installation was cancelled")
                : result.kind == InstallationResult::FileFailed || result.kind == InstallationResult::Interrupted
                    ? QStringLiteral("the installation was interrupted")
                    : QStringLiteral("nothing was installed");
            if (options_.editor)
                io_.err(QStringLiteral("vykInst: %1 not started: %2").arg(kEditorSetup, why));
            if (options_.start)
                io_.err(QStringLiteral("vykInst: %1 not started: %2").arg(kMainProgram, why));
        }
        // Comes last because it ends the wait in runWithoutWindow, after everything has been
        // printed. The function may be unset, and calling an empty std::function would throw.
        if (ended)
            ended();
    }

private:
    // The number is padded to two characters so that the lines align: 3 of 12 gives "[ 3/12]".
    static QString position(int number, int count) { return QStringLiteral("[%1/%2]").arg(number, 2).arg(count); }
    // What a run that ended early leaves for the next: where the files'
    // digests are known, what was under way stays staged.
    QString goesOn() const
    {
        const ServerSettings& settings = run_->settings();
        return settings.sha256.isEmpty() && settings.releaseKeys.isEmpty()
                   ? QString()
                   : QStringLiteral("; the next run goes on from the bytes staged so far");
    }

    // The line rewritten in place on a terminal: the run's bytes, its rate
    // and the time left, and the file that began last.
    void drawProgress()
    {
        // Until the first file starts there is no name to show, though the timer may already be
        // running.
        if (current_.isEmpty())
            return;
        const double seconds = double(began_.elapsed()) / 1000.0;
        // With every size known, the whole run; else the files under way.
        const bool whole = runTotal_ > 0;
        const qint64 done = whole ? runDone_ : underWay_;
        const qint64 total = whole ? runTotal_ : underWayTotal_;
        // The rate is an average since the transfers began, shown only after half a second, which
        // also avoids dividing by zero. For the whole run it uses the fetched bytes, not the done
        // ones: with 60 of 100 MB done but 20 MB fetched in 10 s, the rate is 2 MB/s and 20 s are
        // left, where the done bytes would promise about 7 s.
        const double rate = seconds > 0.5 ? double(whole ? runFetched_ : underWay_) / seconds : 0.0;
        QString line = current_ + QStringLiteral("  ") + byteSizeText(done);
        if (total > 0)
            line += QStringLiteral(" of ") + byteSizeText(total);
        if (rate > 0)
            line += QStringLiteral("  %1/s").arg(byteSizeText(qint64(rate)));
        // Asking for total above done leaves out an unknown total and a finished transfer. Adding
        // 0.5 before the cut to whole seconds rounds to the nearest: 12.6 s shows as 13.
        if (rate > 0 && total > done)
            line += QStringLiteral("  about %1 s left").arg(qint64(double(total - done) / rate + 0.5));
        // Called without a test because only the timer leads here, and transfersBegin starts it
        // only when this function is set.
        io_.progress(line);
    }

    // The options and the output functions are held by reference, so the caller must keep both
    // alive as long as the front end.
    const CommandLineOptions& options_;
    const CommandLineIo& io_;
    InstallationRun* run_ = nullptr;
    // Invalid until the first busy message, which is how serverBusy recognises it.
    QElapsedTimer busySaid_;
    QElapsedTimer began_;
    QTimer redraw_;
    QString current_;
    qint64 runDone_ = 0;
    // -1 stands for a total not yet known; drawProgress uses the run's figures only once this is
    // above 0.
    qint64 runTotal_ = -1;
    qint64 runFetched_ = 0;
    qint64 underWay_ = 0;
    qint64 underWayTotal_ = -1;
    RunSummary summary_;
};

}  // namespace

// Blocks until the run has ended and returns the exit status. A null stop means that nothing
// outside can cancel the run.
int runWithoutWindow(const CommandLineOptions& options, const QProcessEnvironment& settingsEnvironment,
                     const CommandLineIo& io, const std::atomic_bool* stop)
{
    InstallationRequest request;
    request.folder = options.folder;
    request.mode = QStringLiteral("without the window");
    request.environment = settingsEnvironment;
    request.shortcut = options.shortcut;
    request.unattended = true;
    request.busyWait = std::chrono::seconds(options.busyWaitSeconds);
    // Declared before the run, so that it is destroyed after it: the run keeps working with this
    // front end to its end.
    CommandLineFrontEnd frontEnd(options, io);
    InstallationRun run(std::move(request), frontEnd);
    frontEnd.setRun(&run);
    if (run.logged())
        io.out(QStringLiteral("Log: %1").arg(QDir::toNativeSeparators(run.logPath())));
    else
        io.err(QStringLiteral("vykInst: this run is not logged: %1").arg(run.logError()));
    run.log(QStringLiteral("Options: folder %1, shortcut %2, start %3, editor %4, busy server waited for up to %5 s")
                .arg(options.folder, options.shortcut ? QStringLiteral("yes") : QStringLiteral("no"),
                     options.start ? QStringLiteral("yes") : QStringLiteral("no"),
                     options.editor ? QStringLiteral("yes") : QStringLiteral("no"))
                .arg(options.busyWaitSeconds));

    QEventLoop loop;
    frontEnd.ended = [&loop] { loop.quit(); };
    // Stands in when no stop flag is given. Nothing sets it, so the watch then has nothing to act
    // on.
    static const std::atomic_bool never{false};
    // While no transfer is under way the callback leaves the run alone and answers false; it
    // answers true once the cancel has been passed on. The watch is declared after the run, so it
    // is gone before the run its callback refers to.
    const StopWatch watch(stop ? *stop : never, [&run] {
        if (!run.transferring())
            return false;
        run.log(QStringLiteral("Cancel asked for"));
        run.cancel();
        return true;
    });
    run.begin();
    // The run can end inside begin(), for instance when it is refused at once. quit() would then
    // have come before exec() and had no effect, and the loop would wait for an end already past.
    if (!run.hasEnded())
        loop.exec();
    return exitStatus(run.result());
}

int commandLineMain(const QStringList& arguments, const QProcessEnvironment& settingsEnvironment)
{
    // On a terminal one line shows the progress, rewritten in place; a
    // whole line takes its place first. A pipe or a file gets whole lines only.
    static qsizetype shown = 0;
    // Only standard output is tested, because the progress line is written there.
    const bool terminal = platform::isTerminal(platform::OutputStream::Out);
    // Wipes the progress line by overwriting it: a carriage return, as many spaces as were shown,
    // and another carriage return. The length is then 0, so a second call writes nothing.
    const auto clear = [terminal] {
        if (terminal && shown > 0)
            platform::writeOutput(
                platform::OutputStream::Out,
                (QLatin1Char('\r') + QString(shown, QLatin1Char(' ')) + QLatin1Char('\r')).toStdString());
        shown = 0;
    };
    CommandLineIo io{
        [clear](const QString& line) {
            clear();
            platform::writeOutput(platform::OutputStream::Out, (line + QLatin1Char('\n')).toStdString());
        },
        [clear](const QString& line) {
            // Error lines clear the progress line too, as both streams may end on the same
            // terminal.
            clear();
            platform::writeOutput(platform::OutputStream::Err, (line + QLatin1Char('\n')).toStdString());
        },
        {},
    };
    // Without a terminal the progress function stays empty, and the front end starts no redraw
    // timer.
    if (terminal)
        io.progress = [](const QString& line) {
            // Padding to the previous length covers what a longer line left behind: after 40
            // characters, a line of 32 gets 8 spaces. The stored length is the padded one, so it
            // doesn't shrink until a whole line clears it.
            const QString padded = line.leftJustified(shown);
            platform::writeOutput(platform::OutputStream::Out, (QLatin1Char('\r') + padded).toStdString());
            shown = padded.size();
        };
    const CommandLineOptions options = parseCommandLine(arguments);
    // An error goes before help and version: "--help --bogus" prints the complaint and returns
    // kCannotRun.
    if (!options.error.isEmpty()) {
        io.err(QStringLiteral("vykInst: %1 (vykInst --help lists the options)").arg(options.error));
        return kCannotRun;
    }
    if (options.help) {
        // Written directly because the text already ends with a line break and io.out would add
        // another.
        platform::writeOutput(platform::OutputStream::Out, commandLineHelp().toStdString());
        return kInstalled;
    }
    if (options.version) {
        io.out(QStringLiteral("vykInst %1").arg(QStringLiteral(VYKINST_FILE_VERSION)));
        return kInstalled;
    }
    // Static, so that the flag outlives this call for whatever catchInterrupts has set up to write
    // to it. Interrupts are caught only from here on; help, version and a refused command line
    // return before that.
    static std::atomic_bool stop{false};
    platform::catchInterrupts(stop);
    return runWithoutWindow(options, settingsEnvironment, io, &stop);
}

}  // namespace vyk
