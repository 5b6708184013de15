// The installation without the window: the real vykInst program run as a
// script runs it, a real FTP server on 127.0.0.1, real folders, and the log
// that every run leaves.
#include "run/run_lock.h"
#include "net/transfer_worker.h"

#include "ftp_server.h"
#include "gui_helpers.h"
#include "product.h"
#include "row_name.h"

#include <QDir>
#include <QFileInfo>
#include <QCryptographicHash>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

#ifndef _WIN32
#include <QTcpServer>  // (Qt's network library is linked on POSIX only)
#endif

using vyk::test::FtpServer;
using vyk::test::pinnedDigests;
using vyk::test::productFile;
using vyk::test::readFile;
using vyk::test::writeFile;

namespace {

using vyk::test::Ran;

class CommandLine : public ::testing::Test {
public:
    // Serves the product (without `leaveOut`) and writes the settings; the
    // password goes into the environment instead when `passwordInEnvironment`.
    void serve(const QStringList& faults = {}, const QStringList& leaveOut = {}, bool passwordInEnvironment = false,
               const QString& password = QStringLiteral("s3cret-Pa55word"))
    {
        server = std::make_unique<FtpServer>(faults, password);
        ASSERT_TRUE(server->start()) << server->error().toStdString();
        QByteArray ini = "[server]\nhost=" + server->host().toUtf8() + "\n";
        if (passwordInEnvironment)
            environment.insert("VYKINST_FTP_PASSWORD", server->password());
        else
            ini += "password=" + server->password().toUtf8() + "\n";
        for (const auto& item : vyk::Manifest::product().entries())
            if (!leaveOut.contains(item.name))
                server->addFile(item.name, productFile(item.name));
        writeFile(session.path("vykInst.ini"), ini + pinnedDigests());
    }

    // A sample.jpg of its own, pinned in the settings; its digest.
    QByteArray serveSample(const QByteArray& content)
    {
        server->addFile("sample.jpg", content);
        QByteArray ini = readFile(session.path("vykInst.ini"));
        const QByteArray digest = QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex();
        ini.replace(ini.indexOf("sample.jpg=") + 11, 64, digest);
        writeFile(session.path("vykInst.ini"), ini);
        return digest;
    }

    Ran vykInst(const QStringList& arguments, int waitMs = 120000)
    {
        return vyk::test::runVykInst(arguments, environment, session.path("work"), waitMs);
    }

    // The newest run's log.
    QString log() const
    {
        const QStringList logs = QDir(session.logFolder()).entryList({"vykInst-*.log"}, QDir::Files, QDir::Name);
        return logs.isEmpty() ? QString() : QString::fromUtf8(readFile(session.logFolder() + "/" + logs.last()));
    }

