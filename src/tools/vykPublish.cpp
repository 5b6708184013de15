// vykPublish: for the distributor. Fetches the product's 17 files from the FTP
// server that the settings name and writes the users' vykInst.ini with the
// SHA-256 digest of each; with digests already in the settings, checks the
// server against them.
#include "net/publish.h"
#include "net/server_settings.h"
#include "platform/console.h"
#include "platform/interrupt.h"
#include "version.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// Exit codes.
constexpr int kDone = 0;
constexpr int kServerNotAsItShouldBe = 1;
constexpr int kCannotRun = 2;
constexpr int kInterrupted = 130;

const char* const kUsage =
    "Usage: vykPublish [--config FILE] [--output FILE]\n"
    "\n"
    "Fetches the 17 files of vyk's download list from the FTP server that the\n"
    "settings name, into a temporary folder that is removed afterwards, and\n"
    "writes the users' vykInst.ini: section [server] as given and section\n"
    "[sha256] with the digest of every file as the server serves it. With a\n"
    "[sha256] section in the settings, checks the server against it instead and\n"
    "lists every file that differs; nothing is written then.\n"
    "\n"
    "  --config FILE  the settings to read (default: VYKINST_CONFIG, else\n"
    "                 vykInst.ini in the current folder); the VYKINST_FTP_*\n"
    "                 variables override it, as for vykInst\n"
    "  --output FILE  where to write vykInst.ini (default: the settings file)\n"
    "  --help         this text\n"
    "  --version      the version\n"
    "\n"
    "Exit status: 0 done (written, or every file matches); 1 a file is missing,\n"
    "empty or unreadable on the server, or differs from its digest (nothing\n"
    "written); 2 the settings or the server cannot be used; 130 interrupted\n"
    "(Ctrl-C, SIGTERM: the transfers stop, the temporary folder is removed,\n"
    "nothing is written).\n";

void say(const QString& text)
{
    // UTF-8 to a pipe or file; a Windows console gets UTF-16, whatever its code page.
    vyk::platform::writeOutput(vyk::platform::OutputStream::Err, (text + QLatin1Char('\n')).toStdString());
}

int refuse(const QString& text)
{
    say(QStringLiteral("vykPublish: ") + text);
    return kCannotRun;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QProcessEnvironment environment = vyk::settingsEnvironment();
    QString config = environment.value(QStringLiteral("VYKINST_CONFIG"), QStringLiteral("vykInst.ini"));
    QString output;
    const QStringList args = app.arguments().mid(1);
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
            vyk::platform::writeOutput(vyk::platform::OutputStream::Out, kUsage);
            return kDone;
        }
        if (arg == QLatin1String("--version")) {
            vyk::platform::writeOutput(vyk::platform::OutputStream::Out,
                                       std::string("vykPublish ") + VYKINST_FILE_VERSION + "\n");
            return kDone;
        }
        if ((arg == QLatin1String("--config") || arg == QLatin1String("--output")) && i + 1 < args.size()) {
            (arg == QLatin1String("--config") ? config : output) = args[++i];
            continue;
        }
        say(QStringLiteral("vykPublish: unknown argument \"%1\"\n").arg(arg) + QString::fromLatin1(kUsage));
        return kCannotRun;
    }
    // The file given is the one read, whatever VYKINST_CONFIG says.
    environment.insert(QStringLiteral("VYKINST_CONFIG"), config);
    if (output.isEmpty())
        output = config;

    // An interrupt stops the transfers; the temporary folder goes with the
    // normal end of main.
    static std::atomic_bool interrupted{false};
    vyk::platform::catchInterrupts(interrupted);
    try {
        const vyk::ServerSettings settings = vyk::loadServerSettings(environment, config);
        const bool check = !settings.sha256.isEmpty();
        QTemporaryDir folder;
        if (!folder.isValid())
            return refuse(QStringLiteral("cannot make a temporary folder: ") + folder.errorString());
        say(QStringLiteral("Fetching the download list from %1 ...").arg(settings.host));
        const vyk::ServedFiles served = vyk::fetchServedFiles(
            settings, folder.path() + QLatin1Char('/'), [](int number, int count, const QString& name) {
                say(QStringLiteral("  %1/%2  %3").arg(number, 2).arg(count).arg(name));
            }, &interrupted);
        if (served.interrupted) {
            say(QStringLiteral("vykPublish: interrupted; nothing was written."));
            return kInterrupted;
        }
        if (!served.problems.isEmpty()) {
            say(QStringLiteral("%1 of the %2 files cannot be fetched whole from the server; nothing was written:")
                    .arg(served.problems.size())
                    .arg(vyk::downloadList().size()));
            for (const QString& problem : served.problems)
                say(QStringLiteral("  ") + problem);
            return kServerNotAsItShouldBe;
        }
        if (check) {
            const QStringList differing = vyk::differingFiles(settings.sha256, served.digests);
            if (differing.isEmpty()) {
                say(QStringLiteral("All %1 files on the server match the digests in %2.")
                        .arg(served.digests.size())
                        .arg(QDir::toNativeSeparators(config)));
                return kDone;
            }
            say(QStringLiteral("%1 files on the server differ from the digests in %2:")
                    .arg(differing.size())
                    .arg(QDir::toNativeSeparators(config)));
            for (const QString& line : differing)
                say(QStringLiteral("  ") + line);
            return kServerNotAsItShouldBe;
        }
        // Written whole or not at all.
        QSaveFile file(output);
        if (!file.open(QIODevice::WriteOnly) || file.write(vyk::settingsFileText(settings, served.digests)) < 0 ||
            !file.commit())
            return refuse(QStringLiteral("cannot write \"%1\": %2").arg(QDir::toNativeSeparators(output), file.errorString()));
        say(QStringLiteral("Wrote %1: the server's settings and the SHA-256 digests of the %2 files.")
                .arg(QDir::toNativeSeparators(QFileInfo(output).absoluteFilePath()))
                .arg(served.digests.size()));
        return kDone;
    } catch (const vyk::VykError& error) {
        return refuse(error.message());
    }
}
