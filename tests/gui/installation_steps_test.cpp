// The installation run's steps, driven without a window: a front end that
// records what it is asked, a real FTP server on 127.0.0.1, real folders and
// the run's log.
#include "run/installation_run.h"

#include "ftp_server.h"
#include "gui_helpers.h"
#include "product.h"
#include "row_name.h"

#include <QDir>
#include <QTest>

#include <gtest/gtest.h>

using vyk::InstallationResult;
using vyk::test::FtpServer;
using vyk::test::pinnedDigests;
using vyk::test::productFile;
using vyk::test::readFile;
using vyk::test::writeFile;

namespace {

// Answers as it is told and notes every call, in order.
struct RecordingFrontEnd : vyk::InstallationFrontEnd {
    // The answer given to goOnDespiteSessions: false ends the run with SessionsOpen, true lets it
    // go on to the transfers.
    bool closeSessions = false;
    bool shortcutGoesOn = true;
    // Called from inside transfersBegin, after the call is noted, so a test can act on the run at
    // that very moment, as the hold test does.
    std::function<void()> onTransfers;
    QStringList calls;
    // Empty until installationEnded arrives, which makes it the sign for waitForTheEnd and the
    // tests that the run is over.
    std::optional<InstallationResult> result;

    bool goOnDespiteSessions(const QString&, const vyk::SessionsFile& sessions) override
    {
        // The count is noted with the call, so a row also checks how the file was read: two lines,
        // pc-office and pc-home, must give "sessions 2".
        calls << QStringLiteral("sessions %1").arg(sessions.sessions);
        return closeSessions;
    }
    void transfersBegin() override
    {
        calls << "transfers";
        if (onTransfers)
            onTransfers();
    }
    void transfersEnded() override { calls << "transfers ended"; }
    bool shortcutMade(const vyk::DesktopShortcut&) override
    {
        calls << "shortcut";
        return shortcutGoesOn;
    }
    bool wantsStart(const QString& name, const QString&, bool verified) override
    {
        calls << "start? " + name + (verified ? " (verified)" : "");
        // Declining keeps the product's programs from being run by the tests, and it is why no row
        // expects a "started" call.
        return false;
    }
    void startEnded(const QString& name, const QString&, const vyk::StartOutcome&) override
    {
        calls << "started " + name;
    }
    void installationEnded(const InstallationResult& ended) override
    {
        calls << "ended";
        result = ended;
    }
};

// The installer is asked about before vyk.exe, both as verified. Rows that end as Installed expect
// the two questions between "transfers ended" and "ended".
const QStringList kStartsAsked = {"start? webedit-1.0-win32-installer-de.exe (verified)", "start? vyk.exe (verified)"};

// The rows fill this by position. Swapping two of the neighbouring bools here would change what
// the rows mean without any compile error, so the members and the rows must be changed together.
struct StepRow {
    const char* name;
    // Handed to the fixture server as its arguments, as "--refuse-login" is in one row.
    QStringList faults;
    // Product files that are not put on the server, while the pinned digests are still written
    // without regard to them, so the run looks for a file it cannot get.
    QStringList leaveOut;
    QByteArray sessions;  // the sessions file's content; empty: none
    bool closeSessions = false;
    bool unattended = true;
    bool password = true;     // the settings name one
    bool folderHeld = false;  // another run holds the folder
    bool shortcut = false;
    bool shortcutGoesOn = true;
    InstallationResult::Kind kind;
    int status;
    // Just the beginning is compared, because the rest can hold a path or the server's own words,
    // as after "End: 2 open session(s) are listed in ".
    const char* lastLine;  // the log's last line begins so
    // Compared as a whole list, so a call too many or in another place fails the row as much as a
    // missing one.
    QStringList calls;
};

class InstallationSteps : public ::testing::TestWithParam<StepRow> {
protected:
    // Starts the server, puts the product on it and writes the settings that point there. It has
    // to come before begin(), as the run finds its server through that settings file.
    void serve(const QStringList& faults, const QStringList& leaveOut = {}, bool password = true)
    {
        server = std::make_unique<FtpServer>(faults);
        ASSERT_TRUE(server->start()) << server->error().toStdString();
        QByteArray ini = "[server]\nhost=" + server->host().toUtf8() + "\n";
        // Without this line the settings cannot be used, and the run ends with SettingsUnusable
        // and status 2 before it asks the front end anything.
        if (password)
            ini += "password=" + server->password().toUtf8() + "\n";
        for (const auto& item : vyk::Manifest::product().entries())
            if (!leaveOut.contains(item.name))
                server->addFile(item.name, productFile(item.name));
        writeFile(session.path("vykInst.ini"), ini + pinnedDigests());
    }