    vyk::test::IsolatedSession session;
    // Taken after the session changed the profile and the log's place.
    QProcessEnvironment environment = [this] {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert("VYKINST_CONFIG", QDir::toNativeSeparators(session.path("vykInst.ini")));
        return e;
    }();
    std::unique_ptr<FtpServer> server;
    QString target = QDir::toNativeSeparators(session.path("Cloud"));
    QString sep = QDir::separator();
};

struct RunRow {
    const char* name;
    QStringList faults;
    QStringList leaveOut;
    QByteArray sessions;  // the sessions file's content; empty: none
    QStringList options;
    int status;
    const char* said;              // on the standard output or error
    QStringList logged;            // lines of the log, in this order
    bool fetched;                  // the files arrived
    QStringList environment = {};  // "NAME=VALUE" more for the run
};

class CommandLineRun : public CommandLine, public ::testing::WithParamInterface<RunRow> {};

TEST_P(CommandLineRun, EndsWithItsStatusSaysWhyAndLogsWhatHappened)
{
    const RunRow& row = GetParam();
    serve(row.faults, row.leaveOut, /*passwordInEnvironment=*/true);
    for (const QString& variable : row.environment)
        environment.insert(variable.section('=', 0, 0), variable.section('=', 1));
    QDir().mkpath(target);
    if (!row.sessions.isEmpty())
        writeFile(target + sep + "vyk1ul.txt", row.sessions);

    const Ran ran = vykInst(QStringList{"--folder", target} + row.options);
    EXPECT_EQ(ran.status, row.status) << (ran.out + ran.err).toStdString();
    EXPECT_TRUE((ran.out + ran.err).contains(QString::fromUtf8(row.said))) << (ran.out + ran.err).toStdString();

    const QString written = log();
    qsizetype at = 0;
    for (const QString& line : row.logged) {
        const qsizetype found = written.indexOf(line, at);
        EXPECT_GE(found, 0) << "not logged (in order): " << line.toStdString() << "\n" << written.toStdString();
        at = std::max<qsizetype>(found, at);
    }
    EXPECT_TRUE(written.contains("vykInst ")) << "the version heads the log";
    EXPECT_TRUE(written.contains(QStringLiteral("End: ")));
    // Neither the log nor what was printed holds the password, in any form.
    for (const QString& text : {written, ran.out, ran.err}) {
        EXPECT_FALSE(text.contains(server->password())) << text.toStdString();
        EXPECT_FALSE(text.contains("proxy-Secret9")) << text.toStdString();
        EXPECT_FALSE(text.contains(QString::fromUtf8(server->password().toUtf8().toPercentEncoding())));
    }
    EXPECT_EQ(readFile(target + sep + "vyk.exe") == productFile("vyk.exe"), row.fetched);
    if (!row.sessions.isEmpty()) {
        EXPECT_EQ(readFile(target + sep + "vyk1ul.txt"), row.sessions) << "the sessions file is left for its sessions";
        EXPECT_FALSE(server->commands().join(" ").contains("RETR")) << "nothing is fetched while sessions are open";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, CommandLineRun,
    ::testing::Values(
        RunRow{"InstallsCreatesTheShortcutAndStarts",
               {},
               {},
               {},
               {"--start"},
               0,
               "Installed.",
               {"without the window", "Target folder: ", "password set", "Every replaceable file has a pinned digest",
                "Fetched vyk.exe: ", "verified", "Desktop shortcut written: ", "Started ",
                "End: installed (exit status 0)"},
               true},
        RunRow{"AMissingFileInterruptsAndWhatWasAskedForIsSaidNotStarted",
               {},
               {"calls.txt"},
               {},
               {"--no-shortcut", "--start"},
               1,
               "vykInst: Installation interrupted: a file failed (see above)\n"
               "vykInst: vyk.exe not started: the installation was interrupted",
               {"Failed: calls.txt: 550", "End: interrupted: a file failed (exit status 1)"},
               true},
        RunRow{"AMissingFileOfTheUsersOwnDataThatIsNotThereInterrupts",
               {},
               {"start.ini"},
               {},
               {"--no-shortcut"},
               1,
               "start.ini: failed: 550",
               {"Failed: start.ini: 550", "End: interrupted: a file failed (exit status 1)"},
               true},
        RunRow{"OpenSessionsEndTheRunBeforeAnythingIsFetched",
               {},
               {},
               "pc-office\npc-home\n",
               {},
               3,
               "2 open session(s)",
               {"Sessions file ", "2 open session(s)", "(exit status 3)"},
               false},
        RunRow{"ARefusedLoginIsLoggedWithTheServersReplyAndNoPassword",
               {"--refuse-login", "--echo-password=utf-8"},
               {},
               {},
               {},
               5,
               "\nvykInst: The server does not accept the user and password in the settings (vykInst.ini). "
               "Your download may be outdated: please ask the distributor you had it from for the current one.",
               {"Connection 1 was not made: 530", "End: interrupted, the login was refused: 530", "(exit status 5)"},
               false},
        RunRow{"AServerThatClosesEveryConnectionIsNotReachable",
               {"--close-after", "0"},
               {},
               {},
               {"--busy-wait", "0"},
               6,
               "Installation interrupted: ",
               {"End: interrupted, the server was not reachable: ", "(exit status 6)"},
               false},
        RunRow{"AFullServerIsWaitedForAndTheRunCompletes",
               {"--busy-for", "2"},
               {},
               {},
               {"--no-shortcut"},
               0,
               "The server is busy (421 There are too many connected users",
               {"busy server waited for up to 600 s", "The server is busy (421 There are too many connected users",
                "Fetched vyk.exe: ", "End: installed (exit status 0)"},
               true},
        RunRow{"AProxyThatCannotBeReachedIsSaidWithoutItsPassword",
               {},
               {},
               {},
               {},
               6,
               "The proxy 127.0.0.1:1 cannot be reached while logging in",
               {"Proxy http://127.0.0.1:1, with a user and password", "(exit status 6)"},
               false,
               {"VYKINST_FTP_PROXY=http://staff:proxy-Secret9@127.0.0.1:1"}},
        RunRow{"AServerFullPastTheLimitEndsWithItsOwnStatus",
               {"--busy-for", "600"},
               {},
               {},
               {"--busy-wait=2"},
               6,
               "The server is busy (421 There are too many connected users",
               {"The server is busy (421", "End: interrupted, the server was still busy after 2 s: 421",
                "(exit status 6)"},
               false}),
    vyk::test::RowName{});

// The log blanks out nothing that the program itself writes: a password
// whose letters are also the folder's name gives nothing away, and the
// lines stay readable.
TEST_F(CommandLine, APasswordThatIsAlsoTheFoldersNameLeavesTheLogAsItIs)
{
    serve({}, {}, /*passwordInEnvironment=*/false, QStringLiteral("pwfolder"));
    const QString folder = QDir::toNativeSeparators(session.path("pwfolder"));
    QDir().mkpath(folder);
    const Ran ran = vykInst({"--folder", folder, "--no-shortcut"});
    EXPECT_EQ(ran.status, 0) << (ran.out + ran.err).toStdString();
    const QString written = log();
    EXPECT_TRUE(written.contains("Target folder: " + folder + sep)) << written.toStdString();
    EXPECT_TRUE(written.contains("Sessions file " + folder + sep + "vyk1ul.txt")) << written.toStdString();
    EXPECT_FALSE(written.contains("****")) << written.toStdString();
}

// A server that speaks only TLS 1.0 is refused, whatever OpenSSL's
// configuration would allow: one that lowers the minimum (given here through
// OPENSSL_CONF, as a file planted where the library looks would) changes
// nothing. Nothing is sent over the old TLS, the password least of all.
TEST_F(CommandLine, AServerWithOnlyOldTlsIsRefusedWhateverOpenSslsConfigurationSays)
{
    serve({"--old-tls"});
    environment.insert("VYKINST_FTP_TLS", "required");
    const QString weak = session.path("weak.cnf");
    writeFile(weak, "openssl_conf = conf\n[conf]\nssl_conf = ssl\n[ssl]\nsystem_default = weak\n[weak]\n"
                    "MinProtocol = TLSv1\nCipherString = DEFAULT:@SECLEVEL=0\n");
    environment.insert("OPENSSL_CONF", QDir::toNativeSeparators(weak));
    QDir().mkpath(target);
    const Ran ran = vykInst({"--folder", target, "--no-shortcut", "--busy-wait", "0"});
    EXPECT_EQ(ran.status, 5) << (ran.out + ran.err).toStdString();
    EXPECT_TRUE(ran.err.contains("speaks only TLS older than version 1.2")) << ran.err.toStdString();
    EXPECT_FALSE(server->commands().join(' ').contains("USER")) << server->commands().join(' ').toStdString();
}

TEST_F(CommandLine, AHostWithALoginIsRefusedWithoutRepeatingIt)
{
    writeFile(session.path("vykInst.ini"), "[server]\npassword=x\n");
    environment.insert("VYKINST_FTP_HOST", "files:Secret-Pa55@ftp.example.com");
    QDir().mkpath(target);
    const Ran ran = vykInst({"--folder", target});
    EXPECT_EQ(ran.status, 2);
    EXPECT_TRUE(ran.err.contains("****@ftp.example.com")) << ran.err.toStdString();
    for (const QString& text : {ran.out, ran.err, log()})
        EXPECT_FALSE(text.contains("Secret-Pa55")) << text.toStdString();
}

// Nobody watches this run: a sessions file that is there but cannot be read
// may list open sessions, and nothing is installed over them.
TEST_F(CommandLine, ASessionsFileThatCannotBeReadEndsTheRunBeforeAnythingIsFetched)
{
    serve();
    QDir().mkpath(target + sep + "vyk1ul.txt");  // there, and no file that can be read
    const Ran ran = vykInst({"--folder", target, "--no-shortcut"});
    EXPECT_EQ(ran.status, 3) << (ran.out + ran.err).toStdString();
    EXPECT_TRUE(ran.err.contains("could not be read")) << ran.err.toStdString();
    EXPECT_TRUE(log().contains("Sessions file " + target + sep + "vyk1ul.txt could not be read: "))
        << log().toStdString();
    EXPECT_TRUE(QFileInfo(target + sep + "vyk1ul.txt").isDir()) << "left as it is";
    EXPECT_FALSE(server->commands().join(" ").contains("RETR"));
}

// One installation into a folder at a time on this computer: while another
// holds it (here: this process), a run ends at once and touches nothing;
// once that one has ended, the folder is free again.
TEST_F(CommandLine, AFolderThatAnotherRunInstallsIntoIsLeftAlone)
{
    serve();
    QDir().mkpath(target);
    writeFile(target + sep + "vyk1ul.txt", "");
    {
        const vyk::RunLock other(target);
        ASSERT_TRUE(other.held());
        const Ran ran = vykInst({"--folder", target, "--no-shortcut"});
        EXPECT_EQ(ran.status, 7) << (ran.out + ran.err).toStdString();
        EXPECT_TRUE(ran.err.contains("Another installation into " + target)) << ran.err.toStdString();
        EXPECT_TRUE(QFile::exists(target + sep + "vyk1ul.txt")) << "the sessions file is not touched";
        EXPECT_TRUE(server->commands().isEmpty());
    }
    const Ran after = vykInst({"--folder", target, "--no-shortcut"});
    EXPECT_EQ(after.status, 0) << (after.out + after.err).toStdString();
    EXPECT_TRUE(vyk::RunLock(target).held()) << "a run's hold ends with it";
}

// vyk.exe is started only when the program files it uses are verified too:
// an unpinned library could be anything that the way brought.
TEST_F(CommandLine, AnUnverifiedLibraryKeepsTheProgramFromStarting)
{
    serve();
    QByteArray ini = readFile(session.path("vykInst.ini"));
    const qsizetype at = ini.indexOf("tlscore.dll=");
    ASSERT_GE(at, 0);
    ini.remove(at, ini.indexOf('\n', at) - at + 1);
    writeFile(session.path("vykInst.ini"), ini);
    QDir().mkpath(target);
    const Ran ran = vykInst({"--folder", target, "--no-shortcut", "--start"});
    EXPECT_EQ(ran.status, 4) << (ran.out + ran.err).toStdString();
    EXPECT_TRUE(ran.err.contains("program files that it uses were not verified in this run (no pinned digest, or not "
                                 "arriving matching it): tlscore.dll"))
        << ran.err.toStdString();
    EXPECT_EQ(readFile(target + sep + "tlscore.dll"), productFile("tlscore.dll")) << "it is installed all the same";
    QTest::qWait(300);
    for (const char* mark : {"vyk-started.txt", "vyk.exe.started"})
        EXPECT_FALSE(QFile::exists(target + sep + mark)) << "vyk.exe did not run";
}

TEST_F(CommandLine, SettingsThatAreRefusedEndTheRunWithTheirMessage)
{
    writeFile(session.path("vykInst.ini"), "[server]\nhost=127.0.0.1:21\n");
    QDir().mkpath(target);
    const Ran ran = vykInst({"--folder", target});
    EXPECT_EQ(ran.status, 2);
    EXPECT_TRUE(ran.err.contains("password")) << ran.err.toStdString();
    EXPECT_TRUE(log().contains("(exit status 2)")) << log().toStdString();
}

struct UsageRow {
    const char* name;
    QStringList arguments;  // "{missing}" becomes a folder that does not exist
    const char* said;
};

class CommandLineUsage : public CommandLine, public ::testing::WithParamInterface<UsageRow> {};

TEST_P(CommandLineUsage, IsRefusedAtOnceWithAMessageAndNoWindow)
{
    const UsageRow& row = GetParam();
    QStringList arguments = row.arguments;
    arguments.replaceInStrings("{missing}", session.path("nowhere"));
    arguments.replaceInStrings("{file}", session.path("vykInst.ini"));
    writeFile(session.path("vykInst.ini"), "[server]\nhost=127.0.0.1:21\npassword=x\n");
    const Ran ran = vykInst(arguments, 60000);
    EXPECT_EQ(ran.status, 2);
    EXPECT_TRUE(ran.err.contains(QString::fromUtf8(row.said))) << ran.err.toStdString();
    EXPECT_TRUE(ran.out.isEmpty() || !ran.out.contains("Installed")) << ran.out.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Refused, CommandLineUsage,
    ::testing::Values(UsageRow{"UnknownOption", {"--silent"}, "unknown option: --silent"},
                      UsageRow{"FolderWithoutValue", {"--folder"}, "--folder needs a folder"},
                      UsageRow{"NoFolder", {"--start"}, "no folder"},
                      UsageRow{"FolderTwice", {"--folder", "{missing}", "--folder", "{missing}"}, "more than once"},
                      UsageRow{"MissingFolder", {"--folder", "{missing}"}, "does not exist"},
                      UsageRow{"NotAFolder", {"--folder", "{file}"}, "is not a folder"},
                      UsageRow{
                          "BusyWaitNotANumber", {"--folder", "{missing}", "--busy-wait", "soon"}, "--busy-wait needs"},
                      UsageRow{"BusyWaitWithoutValue", {"--folder", "{missing}", "--busy-wait"}, "--busy-wait needs"}),
    vyk::test::RowName{});

TEST_F(CommandLine, HelpListsTheOptionsAndTheExitStatuses)
{
    const Ran ran = vykInst({"--help"});
    EXPECT_EQ(ran.status, 0);
    for (const char* text : {"--folder DIR", "--no-shortcut", "--start", "--editor", "--busy-wait SECONDS",
                             "Exit status", "  5 ", "  6 ", "130"})
        EXPECT_TRUE(ran.out.contains(QString::fromUtf8(text))) << text;
}

#ifdef _WIN32
// Explorer's "Run" on the program inside the zip: the program alone in a
// temporary folder, without its settings.
TEST_F(CommandLine, StartedFromInsideTheZipItSaysToExtractTheDownloadFirst)
{
    QTemporaryDir extracted(QDir::tempPath() + "/Temp1_vykInst-test.zip-XXXXXX");
    const QString program = extracted.filePath("vykInst.exe");
    ASSERT_TRUE(QFile::copy(QStringLiteral(VYKINST_PROGRAM), program));
    environment.remove("VYKINST_CONFIG");
    QDir().mkpath(target);
    QProcess run;
    run.setProcessEnvironment(environment);
    run.start(program, {"--folder", target});
    ASSERT_TRUE(run.waitForFinished(60000));
    EXPECT_EQ(run.exitCode(), 2);
    EXPECT_TRUE(QString::fromUtf8(run.readAllStandardError()).contains("Extract all files of the download first"));
}
#endif

#ifndef _WIN32
TEST_F(CommandLine, AFolderThatCannotBeWrittenIsRefusedBeforeAnythingIsFetched)
{
    serve();
    // Nobody, root included, makes a file there.
    const Ran ran = vykInst({"--folder", "/proc"});
    EXPECT_EQ(ran.status, 2);
    EXPECT_TRUE(ran.err.contains("is not writable")) << ran.err.toStdString();
    EXPECT_TRUE(server->commands().isEmpty()) << server->commands().join(" ").toStdString();
}

// A desktop where the shortcut cannot be written: the system's reason, and
// how to leave the shortcut out; the files are in place all the same.
struct ShortcutRow {
    const char* name;
    bool desktopIsAFile;  // else: no desktop folder at all
    const char* reason;
};

class CommandLineShortcut : public CommandLine, public ::testing::WithParamInterface<ShortcutRow> {};

TEST_P(CommandLineShortcut, ThatCannotBeWrittenSaysWhyAndHowToLeaveItOut)
{
    serve();
    QDir(session.home()).rmdir("Desktop");
    if (GetParam().desktopIsAFile)
        writeFile(session.path("Desktop"), "a file where the desktop folder should be");
    QDir().mkpath(target);
    const Ran ran = vykInst({"--folder", target});
    EXPECT_EQ(ran.status, 4) << (ran.out + ran.err).toStdString();
    const QString said = "vykInst: The desktop shortcut could not be written: " + session.path("Desktop/vyk.desktop") +
                         ": " + GetParam().reason + " (--no-shortcut leaves the shortcut out)";
    EXPECT_TRUE(ran.err.contains(said)) << ran.err.toStdString();
    EXPECT_TRUE(log().contains("The desktop shortcut could not be written: " + session.path("Desktop/vyk.desktop") +
                               ": " + GetParam().reason))
        << log().toStdString();
    EXPECT_EQ(readFile(target + sep + "vyk.exe"), productFile("vyk.exe"));
}

INSTANTIATE_TEST_SUITE_P(Desktops, CommandLineShortcut,
                         ::testing::Values(ShortcutRow{"NoDesktopFolder", false, "No such file or directory"},
                                           ShortcutRow{"AFileInItsPlace", true, "Not a directory"}),
                         vyk::test::RowName{});

// No setting of the run reaches the programs it starts: the proxy's login
// least of all, which they could use or leak.
TEST_F(CommandLine, AStartedProgramInheritsNoSettingFromTheEnvironment)
{
    QProcess proxy;
    proxy.start("/usr/bin/python3", {VYKINST_PROXY, "--http", "--user", "staff:proxy-Secret9", "--exit-with-stdin"});
    ASSERT_TRUE(proxy.waitForReadyRead(10000));
    const int port = proxy.readLine().trimmed().mid(5).toInt();
    ASSERT_GT(port, 0);
    serve({}, {}, /*passwordInEnvironment=*/true);
    // A vyk.exe that writes down what it inherited.
    const QByteArray program = "#!/bin/sh\nenv > inherited.txt\n";
    server->addFile("vyk.exe", program);
    QByteArray ini = readFile(session.path("vykInst.ini"));
    const qsizetype at = ini.indexOf("vyk.exe=") + 8;
    ini.replace(at, 64, QCryptographicHash::hash(program, QCryptographicHash::Sha256).toHex());
    writeFile(session.path("vykInst.ini"), ini);
    environment.insert("VYKINST_FTP_PROXY", QString("http://staff:proxy-Secret9@127.0.0.1:%1").arg(port));
    environment.insert("VYKINST_FTP_CONNECTIONS", "2");
    QDir().mkpath(target);
    const Ran ran = vykInst({"--folder", target, "--no-shortcut", "--start"});
    ASSERT_EQ(ran.status, 0) << (ran.out + ran.err).toStdString();
    ASSERT_TRUE(vyk::test::waitForFile(target + sep + "inherited.txt"));
    QTest::qWait(200);  // written whole
    const QString inherited = QString::fromUtf8(readFile(target + sep + "inherited.txt"));
    EXPECT_TRUE(inherited.contains("PATH=")) << inherited.toStdString();
    EXPECT_FALSE(inherited.contains("VYKINST_FTP_")) << inherited.toStdString();
    EXPECT_FALSE(inherited.contains("proxy-Secret9")) << inherited.toStdString();
    proxy.closeWriteChannel();
    proxy.waitForFinished(3000);
}

// (Under Wine a program gets no signal from the test: Linux only.)
TEST_F(CommandLine, ATerminateSignalCancelsTheRunAndLeavesNoStagingFile)
{
    serve({"--stall", "sample.jpg"});
    QDir().mkpath(target);
    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(VYKINST_PROGRAM), {"--folder", target, "--no-shortcut"});
    ASSERT_TRUE(program.waitForStarted());
    for (int i = 0; i < 200 && !log().contains("Fetching sample.jpg"); ++i)
        QTest::qWait(50);
    ASSERT_TRUE(log().contains("Fetching sample.jpg")) << log().toStdString();
    program.terminate();
    ASSERT_TRUE(program.waitForFinished(30000));
    EXPECT_EQ(program.exitCode(), 130) << program.readAllStandardError().toStdString();
    EXPECT_TRUE(log().contains("End: cancelled (exit status 130)")) << log().toStdString();
    EXPECT_EQ(vyk::test::unexpectedStaging(target), QStringList()) << "only starts to go on from";
}

// A run killed in the middle of a file (a power cut, say) leaves what had
// arrived; the next run goes on from there (REST) and installs.
TEST_F(CommandLine, AKilledRunsStagedBytesAreWhereTheNextRunGoesOn)
{
    serve({"--slow", "200000"});
    const QByteArray big(2 * 1000 * 1000, 'p');
    const QByteArray digest = serveSample(big);
    QDir().mkpath(target);
    const QString staged = target + sep + "~$sample.jpg." + QString::fromLatin1(digest.left(16)) + ".tmp";

    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(VYKINST_PROGRAM), {"--folder", target, "--no-shortcut"});
    ASSERT_TRUE(program.waitForStarted());
    for (int i = 0; i < 1200 && QFileInfo(staged).size() < 300000; ++i)
        QTest::qWait(25);
    ASSERT_GE(QFileInfo(staged).size(), 300000) << log().toStdString();
    ::kill(static_cast<pid_t>(program.processId()), SIGKILL);
    ASSERT_TRUE(program.waitForFinished(10000));
    const qint64 left = QFileInfo(staged).size();
    ASSERT_GT(left, 0);
    ASSERT_LT(left, big.size());
    // The killed run's log names every file that it placed, whatever its place in the list.
    const QString killedLog = log();
    int placed = 0;
    for (const auto& item : vyk::Manifest::product().entries())
        if (QFile::exists(target + sep + item.name)) {
            ++placed;
            EXPECT_TRUE(killedLog.contains("Fetched " + item.name + ": ")) << item.name.toStdString();
        }
    EXPECT_GT(placed, 8) << "files after sample.jpg in the list were placed too";

