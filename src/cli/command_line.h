#pragma once
// The installation run without the window, for scripts and administrators:
//   vykInst --folder DIR [--no-shortcut] [--start] [--editor] [--busy-wait SECONDS]
// No question is asked and nothing waits for a person: open sessions end
// the run, the editor's setup runs only with --editor and vyk.exe only with
// --start (each only when verified). Progress and the outcome go to the
// standard output, errors to the standard error, every event to the log.
#include "run/installation_run.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

namespace vyk {

// How long a run without the window waits for a full server by default.
constexpr int kDefaultBusyWaitSeconds = 600;

struct CommandLineOptions {
    QString folder;
    bool folderGiven = false;
    bool shortcut = true;
    bool start = false;
    bool editor = false;
    // How long a full server is waited for (--busy-wait SECONDS).
    int busyWaitSeconds = kDefaultBusyWaitSeconds;
    bool help = false;
    bool version = false;
    QString error;  // the command line cannot be used: why
};

// Whether these arguments ask for the run without the window: anything but
// the window library's own options (-platform NAME, -style NAME, ...).
bool wantsCommandLine(const QStringList& arguments);
CommandLineOptions parseCommandLine(const QStringList& arguments);
// The text of --help.
QString commandLineHelp();

struct CommandLineIo {
    std::function<void(const QString&)> out;  // a line of progress or the outcome
    std::function<void(const QString&)> err;  // a line of an error
    // On a terminal: the progress line, rewritten in place (none: whole lines only).
    std::function<void(const QString&)> progress;
};

// Runs the installation as `options` say; returns its exit status. Needs a
// running QCoreApplication (it turns the event loop). `stop`, set from
// anywhere, cancels the run.
int runWithoutWindow(const CommandLineOptions& options, const QProcessEnvironment& settingsEnvironment,
                     const CommandLineIo& io, const std::atomic_bool* stop = nullptr);

// The whole command: parse, help, version, run; the console's streams.
int commandLineMain(const QStringList& arguments, const QProcessEnvironment& settingsEnvironment);

}  // namespace vyk