    vyk::InstallationRequest request(bool unattended, bool shortcut) const
    {
        vyk::InstallationRequest request;
        request.folder = target;
        request.mode = QStringLiteral("test");
        request.environment = QProcessEnvironment::systemEnvironment();
        // The settings file is named in the request's own copy of the environment, so the test
        // process's environment stays as it is.
        request.environment.insert("VYKINST_CONFIG", QDir::toNativeSeparators(session.path("vykInst.ini")));
        request.unattended = unattended;
        request.shortcut = shortcut;
        // With no time to wait, a busy server would not hold up a test.
        request.busyWait = std::chrono::seconds(0);
        return request;
    }

    static void waitForTheEnd(const RecordingFrontEnd& frontEnd)
    {
        // qWaitFor keeps the event loop turning, which the transfers need to move on. It returns
        // at once when the run has already ended inside begin(). After a timeout the result is
        // still empty, so a caller must check it before use.
        EXPECT_TRUE(QTest::qWaitFor([&] { return frontEnd.result.has_value(); }, 60000)) << "the run did not end";
    }

    QStringList logLines() const
    {
        // Sorted by name, so the last entry is the log whose name sorts highest. Before a log
        // exists the list is empty, which lets the tests poll this right after begin().
        const QStringList logs = QDir(session.logFolder()).entryList({"vykInst-*.log"}, QDir::Files, QDir::Name);
        if (logs.isEmpty())
            return {};
        QStringList lines;
        // The newline that closes the file leaves an empty piece after the split; without the
        // check below, last() would be that piece and not the "End: " line.
        for (const QString& line : QString::fromUtf8(readFile(session.logFolder() + "/" + logs.last())).split('\n'))
            if (!line.isEmpty())
                lines << line.section(' ', 1);  // without its time
        return lines;
    }