    const qsizetype before = server->commands().size();
    const Ran ran = vykInst({"--folder", target, "--no-shortcut"});
    EXPECT_EQ(ran.status, 0) << (ran.out + ran.err).toStdString();
    EXPECT_EQ(readFile(target + sep + "sample.jpg"), big);
    const QStringList commands = server->commands().mid(before);
    // ("REST 0" is curl's probe that comes with asking for a size.)
    const QStringList rest = commands.filter(QRegularExpression("^REST [1-9]"));
    ASSERT_EQ(rest.size(), 1) << commands.join(" | ").toStdString();
    EXPECT_EQ(rest[0].mid(5).toLongLong(), left) << "from what the killed run left";
    EXPECT_FALSE(QFile::exists(staged));
    // Said so: from which byte, and what this run fetched.
    EXPECT_TRUE(ran.out.contains(QStringLiteral("sample.jpg: fetched, 2.0 MB (went on from byte %1: ").arg(left)))
        << ran.out.toStdString();
    EXPECT_TRUE(log().contains(QStringLiteral("Fetched sample.jpg: 2000000 bytes, going on from byte %1 (%2 bytes "
                                              "fetched in this run)")
                                   .arg(left)
                                   .arg(big.size() - left)))
        << log().toStdString();
}

// Each message says what happened and what to do.
struct MessageRow {
    const char* name;
    // Sets the run up: the server's faults, the settings, the environment.
    std::function<void(CommandLine&)> prepare;
    int status;
    const char* said;
    const char* notSaid = nullptr;
};

