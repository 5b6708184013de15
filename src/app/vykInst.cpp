// vykInst: fetches the product into a folder that several devices share.
// Without arguments it opens its window; with --folder it installs without
// one (vykInst --help).
#include "app/application.h"
#include "cli/command_line.h"
#include "app/installer.h"
#include "core/stop_watch.h"
#include "net/server_settings.h"
#include "platform/environment.h"
#include "platform/interrupt.h"

#include <QCoreApplication>

#include <atomic>

int main(int argc, char** argv)
{
    // No DLL from the program's folder (a Downloads folder, a shared one)
    // and no Qt plugin from disk: everything the program needs is linked in
    // or comes from the system.
    vyk::platform::loadLibrariesFromSystemOnly();
#ifdef _WIN32
    QCoreApplication::setLibraryPaths({});
#endif
    // A closed output pipe or a file-size limit fails a write, not the run.
    vyk::platform::keepRunningWhenWritesFail();
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    if (vyk::wantsCommandLine(arguments)) {
        // No window, no display needed. The arguments are the application's
        // own (on Windows from the wide command line, whatever the code page).
        QCoreApplication app(argc, argv);
        const QProcessEnvironment environment = vyk::settingsEnvironment();
        return vyk::commandLineMain(QCoreApplication::arguments().mid(1), environment);
    }
    vyk::VykApplication app(argc, argv);
    vyk::settingsEnvironment();  // the server's settings leave the environment before anything is started
    vyk::TinstallForm installForm;
    // Asked to end (SIGTERM as the session ends, Ctrl-C in the terminal it
    // was started from): a run under way is cancelled as the close box
    // would, without the question, and nothing half-fetched is left.
    static std::atomic_bool stop{false};
    vyk::platform::catchInterrupts(stop);
    const vyk::StopWatch watch(stop, [&installForm] {
        installForm.endAsAsked();
        return true;
    });
    installForm.show();
    installForm.activateWindow();
    return app.exec();
}