    // Declared first because target and sessionsFile take their paths from it, and members are
    // initialized in the order of declaration. It is also destroyed last, after the server.
    vyk::test::IsolatedSession session;
    std::unique_ptr<FtpServer> server;
    QString target = QDir::toNativeSeparators(session.path("Cloud"));
    QString sessionsFile = target + QDir::separator() + "vyk1ul.txt";
};

TEST_P(InstallationSteps, TakeTheirOrderAndEndWithTheirOutcome)
{
    const StepRow& row = GetParam();
    serve(row.faults, row.leaveOut, row.password);
    // The folder has to exist before the sessions file can be written into it.
    QDir().mkpath(target);
    if (!row.sessions.isEmpty())
        writeFile(sessionsFile, row.sessions);
    // The test itself plays the other run. The optional keeps the lock to the end of the test
    // body, so the folder is still held when the run asks for it.
    std::optional<vyk::RunLock> other;
    if (row.folderHeld)
        other.emplace(vyk::installationFolder(target));

    // Declared before the run, so it is destroyed after it: the run calls this object by
    // reference.
    RecordingFrontEnd frontEnd;
    frontEnd.closeSessions = row.closeSessions;
    frontEnd.shortcutGoesOn = row.shortcutGoesOn;
    vyk::InstallationRun run(request(row.unattended, row.shortcut), frontEnd);
    run.begin();
    waitForTheEnd(frontEnd);
    // Guards the dereferences below, since waitForTheEnd reports a timeout without stopping the
    // test.
    ASSERT_TRUE(frontEnd.result);

    EXPECT_EQ(frontEnd.result->kind, row.kind);
    // The kind alone does not settle the status: Interrupted gives 5 for a refused login and 1 for
    // a shortcut that the front end cannot go on without.
    EXPECT_EQ(vyk::exitStatus(*frontEnd.result), row.status);
    EXPECT_EQ(frontEnd.calls, row.calls);
    const QStringList lines = logLines();
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(lines.last().startsWith(QString::fromUtf8(row.lastLine))) << lines.join('\n').toStdString();
    // Checked in both directions: an unattended run must close its log with the status, and a
    // watched run must not.
    EXPECT_EQ(lines.last().endsWith(QStringLiteral("(exit status %1)").arg(row.status)), row.unattended);

    // The sessions file goes only once the run is known to go ahead.
    const bool wentAhead = frontEnd.calls.contains("transfers");
    if (!row.sessions.isEmpty()) {
        EXPECT_EQ(QFile::exists(sessionsFile), !wentAhead);
    }
    if (!wentAhead) {
        // RETR is the FTP command that fetches a file. Finding none shows that the run stopped
        // before the transfers, not merely that it left them unreported.
        EXPECT_FALSE(server->commands().join(' ').contains("RETR"));
    }
}

// After the sessions text the six bools are, in order, closeSessions, unattended, password,
// folderHeld, shortcut and shortcutGoesOn. The rows for unusable settings and a held folder would
// agree to close the sessions, yet expect just "ended": both checks come before that question. The
// two rows without start.ini differ in unattended alone, which turns FileFailed with status 1 into
// Installed with status 0. RowName makes the test names from the first member, so it must stay
// unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, InstallationSteps,
    ::testing::Values(StepRow{"AWholeRunAsksForTheStartsInTheirOrder",
                              {},
                              {},
                              {},
                              false,
                              true,
                              true,
                              false,
                              false,
                              true,
                              InstallationResult::Installed,
                              0,
                              "End: installed (exit status 0)",
                              QStringList{"transfers", "transfers ended"} + kStartsAsked + QStringList{"ended"}},
                      StepRow{"SettingsThatCannotBeUsedLeaveTheSessionsFileAlone",
                              {},
                              {},
                              "pc-office\n",
                              true,
                              true,
                              false,
                              false,
                              false,
                              true,
                              InstallationResult::SettingsUnusable,
                              2,
                              "End: ",
                              {"ended"}},
                      StepRow{"AFolderThatAnotherRunHoldsIsLeftAlone",
                              {},
                              {},
                              "pc-office\n",
                              true,
                              true,
                              true,
                              true,
                              false,
                              true,
                              InstallationResult::FolderInUse,
                              7,
                              "End: Another installation into ",
                              {"ended"}},
                      StepRow{"OpenSessionsThatAreNotClosedEndTheRun",
                              {},
                              {},
                              "pc-office\npc-home\n",
                              false,
                              true,
                              true,
                              false,
                              false,
                              true,
                              InstallationResult::SessionsOpen,
                              3,
                              "End: 2 open session(s) are listed in ",
                              {"sessions 2", "ended"}},
                      StepRow{"OpenSessionsThatWereClosedLetTheRunGoAhead",
                              {},
                              {},
                              "pc-office\n",
                              true,
                              false,
                              true,
                              false,
                              false,
                              true,
                              InstallationResult::Installed,
                              0,
                              "End: installed",
                              QStringList{"sessions 1", "transfers", "transfers ended"} + kStartsAsked +
                                  QStringList{"ended"}},
                      StepRow{"AMissingFileOfTheUsersOwnDataFailsARunNobodyWatches",
                              {},
                              {"start.ini"},
                              {},
                              false,
                              true,
                              true,
                              false,
                              false,
                              true,
                              InstallationResult::FileFailed,
                              1,
                              "End: interrupted: a file failed (exit status 1)",
                              {"transfers", "transfers ended", "ended"}},
                      StepRow{"AMissingFileOfTheUsersOwnDataIsShownInAWatchedRun",
                              {},
                              {"start.ini"},
                              {},
                              false,
                              false,
                              true,
                              false,
                              false,
                              true,
                              InstallationResult::Installed,
                              0,
                              "End: installed",
                              QStringList{"transfers", "transfers ended"} + kStartsAsked + QStringList{"ended"}},
                      StepRow{"ARefusedLoginIsTheSettingsFault",
                              {"--refuse-login"},
                              {},
                              {},
                              false,
                              true,
                              true,
                              false,
                              false,
                              true,
                              InstallationResult::Interrupted,
                              5,
                              "End: interrupted, the login was refused: 530",
                              {"transfers", "transfers ended", "ended"}},
                      StepRow{"AShortcutTheFrontEndCannotGoOnWithoutInterrupts",
                              {},
                              {},
                              {},
                              false,
                              false,
                              true,
                              false,
                              true,
                              false,
                              InstallationResult::Interrupted,
                              1,
                              "End: interrupted: ",
                              {"transfers", "transfers ended", "shortcut", "ended"}}),
    vyk::test::RowName{});