class CommandLineMessages : public CommandLine, public ::testing::WithParamInterface<MessageRow> {};

TEST_P(CommandLineMessages, SayWhatHappenedAndWhatToDo)
{
    GetParam().prepare(*this);
    QDir().mkpath(target);
    const Ran ran = vykInst({"--folder", target, "--no-shortcut"});
    const QString said = ran.out + ran.err;
    EXPECT_EQ(ran.status, GetParam().status) << said.toStdString();
    EXPECT_TRUE(said.contains(QString::fromUtf8(GetParam().said))) << said.toStdString();
    if (GetParam().notSaid) {
        EXPECT_FALSE(said.contains(QString::fromUtf8(GetParam().notSaid))) << said.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineMessages,
    ::testing::Values(MessageRow{"ARefusedLoginNamesTheSettingsFileThatWasRead",
                                 [](CommandLine& run) {
                                     run.serve({"--refuse-login"});
                                     const QString other = run.session.path("other.ini");
                                     QFile::copy(run.session.path("vykInst.ini"), other);
                                     run.environment.insert("VYKINST_CONFIG", QDir::toNativeSeparators(other));
                                 },
                                 5, "the user and password in the settings (other.ini)"},
                      MessageRow{
                          "NoSettingsFileSaysThatNoneIsThere",
                          [](CommandLine& run) { run.environment.remove("VYKINST_CONFIG"); }, 2,
                          "(there is no settings file there: the download's vykInst.ini goes beside the program)"},
                      MessageRow{"AServerThatIsNotThereSaysToTryAgainLaterAndWasNeverInstalledFrom",
                                 [](CommandLine& run) {
                                     QTcpServer probe;
                                     probe.listen(QHostAddress::LocalHost);
                                     const QByteArray closed = QByteArray::number(probe.serverPort());
                                     probe.close();
                                     writeFile(run.session.path("vykInst.ini"), "[server]\nhost=127.0.0.1:" + closed +
                                                                                    "\npassword=x\n" + pinnedDigests());
                                 },
                                 6, "then try again later", "Fetching from"}),
    vyk::test::RowName());

// On a terminal one line shows the run's progress, rewritten in place as the
// bytes come; into a pipe only whole lines go.
TEST_F(CommandLine, ATerminalSeesProgressMoveAndAPipeOnlyWholeLines)
{
    if (!QFile::exists("/usr/bin/script"))
        GTEST_SKIP() << "no script(1) for a pseudo-terminal";
    serve({"--slow", "400000"});
    serveSample(QByteArray(1000 * 1000, 's'));
    QDir().mkpath(target);
    const Ran piped = vykInst({"--folder", target, "--no-shortcut"});
    ASSERT_EQ(piped.status, 0) << (piped.out + piped.err).toStdString();
    EXPECT_FALSE(piped.out.contains('\r')) << "whole lines only into a pipe";
    EXPECT_TRUE(piped.out.contains("17 files: 17 fetched (")) << piped.out.toStdString();

    for (const auto& item : vyk::Manifest::product().entries())
        QFile::remove(target + sep + item.name);
    QProcess terminal;
    terminal.setProcessEnvironment(environment);
    terminal.start("/usr/bin/script",
                   {"-qfec",
                    QStringLiteral("'%1' --folder '%2' --no-shortcut").arg(QStringLiteral(VYKINST_PROGRAM), target),
                    "/dev/null"});
    ASSERT_TRUE(terminal.waitForFinished(120000));
    const QString screen = QString::fromUtf8(terminal.readAllStandardOutput());
    EXPECT_EQ(terminal.exitCode(), 0) << screen.toStdString();
    EXPECT_TRUE(screen.contains('\r')) << screen.toStdString();
    EXPECT_TRUE(screen.contains(QRegularExpression("\\r\\[\\s*\\d+/17\\] \\S+  [0-9.]+ [KM]?B of [0-9.]+ [KM]B  ")))
        << screen.toStdString();
    EXPECT_TRUE(screen.contains(" s left")) << screen.toStdString();
}

// Output that nobody reads any more (`| head -1`, an ssh session gone) and
// a file past the size limit (`ulimit -f`) end neither the program nor the
// run: the run goes on to its end and logs it.
struct WriteLimitRow {
    const char* name;
    const char* shell;  // run by bash with $0 the program and $1 the folder
    int status;
    const char* logged;
};

class CommandLineWriteLimit : public CommandLine, public ::testing::WithParamInterface<WriteLimitRow> {};

TEST_P(CommandLineWriteLimit, EndsNothingButTheWriteAndTheRunGoesOnToItsEnd)
{
    serve();
    server->addFile("sample.jpg", QByteArray(300 * 1024, 'j'));  // past the limit, and not its pinned digest
    QDir().mkpath(target);
    QProcess shell;
    shell.setProcessEnvironment(environment);
    shell.start("/bin/bash", {"-c", GetParam().shell, QStringLiteral(VYKINST_PROGRAM), target});
    ASSERT_TRUE(shell.waitForFinished(120000));
    EXPECT_EQ(shell.exitCode(), GetParam().status) << shell.readAllStandardError().toStdString();
    const QString written = log();
    EXPECT_TRUE(written.contains(QString::fromUtf8(GetParam().logged))) << written.toStdString();
    EXPECT_TRUE(written.contains("End: ")) << "the log has its end: " << written.toStdString();
    EXPECT_EQ(QDir(target).entryList({"~$*"}, QDir::Files | QDir::Hidden | QDir::System), QStringList());
    EXPECT_EQ(readFile(target + sep + "vyk.exe"), productFile("vyk.exe"));
}

INSTANTIATE_TEST_SUITE_P(Limits, CommandLineWriteLimit,
                         ::testing::Values(
                             WriteLimitRow{
                                 "OutputClosedEarly",
                                 "\"$0\" --folder \"$1\" --no-shortcut | head -c 1 > /dev/null; exit ${PIPESTATUS[0]}",
                                 1, "Failed: sample.jpg: Checksum mismatch"},
                             WriteLimitRow{"FileSizeLimit", "ulimit -f 100; exec \"$0\" --folder \"$1\" --no-shortcut",
                                           1, "File too large"}),
                         vyk::test::RowName{});
#endif

}  // namespace