// A run whose transfers are cancelled ends at once with its reason, and
// leaves every file as it was or complete.
TEST_F(InstallationSteps, ACancelEndsTheTransfersAndTheRun)
{
    // The server hangs on this file, so the transfers cannot finish before the cancel arrives.
    serve({"--stall", "sample.jpg"});
    QDir().mkpath(target);
    RecordingFrontEnd frontEnd;
    vyk::InstallationRun run(request(true, false), frontEnd);
    run.begin();
    // Waiting for the log line puts the cancel in the middle of a transfer and not before the
    // first one.
    ASSERT_TRUE(QTest::qWaitFor([&] { return logLines().join('\n').contains("Fetching sample.jpg"); }, 60000));
    run.cancel(QStringLiteral("as the test asks"));
    // Asserted with no event loop in between: cancel() must have called transfersEnded and
    // installationEnded by the time it returns.
    ASSERT_TRUE(frontEnd.result);
    EXPECT_EQ(frontEnd.result->kind, InstallationResult::Cancelled);
    EXPECT_EQ(frontEnd.calls, (QStringList{"transfers", "transfers ended", "ended"}));
    // The text given to cancel() is carried into the log's last line, followed by the status
    // because this run is unattended.
    EXPECT_EQ(logLines().last(), "End: cancelled, as the test asks (exit status 130)");
    EXPECT_FALSE(run.transferring());
    EXPECT_EQ(vyk::test::unexpectedStaging(target), QStringList()) << "only starts to go on from";
}

// While the front end holds the run (its question is open), transfers that
// end wait; let go, the run goes on to its end.
TEST_F(InstallationSteps, TransfersThatEndWhileHeldWaitForTheFrontEnd)
{
    serve({});
    QDir().mkpath(target);
    RecordingFrontEnd frontEnd;
    vyk::InstallationRun run(request(false, false), frontEnd);
    // The hold is set from within transfersBegin, before a transfer can have ended. The lambda is
    // assigned after the run is made because it refers to it.
    frontEnd.onTransfers = [&] { run.hold(true); };
    run.begin();
    ASSERT_TRUE(QTest::qWaitFor([&] { return logLines().join('\n').contains("Fetched start.ini"); }, 60000));
    // Gives a run that ignores the hold time to end, so that the empty result below means
    // something.
    QTest::qWait(200);
    EXPECT_FALSE(frontEnd.result) << frontEnd.calls.join(", ").toStdString();
    // A held run still counts as transferring, even though its files are fetched and just the end
    // of the transfers is waiting.
    EXPECT_TRUE(run.transferring());
    run.hold(false);
    // Letting go carries the run through to its end inside the call; the event loop is not needed
    // for it.
    ASSERT_TRUE(frontEnd.result);
    EXPECT_EQ(frontEnd.result->kind, InstallationResult::Installed);
}

}  // namespace
