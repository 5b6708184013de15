// Installation runs end to end: the real window, a real FTP server on
// 127.0.0.1 and real files in temporary folders.
#include "app/installer.h"
#include "core/language.h"
#include "run/run_lock.h"
#include "platform/environment.h"
#include "net/transfer_worker.h"
#include "platform/shell_link.h"
#include "ui/activity_indicator.h"
#include "ui/messages.h"

#include "ftp_server.h"
#include "product.h"
#include "gui_helpers.h"
#include "row_name.h"
#ifdef _WIN32
#include "platform/win/text.h"
#include "../windows/win_helpers.h"
#endif

#include <QCheckBox>
#include <QDesktopServices>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QFile>
#include <QProgressBar>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QThread>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <numeric>

using vyk::DialogSeam;
using vyk::test::FtpServer;

namespace {

// Receives the links that the program asks the system to open.
class LinkCatcher : public QObject {
    Q_OBJECT
public:
    // The callable is stored by value, but a lambda that captures by reference still points at its
    // caller's locals, so those must outlive the catcher's last use.
    explicit LinkCatcher(std::function<void(const QUrl&)> caught) : caught_(std::move(caught)) {}
public slots:
    // QDesktopServices finds this slot by its name, given as a string to setUrlHandler. It must
    // stay a slot that takes one QUrl; after a rename the code would still compile, and links
    // would no longer arrive here.
    void open(const QUrl& url) { caught_(url); }

private:
    std::function<void(const QUrl&)> caught_;
};

using vyk::test::markedFolder;
using vyk::test::productFile;
using vyk::test::readFile;
using vyk::test::waitForFile;
using vyk::test::writeFile;

// Most tests go the same way: serve() starts the server and writes the settings, open() shows the
// window with a folder typed in, run() clicks and waits for the end, and the test then compares
// files, list lines, boxes and server commands. googletest builds a new object for each test, so
// no member carries over; environment variables would, which is why TearDown clears them.
class InstallationRun : public ::testing::Test {
protected:
#ifdef _WIN32
    // vyk.exe starts in the target folder, the editor's setup from its
    // private copy, whose folder goes when it ends: both leave their marks
    // in a folder of the test's.
    QString vykMark() const
    {
        return session.path("marks/vyk.exe.started");
    }
    QString editorMark() const
    {
        return session.path("marks/webedit-1.0-win32-installer-de.exe.started");
    }
    QString shortcut() const
    {
        return QString::fromStdString(vyk::platform::shellFolder(0)) + "\\vyk.lnk";
    }
#else
    // The mark is looked for below target, so this path follows the member: a test that installs
    // into another folder cannot use it to see whether the program started there.
    QString vykMark() const
    {
        return target + "/vyk-started.txt";
    }
    QString editorMark() const
    {
        return session.path("editor-started.txt");
    }
    QString shortcut() const
    {
        return session.path("Desktop/vyk.desktop");
    }
#endif

    // The tests compare literal English texts such as "Installation interrupted !", so the
    // language is set here and not left to the locale of the machine. It has to happen before
    // open() creates the window.
    void SetUp() override
    {
        qputenv("LANGUAGE", "en");
#ifdef _WIN32
        // The folder exists before any program could want to leave a mark in it. The variable is
        // set in this process because started programs inherit its environment by default.
        QDir().mkpath(session.path("marks"));
        qputenv("VYK_MARK_FOLDER", QDir::toNativeSeparators(session.path("marks")).toUtf8());
#endif
    }
    // Environment variables belong to the process, not to the fixture, so one test's settings
    // would reach the next. They are removed, not put back: a LANGUAGE set by the caller's shell
    // is gone after the first test. Removing one that was not set does no harm.
    void TearDown() override
    {
        qunsetenv("LANGUAGE");
        qunsetenv("VYKINST_CONFIG");
        qunsetenv("VYK_MARK_FOLDER");
    }

    // Starts the server with the product and writes the settings; `digests`
    // false leaves section [sha256] out.
    void serve(const QStringList& faults = {}, bool digests = true, const QStringList& leaveOut = {})
    {
        // A second call within a test replaces the server. The new one is built before the old one
        // is destroyed, so its address can differ; the settings are therefore written again at the
        // end of each call.
        server = std::make_unique<FtpServer>(faults);
        // A failed ASSERT returns from this helper only, and the calling test goes on. The server
        // is started before its host() goes into the settings, since that text includes the port.
        ASSERT_TRUE(server->start()) << server->error().toStdString();
        QByteArray ini =
            "[server]\nhost=" + server->host().toUtf8() + "\npassword=" + server->password().toUtf8() + "\n";
        // The digests do not depend on leaveOut: a file that the server lacks is still pinned, so
        // such a test meets a missing file and not a missing digest.
        if (digests)
            ini += vyk::test::pinnedDigests();
        // Files are added with the server already running. A test can call addFile again for the
        // same name afterwards: the server then offers other bytes while the settings keep the
        // digest written here, which is how a changed file is staged.
        for (const auto& item : vyk::Manifest::product().entries())
            if (!leaveOut.contains(item.name))
                server->addFile(item.name, productFile(item.name));
        writeSettings(ini);
    }

    void writeSettings(const QByteArray& ini)
    {
        // Overwrites the settings, so a test may call this again between two runs, for example to
        // put the right password back after a refused login.
        writeFile(session.path("vykInst.ini"), ini);
        qputenv("VYKINST_CONFIG", session.path("vykInst.ini").toUtf8());
    }

    void open(const QString& folder)
    {
        // A second call builds a new window and destroys the one before. The text goes in exactly
        // as given, so a test can type the folder with or without its last separator, or with a
        // trailing dot and blank.
        form = vyk::test::showInstaller();
        form->dirEd->setText(folder);
    }

    // Clicks "Installation" and waits until the run has ended.
    void run(QList<int> answers = {7})
    {
        // The answers are queued before the click because a box may come up before mouseClick
        // returns. 7 stands for No and 1 for OK. The default declines the editor's setup, so a
        // test that does not care about it starts one program less.
        for (int answer : answers)
            DialogSeam::queueAnswer(answer);
        // The spy has to exist before the click: a run that is refused at once, as with a folder
        // path that is too long, can end inside the click, and a spy made afterwards would miss
        // the signal.
        QSignalSpy ended(form.get(), &vyk::TinstallForm::runEnded);
        ASSERT_TRUE(form->startBtn->isEnabled());
        QTest::mouseClick(form->startBtn, Qt::LeftButton);
        // QSignalSpy::wait counts only signals that arrive after the call. Without this check a
        // run that had already ended would be waited for until the 60 seconds were over, and the
        // test would fail.
        if (ended.isEmpty()) {
            ASSERT_TRUE(ended.wait(60000));
        }
    }

    QStringList logLines() const
    {
        // Only items that begin with ">" are kept. A run gives one line for the target folder and,
        // for each file that did not arrive, two more: its name and the quoted reason. One failed
        // file therefore makes 3 lines, three make 7 and all seventeen make 35.
        QStringList lines;
        for (int i = 0; i < form->lbox->count(); ++i)
            if (form->lbox->item(i)->text().startsWith('>'))
                lines << form->lbox->item(i)->text();
        return lines;
    }

    // The newest run's log, written as the run went.
    QString runLog() const
    {
        // The files are sorted by name and the last is taken as the newest, so the log names must
        // sort in the order of the runs. Without a log the result is an empty string, and the
        // contains() checks fail instead of crashing.
        const QStringList logs = QDir(session.logFolder()).entryList({"vykInst-*.log"}, QDir::Files, QDir::Name);
        return logs.isEmpty() ? QString() : QString::fromUtf8(readFile(session.logFolder() + "/" + logs.last()));
    }

    // What a label shows, as plain text.
    static QString shownText(const QLabel* label)
    {
        // The label's text is HTML with a link in it. Rendering it to plain text lets a test
        // compare what a user reads and leave the markup to checks of its own.
        QTextDocument document;
        document.setHtml(label->text());
        return document.toPlainText();
    }

    QStringList shown(const QString& kind) const
    {
        // Boxes of one kind, in the order they were shown. The record is static and covers the
        // whole test so far: after two runs in one test a count includes both, unless the test
        // clears the record in between.
        QStringList texts;
        for (const auto& box : DialogSeam::shown())
            if (box.kind == kind)
                texts << box.text;
        return texts;
    }

    // The order of these members matters. Members are built from top to bottom, and target asks
    // session for its path, so session comes first. They are destroyed in reverse: the window goes
    // before the server it may be connected to, and the temporary folders go last.
    vyk::test::IsolatedSession session;
    std::unique_ptr<FtpServer> server;
    std::unique_ptr<vyk::TinstallForm> form;
    // As the user types it, with the separator the run appends.
    QString target = QDir::toNativeSeparators(session.path("Cloud"));
    // Kept as a string so that it can be joined freely with the other path parts.
    QString sep = QDir::separator();
};

}  // namespace

// The run without trouble, checked from all sides: files, list, shortcut, question, started
// programs, window and the commands that the server saw. The other tests change one condition of
// this one.
TEST_F(InstallationRun, FreshInstallFetchesEverythingAndStartsTheVerifiedProgram)
{
    serve();
    QDir().mkpath(target);
    // An empty sessions file raises no question, since the editor's question is the only one
    // counted below, and the run removes it. A file with a name in it must stay, as the test with
    // the busy folder shows.
    writeFile(target + sep + "vyk1ul.txt", "");
    open(target);
    // OK to the editor's question, so both programs are expected to start.
    run({1});

    for (const auto& item : vyk::Manifest::product().entries())
        EXPECT_EQ(readFile(target + sep + item.name), productFile(item.name)) << item.name.toStdString();
    EXPECT_FALSE(QFile::exists(target + sep + "vyk1ul.txt"));
    // The folder was typed without a separator and is listed with one. That this is the only line
    // also means that no file failed, because a failure would add two.
    EXPECT_EQ(logLines(), QStringList{"> to " + target + sep});
    EXPECT_EQ(form->lbox->currentItem()->text(), "> to " + target + sep);

    EXPECT_TRUE(QFile::exists(shortcut()));
#ifndef _WIN32
    const QByteArray entry = readFile(shortcut());
    EXPECT_TRUE(entry.contains("Exec=\"" + target.toUtf8() + "/vyk.exe\"")) << entry.toStdString();
    EXPECT_TRUE(entry.contains("Comment=quillnest"));
#endif

    // An ASSERT, because the next lines read the first element, and an empty list must end the
    // test here instead of crashing it.
    ASSERT_EQ(shown("question").size(), 1);
    EXPECT_EQ(DialogSeam::shown().constFirst().caption, "webedit html editor Installieren ?");
    EXPECT_EQ(shown("question")[0], target + sep + "webedit-1.0-win32-installer-de.exe");
    // The programs run as processes of their own, so their marks can appear after the run has
    // ended and have to be waited for. If none comes, the boxes that were shown are printed, as
    // they usually hold the reason.
    ASSERT_TRUE(waitForFile(vykMark())) << shown("plain").join(" | ").toStdString();
    EXPECT_EQ(markedFolder(vykMark()), target.toUtf8()) << "started in the target folder";
    ASSERT_TRUE(waitForFile(editorMark()));
#ifdef _WIN32
    // The setup, which may ask for elevation, runs from a private copy in a folder of its own.
    const QString privateCopies = QDir::toNativeSeparators(
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/vykInst/setup-");
    EXPECT_TRUE(QString::fromUtf8(markedFolder(editorMark())).startsWith(privateCopies, Qt::CaseInsensitive))
        << markedFolder(editorMark()).toStdString();
#endif
    EXPECT_TRUE(shown("plain").isEmpty());
    EXPECT_FALSE(form->isVisible()) << "the window closes after a successful run";
    EXPECT_FALSE(form->ActivityIndicator1->animating());

    // The server's own record shows how the files were fetched. Each transfer needs a data
    // connection, hence 17 for the files and 1 for the listing. That one listing serves the whole
    // run, so no file costs an extra SIZE request.
    const QStringList commands = server->commands();
    EXPECT_EQ(commands.filter("EPSV").size(), 17 + 1) << "one per file, one for the listing";
    EXPECT_EQ(commands.filter("MLSD").size(), 1);
    EXPECT_EQ(commands.filter("SIZE").size(), 0);
    EXPECT_EQ(commands.last(), "QUIT");
}

TEST_F(InstallationRun, AnswerNoStartsOnlyTheMainProgram)
{
    serve();
    // The folder is typed with its separator and does not exist yet. It is created on the next
    // line, before the click, because a run does not create a target folder itself.
    open(target + sep);
    QDir().mkpath(target);
    form->desktopCb->setChecked(false);
    run({7});
    ASSERT_TRUE(waitForFile(vykMark()));
    // That something does not happen cannot be waited for. The pause gives a wrongly started setup
    // time to leave its mark before the check; without it the test could pass merely by being
    // early.
    QTest::qWait(200);
    EXPECT_FALSE(QFile::exists(editorMark()));
    EXPECT_FALSE(QFile::exists(shortcut())) << "no shortcut without the box";
}

TEST_F(InstallationRun, ProgramsWithoutDigestAreNotStartedAndTheEditorIsNotOffered)
{
    // The settings hold no digest at all, so the files arrive but nothing can be compared with a
    // pinned value. The files alone must not be enough to start a program.
    serve({}, false);
    QDir().mkpath(target);
    open(target);
    // OK is queued although no question is expected. If the setup were offered after all, it would
    // be accepted and start, and the checks below would notice.
    run({1});
    EXPECT_TRUE(shown("question").isEmpty()) << "no question for a setup that would not be started";
    // Both boxes are compared in order: the setup that is not offered comes first, then the
    // program that is not started. Neither counts as a failed run, so the window still closes.
    EXPECT_EQ(shown("plain"),
              (QStringList{"The HTML editor's setup is not offered: no SHA-256 digest is configured for " + target +
                               sep + "webedit-1.0-win32-installer-de.exe, so it could not be verified",
                           target + sep +
                               "vyk.exe was not started: no SHA-256 digest is configured for it, so it "
                               "could not be verified"}));
    QTest::qWait(300);
    EXPECT_FALSE(QFile::exists(vykMark()));
    EXPECT_FALSE(QFile::exists(editorMark()));
    EXPECT_FALSE(form->isVisible());
    // The log says the real reason: nothing is pinned (not "did not match").
    const QString log = runLog();
    EXPECT_TRUE(log.contains("The editor's setup is not offered: the settings pin no digest for it"))
        << log.toStdString();
    EXPECT_TRUE(log.contains("vyk.exe: the settings pin no digest for it, so it cannot be verified"))
        << log.toStdString();
}

TEST_F(InstallationRun, AnUnverifiedLibraryKeepsTheProgramFromStarting)
{
    serve();
    QByteArray ini = readFile(session.path("vykInst.ini"));
    // The "=" belongs to the search text, so the position found is that of the settings line and
    // not of some other mention of the name.
    const qsizetype at = ini.indexOf("netkit.dll=");
    ASSERT_GE(at, 0);
    // Removes the whole line with its newline. For "netkit.dll=ab" at offset 100 the newline is at
    // 113, and 113 - 100 + 1 gives the 14 bytes to cut. A leftover newline or a half line would
    // change more than the one pin under test.
    ini.remove(at, ini.indexOf('\n', at) - at + 1);
    writeSettings(ini);
    QDir().mkpath(target);
    open(target);
    run({1});
    // vyk.exe itself still has its digest and matches it. It is held back only because of the
    // library, and the box names that library so that the user knows which pin is lacking.
    EXPECT_EQ(shown("plain"), QStringList{target + sep +
                                          "vyk.exe was not started: program files that it uses could "
                                          "not be verified in this run: netkit.dll"});
    ASSERT_TRUE(waitForFile(editorMark())) << "the editor's setup was verified and runs";
    QTest::qWait(300);
    EXPECT_FALSE(QFile::exists(vykMark()));
    EXPECT_TRUE(runLog().contains("Not started " + target + sep +
                                  "vyk.exe: program files that it uses were not "
                                  "verified in this run"))
        << runLog().toStdString();
}

TEST_F(InstallationRun, WhyAProgramWasNotStartedFollowsTheLanguage)
{
    serve({}, false);
    QDir().mkpath(target);
    open(target);
    // The window was created in English, so the language is switched after open() and before the
    // run. Texts made during the run must follow the window's current language.
    vyk::applyLanguage(form.get(), 0);
    run();
    // The program's box is the second one, after the one about the editor's setup. value(1) gives
    // an empty string if there are fewer boxes, so the comparison fails without reading past the
    // end.
    EXPECT_EQ(shown("plain").value(1),
              target + sep +
                  QString::fromUtf8("vyk.exe wurde nicht gestartet: für diese Datei ist keine SHA-256-"
                                    "Prüfsumme eingetragen, sie konnte also nicht geprüft werden"));
}

TEST_F(InstallationRun, AProgramSwappedAfterItsCheckIsNotStarted)
{
    serve();
    QDir().mkpath(target);
    open(target);
    // While the editor question is open, another vyk.exe takes the fetched one's place.
    const QString program = target + sep + "vyk.exe";
    // The observer runs while a box is up, in the middle of the run: the files have been checked
    // by then and the program has not been started. Boxes of other kinds are ignored, so the swap
    // happens at the question alone.
    DialogSeam::observe([&](const DialogSeam::Shown& box) {
        if (box.kind != "question")
            return;
        // Runnable, and not the published bytes (a shell comment, or bytes after a Windows program's end).
        writeFile(target + sep + "swapped", productFile("webedit-1.0-win32-installer-de.exe") + "\n# other\n");
        // The new file gets the permissions of the old one. Otherwise the start could fail for
        // want of the execute bit, and the test would pass for the wrong reason.
        QFile::setPermissions(target + sep + "swapped", QFile::permissions(program));
        // QFile::rename does not overwrite an existing file, so the old program has to be removed
        // first.
        QFile::remove(program);
        QFile::rename(target + sep + "swapped", program);
    });
    // No to the editor, which leaves the swapped program as the only one that could start.
    run({7});
    // The observer holds references to this test's locals, so it is taken away before they go out
    // of scope and before another box could call it.
    DialogSeam::observe({});
    EXPECT_EQ(shown("plain"), QStringList{program + " was not started: it changed after it was verified"});
    QTest::qWait(300);
    EXPECT_FALSE(QFile::exists(vykMark()));
    EXPECT_FALSE(QFile::exists(editorMark()));
}

#ifdef _WIN32
// A verified vyk.exe that Windows will not start (here: no program at all;
// at a user's desk a quarantine or an application control policy) is named
// with the system's reason.
TEST_F(InstallationRun, AProgramThatWindowsDoesNotStartIsNamedWithTheSystemsReason)
{
    // vyk.exe is left out and then added with other bytes. Its digest is exchanged to fit them, so
    // the file passes the check and the failure can come only from the attempt to start it.
    serve({}, true, {"vyk.exe"});
    const QByteArray broken = "MZ but no program";
    server->addFile("vyk.exe", broken);
    QByteArray ini = readFile(session.path("vykInst.ini"));
    // (The editor's setup is the same program: only vyk.exe's line changes.)
    ini.replace("\nvyk.exe=" + QCryptographicHash::hash(productFile("vyk.exe"), QCryptographicHash::Sha256).toHex(),
                "\nvyk.exe=" + QCryptographicHash::hash(broken, QCryptographicHash::Sha256).toHex());
    writeSettings(ini);
    QDir().mkpath(target);
    open(target);
    run({7});
    const QStringList plain = shown("plain");
    ASSERT_EQ(plain.size(), 1) << plain.join(" | ").toStdString();
    const QString program = target + sep + "vyk.exe";
    EXPECT_TRUE(plain[0].startsWith("failed Exec: " + program + " []\n\n")) << plain[0].toStdString();
    // The system's text depends on the language of Windows, so the test asks only that something
    // follows the fixed first part.
    EXPECT_GT(plain[0].size(), QString("failed Exec: " + program + " []\n\n").size()) << "the system's reason follows";
    EXPECT_TRUE(runLog().contains("Starting " + program + " failed: ")) << runLog().toStdString();
}
#endif

#ifdef _WIN32
// Typed with a trailing blank and dot, the folder is the one without them, for
// the files and the start alike: the system's own reading of such a name.
TEST_F(InstallationRun, AFolderTypedWithATrailingBlankOrDotIsTheFolderWithoutThem)
{
    serve();
    QDir().mkpath(target);
    // Joined to the folder name this gives "Cloud. ". The folder on disk is "Cloud", created just
    // before.
    open(target + ". ");
    run({7});
    // The run writes the folder it really uses back into the field, so the user sees the name that
    // the files and the start go by.
    EXPECT_EQ(form->dirEd->text(), target + sep);
    EXPECT_EQ(readFile(target + sep + "calls.txt"), productFile("calls.txt"));
    EXPECT_TRUE(shown("plain").isEmpty()) << shown("plain").join(" | ").toStdString();
    EXPECT_TRUE(waitForFile(vykMark()));
}
#endif

TEST_F(InstallationRun, InstallingAgainKeepsTheThreeFilesWithoutReplaceFlag)
{
    serve();
    QDir().mkpath(target);
    // Each old file holds its own name, so a kept file is recognised by its content and cannot be
    // confused with a fetched one or with another old file.
    for (const auto& item : vyk::Manifest::product().entries())
        writeFile(target + sep + item.name, "old " + item.name.toUtf8());
    open(target);
    run();
    // Expected in German although the rest of the test runs in English.
    const QString exists = ">   \"Die Zieldatei existiert bereits.\"";
    // One line for the folder and a pair for each of the three files kept, in the product list's
    // order. Keeping them is reported but is no failure: the window closes and no box appears.
    EXPECT_EQ(logLines(), (QStringList{"> to " + target + sep, "> /rates.txt", exists, "> /start.ini", exists,
                                       "> /picks.txt", exists}));
    for (const auto& item : vyk::Manifest::product().entries())
        EXPECT_EQ(readFile(target + sep + item.name),
                  item.replace ? productFile(item.name) : "old " + item.name.toUtf8());
    EXPECT_TRUE(shown("plain").isEmpty()) << shown("plain").join(" | ").toStdString();
    EXPECT_FALSE(form->isVisible());
}

TEST_F(InstallationRun, MissingFileWithReplaceFlagInterruptsTheRun)
{
    // The server has no netkit.dll and will answer 550 for it. The other sixteen files are in
    // order, so whatever goes wrong here goes back to that one file.
    serve({}, true, {"netkit.dll"});
    QDir().mkpath(target);
    open(target);
    run();
    const QStringList lines = logLines();
    // The folder, the file's name and the reason. The ASSERT protects the two index accesses that
    // follow.
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[1], "> /netkit.dll");
    EXPECT_TRUE(lines[2].startsWith(">   \"550 ")) << lines[2].toStdString();
    EXPECT_EQ(readFile(target + sep + "calls.txt"), productFile("calls.txt")) << "later files are still fetched";
    EXPECT_TRUE(QFile::exists(shortcut())) << "the shortcut is still created";
    EXPECT_EQ(shown("plain"), QStringList{"Installation interrupted !"});
    // After a failed file the editor's setup is not offered, and the window stays open so that the
    // user can read the list.
    EXPECT_TRUE(shown("question").isEmpty());
    EXPECT_TRUE(form->isVisible());
    // The button stays off after the interruption. Changing the text of the folder field makes it
    // usable again, which the tests with two runs rely on.
    EXPECT_FALSE(form->startBtn->isEnabled());
    EXPECT_FALSE(form->ActivityIndicator1->animating());
    EXPECT_FALSE(form->progressBar->isVisible());
    // Where the details are: the log's name, to be copied.
    const QStringList logs = QDir(session.logFolder()).entryList({"vykInst-*.log"}, QDir::Files, QDir::Name);
    // Checked before last() is called, which must not be used on an empty list.
    ASSERT_FALSE(logs.isEmpty());
    EXPECT_TRUE(form->progressLbl->isVisible());
    const QString logPath = session.logFolder() + "/" + logs.last();
    EXPECT_TRUE(shownText(form->progressLbl).startsWith("Details in the log: "));
    EXPECT_TRUE(shownText(form->progressLbl).endsWith(logs.last())) << shownText(form->progressLbl).toStdString();
    EXPECT_EQ(form->progressLbl->toolTip(), QDir::toNativeSeparators(logPath));
    // The link holds the path as a file URL, while the tooltip shows it with the system's
    // separators. Both must name the same log.
    EXPECT_TRUE(form->progressLbl->text().contains("href=\"" + QUrl::fromLocalFile(logPath).toString() + "\""))
        << form->progressLbl->text().toStdString();
    EXPECT_TRUE(form->progressLbl->textInteractionFlags() & Qt::TextSelectableByMouse);
    // What support needs, and no password.
    const QString log = runLog();
    // Each entry is a fragment, because sizes or the rest of a server reply may follow it in the
    // log. Among them is "password set": the log says whether there is a password, and the check
    // after the loop makes sure that the password itself is not there.
    for (const QString& line :
         {QStringLiteral("(window)"), "Target folder: " + target + sep, QStringLiteral("password set"),
          QStringLiteral("Fetched vyk.exe: "), QStringLiteral("Failed: netkit.dll: 550 "),
          QStringLiteral("Desktop shortcut written"), QStringLiteral("End: interrupted: a file failed")})
        EXPECT_TRUE(log.contains(line)) << line.toStdString() << " is not in:\n" << log.toStdString();
    EXPECT_FALSE(log.contains(server->password()));
}

#ifndef _WIN32
// A desktop where no shortcut can be written: the activity list says so once,
// and the run goes on to start the product.
TEST_F(InstallationRun, AShortcutThatCannotBeWrittenIsSaidOnceInTheActivityList)
{
    serve();
    // rmdir removes the folder only if it is empty. A file then takes its name, so creating
    // anything below it fails with "Not a directory". Unlike removed write permission, this also
    // works when the tests run as root.
    QDir(session.home()).rmdir("Desktop");
    writeFile(session.path("Desktop"), "a file where the desktop folder should be");
    QDir().mkpath(target);
    open(target);
    run({7});
    const QStringList lines = logLines();
    ASSERT_EQ(lines.size(), 2) << lines.join(" | ").toStdString();
    EXPECT_EQ(lines[1], "> Desktop shortcut not created: " + session.path("Desktop/vyk.desktop") + ": Not a directory");
    // The editor's question and the product's start come next, and then the
    // window closes: the failure is also a message of its own, read before them.
    EXPECT_EQ(shown("plain").value(0), lines[1].mid(2)) << shown("plain").join(" | ").toStdString();
    EXPECT_TRUE(waitForFile(vykMark()));
    EXPECT_TRUE(runLog().contains("The desktop shortcut could not be written")) << runLog().toStdString();
}
#endif

TEST_F(InstallationRun, MissingFileWithoutReplaceFlagStillSucceeds)
{
    // picks.txt is one of the files without the replace flag. The server's refusal is listed like
    // any other, but for such a file it does not interrupt the run.
    serve({}, true, {"picks.txt"});
    QDir().mkpath(target);
    open(target);
    run();
    // The folder line and one pair, the same count as for a required file. The difference shows
    // only in the boxes and in the window, which closes here.
    EXPECT_EQ(logLines().size(), 3);
    EXPECT_EQ(logLines()[1], "> /picks.txt");
    EXPECT_TRUE(shown("plain").isEmpty()) << shown("plain").join(" | ").toStdString();
    EXPECT_FALSE(form->isVisible());
}

TEST_F(InstallationRun, FolderThatCannotBeWrittenFailsEveryFile)
{
    serve();
    // A file where the folder should be: nothing can be created below it.
    writeFile(target, "not a folder");
    open(target);
    run();
    const QStringList lines = logLines();
    // Every file fails for itself: 1 + 2 * 17 = 35 lines. The ASSERT also covers the access to
    // lines[2], the first file's reason.
    ASSERT_EQ(lines.size(), 1 + 2 * 17);
#ifdef _WIN32
    // The system's own words, in the system's language.
    const QString notAFolder = QString::fromStdString(vyk::platform::win::systemMessage(ERROR_PATH_NOT_FOUND));
    const QString noFolder = notAFolder;
#else
    // Linux tells the two cases apart: a file in the place of the folder, and no such folder at
    // all. On Windows both are expected with the same system message.
    const char* const notAFolder = "Not a directory";
    const char* const noFolder = "No such file or directory";
#endif
    EXPECT_TRUE(lines[2].contains(notAFolder)) << lines[2].toStdString();
    EXPECT_EQ(shown("plain"), QStringList{"Installation interrupted !"});

    // A folder that does not exist is not created.
    form->dirEd->setText(session.path("nowhere"));
    run();
    EXPECT_FALSE(QFile::exists(session.path("nowhere")));
    // Only the last line is compared, so it makes no difference whether lines of the first run are
    // still in the list.
    EXPECT_TRUE(logLines().last().contains(noFolder)) << logLines().last().toStdString();
}

TEST_F(InstallationRun, AFolderTooLongToStartProgramsFromIsRefusedBeforeAnythingIsFetched)
{
    serve();
    QDir().mkpath(target);
    writeFile(target + sep + "vyk1ul.txt", "");
    // Deeper than the system starts programs from, in folder names of ordinary length.
    QString folder = target;
    // Asked of the program's own function and not written as a number, because the limit depends
    // on the system.
    const int limit = vyk::platform::startablePathLimit();
    // Sizes are counted in UTF-8 bytes. Each round adds 39, a separator and a 38-character name,
    // until size + 1 + 34 passes the limit. With a target of 50 bytes and a limit of 260 the sizes
    // are 89, 128, 167, 206 and 245; then 245 + 35 = 280 ends the loop. The folder is not created
    // on disk, since the refusal has to come from the length of the path alone.
    while (folder.toUtf8().size() + 1 + 34 <= limit)
        folder += sep + "Ordner mit einem ziemlich langen Namen";
    open(folder);
    run();

    // The text names the folder as the run completes it, with its last separator, so the expected
    // value needs it too.
    const QString shownFolder = QDir::toNativeSeparators(folder + sep);
    ASSERT_EQ(shown("plain").size(), 1);
    // As the box shows it: a path of thousands of characters is cut there.
    EXPECT_EQ(shown("plain")[0], vyk::boxText(vyk::folderTooLongText(2, shownFolder, limit)));
    // Only the first 200 characters of the folder are compared here, because the box may cut a
    // longer path.
    EXPECT_TRUE(shown("plain")[0].startsWith("The folder path is too long: " + shownFolder.left(200)));
    EXPECT_TRUE(server->commands().isEmpty()) << "no connection: " << server->commands().join(", ").toStdString();
    EXPECT_TRUE(QFile::exists(target + sep + "vyk1ul.txt")) << "the sessions file is left alone";
    EXPECT_TRUE(logLines().isEmpty());
    EXPECT_TRUE(form->startBtn->isEnabled()) << "a shorter folder can be tried at once";
    EXPECT_FALSE(form->ActivityIndicator1->animating());
}

#ifdef _WIN32
// A virus scanner or a sync client holds the old vyk.exe for a moment: the run
// waits for it. Held for good, that file fails with the system's reason and
// the rest arrive.
TEST_F(InstallationRun, AFileHeldForAMomentIsWaitedForAndOneHeldForGoodFailsAlone)
{
    serve();
    QDir().mkpath(target);
    writeFile(target + sep + "vyk.exe", "old");
    {
        // The first holder lives in a block of its own, so it is gone before the second half
        // begins. Its hold is the short one, 2000 against 30000 below, so the run can outlast it.
        vyk::test::FileHolder holder((target + sep + "vyk.exe").toStdString(), 2000);
        ASSERT_TRUE(holder.holding);
        open(target);
        run({7});
        EXPECT_EQ(readFile(target + sep + "vyk.exe"), productFile("vyk.exe"));
        EXPECT_EQ(logLines(), QStringList{"> to " + target + sep});
        EXPECT_TRUE(waitForFile(vykMark())) << shown("plain").join(" | ").toStdString();
        EXPECT_TRUE(runLog().contains("Waiting for vyk.exe, held by another program: ")) << runLog().toStdString();
    }

    // A neighbouring folder, so nothing from the successful first run can make the second one look
    // better than it is.
    const QString second = target + "2";
    QDir().mkpath(second);
    writeFile(second + sep + "vyk.exe", "old");
    vyk::test::FileHolder holder((second + sep + "vyk.exe").toStdString(), 30000);
    ASSERT_TRUE(holder.holding);
    // The record of boxes covers the whole test. It is emptied here so that the comparison at the
    // end sees the second run alone.
    DialogSeam::shown().clear();
    // The first window closed after its successful run, so the second run gets a new one.
    open(second);
    run();
    const QStringList lines = logLines();
    ASSERT_EQ(lines.size(), 3) << lines.join(" | ").toStdString();
    EXPECT_EQ(lines[1], "> /vyk.exe");
    EXPECT_TRUE(lines[2].startsWith(">   \"Cannot replace file \"" + second + sep + "vyk.exe\": "))
        << lines[2].toStdString();
    EXPECT_EQ(readFile(second + sep + "vyk.exe"), "old");
    for (const auto& item : vyk::Manifest::product().entries()) {
        if (item.name != "vyk.exe") {
            EXPECT_EQ(readFile(second + sep + item.name), productFile(item.name)) << item.name.toStdString();
        }
    }
    EXPECT_EQ(shown("plain"), QStringList{"Installation interrupted !"});
    // What arrived (whole and verified) stays staged for the next run,
    // which places it without fetching it again.
    EXPECT_EQ(vyk::test::unexpectedStaging(second), QStringList()) << "no other staging file is left";
}
#endif

// ---- the distributor's command ----------------------------------------------------

struct Published {
    // Stays -1 when the command did not end in time, and is also -1 after a crash, so no real exit
    // code of the command can be mistaken for either.
    int exitCode = -1;
    QString messages;  // what it said on its standard error
};

// Runs the distributor's command with a temporary folder of its own, which
// must be empty again when the command has ended.
Published publish(const QStringList& arguments, const QList<QPair<QString, QString>>& variables = {})
{
    // Declared before the process, so it is destroyed after it: the folder is still there for as
    // long as the command may be using it.
    QTemporaryDir temporary;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const auto& [name, value] : variables)
        environment.insert(name, value);
    // Set after the caller's variables, so a test cannot redirect them by accident. TMPDIR is the
    // name used on Unix, TMP and TEMP are those of Windows; setting all three covers both.
    for (const char* name : {"TMPDIR", "TMP", "TEMP"})
        environment.insert(name, QDir::toNativeSeparators(temporary.path()));
    QProcess command;
    command.setProcessEnvironment(environment);
    command.start(QStringLiteral(VYK_PUBLISH), arguments);
    Published result;
    // After two minutes without an end the result goes back with exit code -1 and no messages. The
    // process is ended by QProcess's destructor, and the check of the temporary folder is skipped,
    // as it would say nothing about a normal end.
    if (!command.waitForFinished(120000))
        return result;
    result.exitCode = command.exitStatus() == QProcess::NormalExit ? command.exitCode() : -1;
    result.messages = QString::fromUtf8(command.readAllStandardError());  // UTF-8 on every system
    // Hidden entries are included, since a leftover could well have a name that begins with a dot.
    // An EXPECT is used because a function that returns a value cannot contain an ASSERT.
    const QStringList left = QDir(temporary.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    EXPECT_TRUE(left.isEmpty()) << "left in the temporary folder: " << left.join(", ").toStdString();
    return result;
}

#ifndef _WIN32
// (Under Wine a console program gets no interrupt from the test: Linux only.)
TEST_F(InstallationRun, TheDistributorsCommandInterruptedLeavesNothingBehind)
{
    // The slow pace leaves a wide gap in which to interrupt. The settings have no digests, so the
    // command has to fetch the files to work them out.
    serve({"--slow", "200000"}, false);
    server->addFile("sample.jpg", QByteArray(4 * 1024 * 1024, 'j'));  // about 20 s at this pace
    QTemporaryDir temporary;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TMPDIR", temporary.path());
    QProcess command;
    command.setProcessEnvironment(environment);
    command.start(QStringLiteral(VYK_PUBLISH),
                  {"--config", session.path("vykInst.ini"), "--output", session.path("for-users.ini")});
    // Interrupted once its files are arriving.
    const auto entries = [&] {
        QStringList all;
        QDirIterator it(temporary.path(), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            all << it.next();
        return all;
    };
    // Looks every 50 ms for at most 10 seconds. Going by what is on disk instead of a fixed pause
    // makes sure that there is something to clean up when the signal comes, on a slow machine too.
    for (int i = 0; i < 200 && entries().size() < 3; ++i)
        QTest::qWait(50);
    ASSERT_GE(entries().size(), 3) << "the files did not begin to arrive";
    command.terminate();  // SIGTERM
    ASSERT_TRUE(command.waitForFinished(30000));
    // A normal exit means that the command handled the signal and ended by itself. Had SIGTERM
    // simply killed it, this would be CrashExit and its temporary files would have stayed behind.
    EXPECT_EQ(command.exitStatus(), QProcess::NormalExit);
    // 130 is 128 + 2, the shell's convention for an interrupt, although the signal sent here is
    // SIGTERM. The text after << is evaluated only on failure; it then takes the standard error,
    // and the next check finds nothing left to read.
    EXPECT_EQ(command.exitCode(), 130) << command.readAllStandardError().toStdString();
    EXPECT_TRUE(command.readAllStandardError().contains("interrupted; nothing was written"));
    EXPECT_EQ(entries(), QStringList()) << "left in the temporary folder";
    EXPECT_FALSE(QFile::exists(session.path("for-users.ini")));
}
#endif

TEST_F(InstallationRun, TheDistributorsSettingsInstallTheProductAndStartIt)
{
    serve({}, false);  // the server's settings only, no digests
    const QString made = session.path("for-users.ini");
    const Published published = publish({"--config", session.path("vykInst.ini"), "--output", made});
    // An ASSERT, because everything after it works with the file that this call has to write.
    ASSERT_EQ(published.exitCode, 0) << published.messages.toStdString();
    EXPECT_FALSE(published.messages.contains(server->password())) << "the password is never printed";
    const QByteArray ini = readFile(made);
    // The password belongs in the file for the users, which could not log in without it. It must
    // only stay out of what the command prints, since that may end up in a terminal or a build
    // log.
    EXPECT_TRUE(ini.contains("password=" + server->password().toUtf8()));
    for (const auto& item : vyk::Manifest::product().entries())
        EXPECT_TRUE(ini.contains(item.name.toUtf8() + "=" +
                                 QCryptographicHash::hash(productFile(item.name), QCryptographicHash::Sha256).toHex()))
            << item.name.toStdString();

    // A user's run with just that file ends as it should: the editor's setup
    // is offered and vyk.exe starts.
    writeSettings(ini);
    // From here on the test plays the user: it installs with the settings just made and expects
    // both programs to start, which needs every digest in the file to be right.
    QDir().mkpath(target);
    open(target);
    run({1});
    ASSERT_EQ(shown("question").size(), 1) << shown("plain").join(" | ").toStdString();
    EXPECT_TRUE(waitForFile(vykMark())) << shown("plain").join(" | ").toStdString();
    EXPECT_TRUE(waitForFile(editorMark()));
    EXPECT_TRUE(shown("plain").isEmpty()) << shown("plain").join(" | ").toStdString();

    // Checked again later: the server still serves what the settings say.
    const Published check = publish({"--config", made});
    EXPECT_EQ(check.exitCode, 0) << check.messages.toStdString();
    EXPECT_TRUE(check.messages.contains("All 17 files on the server match")) << check.messages.toStdString();
}

// A script reads the distributor's command's messages in UTF-8, names with
// "ü" and "€" included (on Windows too, whatever the code pages).
TEST_F(InstallationRun, TheDistributorsCommandSpeaksUtf8ToAPipe)
{
    // This file does not exist and no server is started: the command has to stop at the settings,
    // and its message must carry the name unharmed.
    const QString settings = QDir::toNativeSeparators(session.path("Einstellungen für 5 €.ini"));
    const Published published = publish({"--config", settings});
    // The tests tell two failures apart by the exit code: 2 when the command cannot begin, as with
    // unreadable settings or a wrong option, and 1 when the server's files are not as they should
    // be.
    EXPECT_EQ(published.exitCode, 2);
    EXPECT_TRUE(published.messages.contains(settings)) << published.messages.toStdString();
}

TEST_F(InstallationRun, TheDistributorsCommandNamesWhatTheServerLacksOrChangedAndWritesNothing)
{
    serve({}, false, {"tlscore.dll"});
    // An empty file can be fetched without any error and has a valid SHA-256 too. The command must
    // reject it all the same, or the users' settings would pin an empty file.
    server->addFile("calls.txt", QByteArray());
    const QString made = session.path("for-users.ini");
    const Published missing = publish({"--config", session.path("vykInst.ini"), "--output", made});
    EXPECT_EQ(missing.exitCode, 1) << missing.messages.toStdString();
    EXPECT_TRUE(missing.messages.contains("  tlscore.dll: 550")) << missing.messages.toStdString();
    EXPECT_TRUE(missing.messages.contains("  calls.txt: the server's file is empty")) << missing.messages.toStdString();
    EXPECT_FALSE(QFile::exists(made)) << "nothing is written";

    // With digests in the settings it checks the server against them, and
    // lists everything that differs in one go: changed, missing and empty.
    serve({}, true, {"tlscore.dll"});
    // One file of each sort: pagestyle.txt differs, tlscore.dll is missing and calls.txt is empty.
    // Together they make the 3 of 17 expected in the message.
    server->addFile("pagestyle.txt", "changed on the server");
    server->addFile("calls.txt", QByteArray());
    const Published changed = publish({"--config", session.path("vykInst.ini"), "--output", made});
    EXPECT_EQ(changed.exitCode, 1) << changed.messages.toStdString();
    for (const char* line : {"3 of the 17 files on the server are not as", "  pagestyle.txt: the server's file differs",
                             "  tlscore.dll: 550", "  calls.txt: the server's file is empty"})
        EXPECT_TRUE(changed.messages.contains(QString::fromUtf8(line))) << line << "\n"
                                                                        << changed.messages.toStdString();
    // With the colon, as in a line of the list of differences. The name alone could also appear in
    // some other sentence.
    EXPECT_FALSE(changed.messages.contains("vyk.exe:")) << "the others match";
    EXPECT_FALSE(QFile::exists(made)) << "a check that fails writes nothing";

    EXPECT_EQ(publish({"--unknown"}).exitCode, 2);
    // The option is the last argument, so there is no value for it to take. It has to be refused
    // by name and must not read past the arguments.
    const Published noValue = publish({"--config"});
    EXPECT_EQ(noValue.exitCode, 2);
    EXPECT_TRUE(noValue.messages.contains("--config needs a file name")) << noValue.messages.toStdString();
}

// After a release the digests are pinned again, saying which changed; a
// check that passes writes where --output says.
TEST_F(InstallationRun, TheDistributorsCommandPinsAgainAfterAReleaseAndWritesWhereItIsTold)
{
    serve();
    const QString settings = session.path("vykInst.ini");
    const QString checked = session.path("checked.ini");
    // The settings already hold digests, so this call compares the server with them. It writes the
    // output only because everything matches.
    const Published check = publish({"--config", settings, "--output", checked});
    EXPECT_EQ(check.exitCode, 0) << check.messages.toStdString();
    EXPECT_TRUE(check.messages.contains("All 17 files on the server match")) << check.messages.toStdString();
    EXPECT_TRUE(readFile(checked).contains("vyk.exe=")) << "a check that passes writes the output";
#ifndef _WIN32
    // Only the read bits of the group and of others are looked at; the mask leaves the owner's
    // bits out of the comparison.
    EXPECT_EQ(QFile::permissions(checked) & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions())
        << "it holds the password: for its owner only";
#endif

    // The server now offers something other than the settings pin. Without --update this would be
    // reported as a difference, as in the test before.
    server->addFile("calls.txt", "the new release");
    const Published update = publish({"--config", settings, "--update"});
    EXPECT_EQ(update.exitCode, 0) << update.messages.toStdString();
    EXPECT_TRUE(update.messages.contains("1 digest changed:")) << update.messages.toStdString();
    EXPECT_TRUE(update.messages.contains(
        "  calls.txt: SHA-256 " + QCryptographicHash::hash("the new release", QCryptographicHash::Sha256).toHex()))
        << update.messages.toStdString();
    // There was no --output, so --update must have rewritten the settings file itself. A plain
    // check that passes shows that it did.
    EXPECT_EQ(publish({"--config", settings}).exitCode, 0) << "the settings now match the server";
}

// Pinned from the release folder that the distributor uploaded, not from what
// came over the network: written only when the server serves exactly those
// files; a release folder without every file fetches nothing.
TEST_F(InstallationRun, TheDistributorsCommandPinsTheReleaseFolderOnlyWhenTheServerServesIt)
{
    // The settings start without digests, so whatever is pinned at the end comes from this test's
    // release folder.
    serve({}, false);
    QTemporaryDir release;
    for (const auto& item : vyk::Manifest::product().entries()) {
        // The file object ends with each round of the loop, which closes it and puts its content
        // on disk before the command reads the folder.
        QFile file(release.filePath(item.name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(productFile(item.name));
    }
    const QString settings = session.path("vykInst.ini");
    const QString made = session.path("for-users.ini");
    const QStringList arguments{"--config", settings,    "--output",
                                made,       "--release", QDir::toNativeSeparators(release.path())};

    // The server's copy differs from the release in one file. Digests made from the download would
    // pin these bytes; comparing with the folder shows the difference.
    server->addFile("tlscore.dll", "swapped on the way");
    const Published swapped = publish(arguments);
    EXPECT_EQ(swapped.exitCode, 1) << swapped.messages.toStdString();
    for (const char* line : {"1 of the 17 files on the server is not the release in",
                             "  tlscore.dll: the server's file differs from the release (SHA-256 "})
        EXPECT_TRUE(swapped.messages.contains(QString::fromUtf8(line))) << line << "\n"
                                                                        << swapped.messages.toStdString();
    EXPECT_FALSE(QFile::exists(made)) << "nothing is written";

    // The right bytes are back and the same arguments are used again, so the earlier refusal was
    // due to the server's file and to nothing else.
    server->addFile("tlscore.dll", productFile("tlscore.dll"));
    const Published pinned = publish(arguments);
    ASSERT_EQ(pinned.exitCode, 0) << pinned.messages.toStdString();
    EXPECT_TRUE(pinned.messages.contains("All 17 files on the server are the release in"))
        << pinned.messages.toStdString();
    const QByteArray ini = readFile(made);
    for (const auto& item : vyk::Manifest::product().entries())
        EXPECT_TRUE(ini.contains(item.name.toUtf8() + "=" +
                                 QCryptographicHash::hash(productFile(item.name), QCryptographicHash::Sha256).toHex()))
            << item.name.toStdString();

    // This time the release folder lacks a file. That can be seen without the server, hence exit
    // code 2 and not 1.
    QFile::remove(release.filePath("netkit.dll"));
    // The server's record goes on growing through the test, so the number of RETR commands is
    // noted first. The same number afterwards means that no file was fetched.
    const int fetchedBefore = static_cast<int>(server->commands().filter("RETR").size());
    const Published incomplete = publish(arguments);
    EXPECT_EQ(incomplete.exitCode, 2) << incomplete.messages.toStdString();
    EXPECT_TRUE(incomplete.messages.contains("  netkit.dll: not in the release folder"))
        << incomplete.messages.toStdString();
    EXPECT_EQ(server->commands().filter("RETR").size(), fetchedBefore) << "nothing is fetched";
    EXPECT_EQ(readFile(made), ini) << "nothing is written";
}

// A distributor's staging server in the environment changes what is fetched,
// never what the users' download says.
TEST_F(InstallationRun, TheDistributorsEnvironmentDoesNotLeakIntoTheUsersSettings)
{
    serve({}, false);
    const QString settings = session.path("vykInst.ini");
    // The file for the users names one host and the environment another. The test server can be
    // reached only through the environment, so the fetch succeeds only if the variable is really
    // used.
    writeFile(settings, "[server]\nhost=ftp.example.com\npassword=" + server->password().toUtf8() + "\n");
    const QList<QPair<QString, QString>> staging = {{"VYKINST_FTP_HOST", server->host()}};
    // Without an explicit option the command stops. Otherwise a forgotten variable could pin the
    // files of a server that the users do not download from.
    const Published refused = publish({"--config", settings}, staging);
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_TRUE(refused.messages.contains("VYKINST_FTP_HOST in the environment would change what is fetched"))
        << refused.messages.toStdString();
    EXPECT_FALSE(readFile(settings).contains("[sha256]")) << "nothing is written";

    const Published written = publish({"--config", settings, "--use-environment"}, staging);
    EXPECT_EQ(written.exitCode, 0) << written.messages.toStdString();
    EXPECT_TRUE(written.messages.contains("Fetching with VYKINST_FTP_HOST from the environment"));
    const QByteArray users = readFile(settings);
    // The host from the file is kept. The input above has plain newlines and the output is
    // expected with CRLF line ends.
    EXPECT_TRUE(users.contains("host=ftp.example.com\r\n")) << users.toStdString();
    EXPECT_FALSE(users.contains(server->host().toUtf8())) << "the staging server stays out";
    EXPECT_TRUE(users.contains("webedit-1.0-win32-installer-de.exe="));
}

TEST_F(InstallationRun, WrongPasswordShowsTheErrorAndTheNextClickConnectsAgain)
{
    serve();
    QDir().mkpath(target);
    const QByteArray good = readFile(session.path("vykInst.ini"));
    // replace() changes the array it is called on, so it works on a copy: good has to keep the
    // right password for the second run.
    writeSettings(QByteArray(good).replace(server->password().toUtf8(), "wrong-password-123"));
    open(target);
    run();
    const QStringList errors = shown("error");
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].startsWith("530")) << errors[0].toStdString();
    // The password that was tried must not show up in the box, nor in the log checked below. The
    // made-up text is distinctive enough to be found if it did.
    EXPECT_FALSE(errors[0].contains("wrong-password-123"));
    EXPECT_FALSE(form->ActivityIndicator1->animating());
    EXPECT_FALSE(form->startBtn->isEnabled());
    EXPECT_TRUE(logLines().isEmpty());
    // The run works with four connections that log in at the same time, and each of them sends
    // USER once. A larger number would mean that a refused login was tried again.
    EXPECT_EQ(server->commands().filter("USER").size(), 4) << "the four connections, made at once, each once";
    EXPECT_TRUE(runLog().contains("End: interrupted, the login was refused: 530")) << runLog().toStdString();
    EXPECT_FALSE(runLog().contains("wrong-password-123"));

    writeSettings(good);
    form->dirEd->setText(target);  // editing the folder makes the button usable again
    run();
    EXPECT_EQ(readFile(target + sep + "vyk.exe"), productFile("vyk.exe"));
    // The count goes on from the first run, so four more logins make eight.
    EXPECT_EQ(server->commands().filter("USER").size(), 4 + 4) << "four connections";
}

// The server refused the user or the password: its reply, then what to do,
// in the window's language.
struct RefusedLoginRow {
    // Becomes part of the test's name through RowName, so a failure names the language and not
    // just a row number.
    const char* name;
    int language;
    const char* advice;
};

class InstallationRunRefusedLogin : public InstallationRun, public ::testing::WithParamInterface<RefusedLoginRow> {};

TEST_P(InstallationRunRefusedLogin, SaysWhatToDoAfterTheServersReply)
{
    serve({"--refuse-login"});
    QDir().mkpath(target);
    open(target);
    // Applied after open(), since it works on an existing window. The server's reply stays as the
    // server sent it; only the advice below it follows the language.
    vyk::applyLanguage(form.get(), static_cast<std::uint8_t>(GetParam().language));
    run();
    const QStringList errors = shown("error");
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].startsWith("530 ")) << errors[0].toStdString();
    const QString advice = QString::fromUtf8(GetParam().advice);
    EXPECT_TRUE(errors[0].contains("\n\n" + advice)) << errors[0].toStdString();
}

INSTANTIATE_TEST_SUITE_P(Languages, InstallationRunRefusedLogin,
                         ::testing::Values(RefusedLoginRow{"German", 0,
                                                           "Der Server nimmt den Benutzer und das Passwort aus den "
                                                           "Einstellungen (vykInst.ini) nicht an."},
                                           RefusedLoginRow{
                                               "French", 1,
                                               "Le serveur n'accepte pas l'utilisateur et le mot de passe des "
                                               "réglages (vykInst.ini)."},
                                           RefusedLoginRow{"English", 2,
                                                           "The server does not accept the user and password in the "
                                                           "settings (vykInst.ini)."}),
                         vyk::test::RowName{});

// A log deep below a long folder: the line keeps the file's name and cuts
// the path in its middle, and the link opens the whole file.
TEST_F(InstallationRun, ALongLogPathKeepsItsFileNameAndOpensTheLog)
{
    // Three folder names of 40 characters make the path longer than the label can show at the
    // window's normal width.
    const QString deep = session.path("state/" + QString(40, 'a') + "/" + QString(40, 'b') + "/" + QString(40, 'c'));
    QDir().mkpath(deep);
    // The old value is kept so that it can be restored straight after the run. The new one has to
    // be set before the window opens and the run begins its log.
    const QByteArray oldState = qgetenv(vyk::test::kStateVariable);
    qputenv(vyk::test::kStateVariable, QDir::toNativeSeparators(deep).toUtf8());
    serve({}, true, {"netkit.dll"});
    QDir().mkpath(target);
    open(target);
    run();
    qputenv(vyk::test::kStateVariable, oldState);
    // Looked up directly, because runLog() searches the session's usual folder and this log is
    // elsewhere.
    const QStringList logs = QDir(deep + "/vykInst").entryList({"vykInst-*.log"}, QDir::Files);
    ASSERT_EQ(logs.size(), 1);
    const QString line = shownText(form->progressLbl);
    EXPECT_TRUE(line.startsWith("Details in the log: ")) << line.toStdString();
    EXPECT_TRUE(line.endsWith(logs[0])) << line.toStdString();
    // U+2026 is the single ellipsis character, which marks the place of the cut. The checks around
    // it make sure that the start of the line and the file's name are both still there.
    EXPECT_TRUE(line.contains(QChar(0x2026))) << "cut in the middle: " << line.toStdString();
    const QFontMetrics metrics(form->progressLbl->font());
    // Measured in pixels with the label's own font, since the number of characters says little
    // about the width of a proportional font.
    EXPECT_LE(metrics.horizontalAdvance(line), form->progressLbl->contentsRect().width()) << line.toStdString();
    EXPECT_LE(form->progressLbl->geometry().right(), form->Panel2->width()) << "inside the window";
    EXPECT_EQ(form->progressLbl->toolTip(), QDir::toNativeSeparators(deep + "/vykInst/" + logs[0]));

    // A wider window shows more of the path.
    form->resize(2400, form->height());
    // The label has to work out its text again when its size changes. At this width the whole path
    // fits, so nothing is cut.
    EXPECT_EQ(shownText(form->progressLbl),
              "Details in the log: " + QDir::toNativeSeparators(deep + "/vykInst/" + logs[0]));

    QUrl opened;
    LinkCatcher catcher([&](const QUrl& url) { opened = url; });
    // While this handler is set, Qt passes file links to the catcher instead of the desktop, so
    // the test opens no viewer and can compare the URL.
    QDesktopServices::setUrlHandler("file", &catcher, "open");
    const QString text = form->progressLbl->text();
    // 6 is the length of the text searched for, so the position is that of the first character of
    // the address. If that text starts at 20, the address starts at 26 and runs up to the next
    // quotation mark.
    const qsizetype href = text.indexOf("href=\"") + 6;
    // Sends the signal that a click on the link would send, with the address the label really
    // holds.
    emit form->progressLbl->linkActivated(text.mid(href, text.indexOf('"', href) - href));
    // Taken back before the catcher goes out of scope, because Qt would otherwise keep a handler
    // object that no longer exists.
    QDesktopServices::unsetUrlHandler("file");
    EXPECT_EQ(opened, QUrl::fromLocalFile(deep + "/vykInst/" + logs[0]));
}

TEST_F(InstallationRun, MissingSettingsStopWithAClearError)
{
    QDir().mkpath(target);
    // Host without password, and no server is started. The lack of a password has to be noticed
    // before any connection, or the box would speak of the network instead.
    writeSettings("[server]\nhost=127.0.0.1:1\n");
    open(target);
    run();
    ASSERT_EQ(shown("error").size(), 1);
    EXPECT_TRUE(shown("error")[0].startsWith("No FTP password is configured"));
    EXPECT_FALSE(form->ActivityIndicator1->animating());
}

TEST_F(InstallationRun, DroppedConnectionFailsLaterFilesAndKeepsOldOnes)
{
    // Five files sent: each connection is closed at its next command. The
    // first connection closed had moved its last file into place before
    // that command; a file whose bytes the server had sent but whose
    // connection was still reading them is stopped with the run, and no
    // file after those arrives.
    serve({"--drop-control-after", "5"});
    QDir().mkpath(target);
    writeFile(target + sep + "sample.jpg", "old picture");
    open(target);
    run();
    const QStringList lines = logLines();
    // How many files arrive depends on the timing of the four connections, so the test does not
    // expect a fixed number. It sorts the files by what the list says and checks each group.
    int arrived = 0;
    for (const vyk::ManifestEntry& item : vyk::Manifest::product().entries()) {
        const bool failed = lines.contains("> /" + item.name);
        // A file that is not listed as failed must be there with its full content: none may be
        // lost without a word.
        if (!failed) {
            EXPECT_EQ(readFile(target + sep + item.name), productFile(item.name)) << item.name.toStdString();
        }
        arrived += failed ? 0 : 1;
    }
    EXPECT_GE(arrived, 1);
    // The lower and upper bounds leave room for timing: five files sent, and perhaps one more on
    // each of the three other connections.
    EXPECT_LE(arrived, 5 + 3) << "one more on each of the other connections at most";
    // The list must fit the number just counted. With 6 files arrived, 11 failed, which makes 1 +
    // 2 * 11 = 23 lines.
    EXPECT_EQ(lines.size(), 1 + 2 * (17 - arrived)) << "each file that did not arrive says why";
    EXPECT_TRUE(lines.last().startsWith(">   \"Connection to the server lost")) << lines.last().toStdString();
    EXPECT_EQ(readFile(target + sep + "sample.jpg"), "old picture");
    EXPECT_EQ(vyk::test::unexpectedStaging(target), QStringList()) << "only starts to go on from";
    EXPECT_EQ(shown("plain"), QStringList{"Installation interrupted !"});
    // One login for each connection of the run. More would mean that it had connected again
    // without saying so.
    EXPECT_EQ(server->commands().filter("USER").size(), 4) << "no silent reconnect";
}

// One way in which connecting again can fail: the faults to start the server with, the reason
// expected in the list and the number of logins the server should have seen.
struct ReconnectCase {
    const char* name;
    QStringList faults;
    const char* reason;  // %1: the server's host:port
    int logins;          // USER commands the server sees
};

class FailedReconnect : public InstallationRun, public ::testing::WithParamInterface<ReconnectCase> {};

TEST_P(FailedReconnect, FailsEveryLaterFileAndInterruptsTheRun)
{
    // netkit.dll comes with more bytes than listed: a failure of ours that
    // costs the connection. Connecting again fails, tried five times.
    serve(GetParam().faults);
    QDir().mkpath(target);
    open(target);
    run();

    // The files go largest first (ties in the list's order): netkit.dll and
    // every file handed out after it fail; the list says so in its own order.
    const auto& list = vyk::Manifest::product().entries();
    // Indices are sorted instead of the entries, so that the files can be put back into the list's
    // order afterwards.
    std::vector<int> order(list.size());
    std::iota(order.begin(), order.end(), 0);
    // Largest first. The sort must be stable so that files of equal size keep the list's order:
    // sizes 5, 9, 9, 2 give the order 1, 2, 0, 3, where a plain sort might swap the two nines.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        return productFile(list[size_t(a)].name).size() > productFile(list[size_t(b)].name).size();
    });
    const auto netkit =
        std::find_if(order.begin(), order.end(), [&](int i) { return list[size_t(i)].name == "netkit.dll"; });
    ASSERT_NE(netkit, order.end());
    // Everything from netkit.dll to the end of the fetching order fails, and sorting the indices
    // returns them to the list's order. If the order is 1, 2, 0, 3 and netkit.dll is number 2,
    // then 2, 0, 3 fail and are listed as 0, 2, 3.
    std::vector<int> failed(netkit, order.end());
    std::sort(failed.begin(), failed.end());
    const QString reason = QString(GetParam().reason).replace("%1", server->host());
    QStringList expected{"> to " + target + sep};
    // netkit.dll has a reason of its own, the surplus bytes, whose text is compared only by its
    // beginning. The empty string marks that place for the loop below; the others all give the
    // failed connection as their reason.
    for (const int index : failed) {
        expected << "> /" + list[size_t(index)].name;
        expected << (list[size_t(index)].name == "netkit.dll" ? QString()
                                                              : ">   \"Connecting again failed: " + reason + "\"");
    }
    QStringList lines = logLines();
    ASSERT_EQ(lines.size(), expected.size()) << lines.join(" | ").toStdString();
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (expected[i].isEmpty())
            EXPECT_TRUE(lines[i].startsWith(">   \"Server sent more than")) << lines[i].toStdString();
        else
            EXPECT_EQ(lines[i], expected[i]);
    }
    // The pattern is anchored so that only USER commands are counted, and not other entries that
    // contain the word. The login that worked is included in the number.
    EXPECT_EQ(server->commands().filter(QRegularExpression("^USER ")).size(), GetParam().logins)
        << "a few tries to connect again (a refusal may be the server still counting the connection just "
           "closed), not more per file";
    EXPECT_EQ(shown("plain"), QStringList{"Installation interrupted !"});
    EXPECT_TRUE(shown("error").isEmpty()) << shown("error").join(" | ").toStdString();
    // The largest file goes first and is complete before netkit.dll costs the connection. This
    // needs netkit.dll not to be the largest file itself.
    const QString first = list[size_t(order.front())].name;
    EXPECT_EQ(readFile(target + sep + first), productFile(first)) << "what came before stays";
    EXPECT_TRUE(QFile::exists(shortcut())) << "the shortcut step still runs";
}

// The number of logins follows from where each server gives up. In the first case one login works,
// three connections are refused and five tries follow: 1 + 3 + 5 = 9. In the second case the
// server closes later connections before its greeting, so no further USER is sent and the one
// login remains.
INSTANTIATE_TEST_SUITE_P(
    Servers, FailedReconnect,
    // The three connections beyond the first are refused the same way, and
    // cost nothing: the first does all the work.
    ::testing::Values(ReconnectCase{"LoginRefused",
                                    {"--pad", "netkit.dll", "--logins", "1"},
                                    "530 Login incorrect: only 1 logins allowed.",
                                    1 + 3 + 5},
                      ReconnectCase{"ClosedBeforeTheGreeting",
                                    {"--pad", "netkit.dll", "--close-after", "1"},
                                    "Connection to %1 lost while logging in: the server closed the connection",
                                    1}),
    vyk::test::RowName());

TEST_F(InstallationRun, ChecksumMismatchFailsThatFile)
{
    serve();
    QByteArray ini = readFile(session.path("vykInst.ini"));
    // The digest is found by its value and replaced by 64 other hex digits. The line keeps its
    // form, so the settings are read as usual and the run fails at the comparison.
    const QByteArray right = QCryptographicHash::hash(productFile("tlscore.dll"), QCryptographicHash::Sha256).toHex();
    writeSettings(ini.replace(right, QByteArray(64, '0')));
    QDir().mkpath(target);
    writeFile(target + sep + "tlscore.dll", "old library");
    open(target);
    run();
    const QStringList lines = logLines();
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[1], "> /tlscore.dll");
    EXPECT_TRUE(lines[2].startsWith(">   \"Checksum mismatch")) << lines[2].toStdString();
    // The fetched bytes did not match, so they must not take the old file's place. The check
    // therefore has to come before the replacement.
    EXPECT_EQ(readFile(target + sep + "tlscore.dll"), "old library");
    EXPECT_EQ(shown("plain"), QStringList{"Installation interrupted !"});
}

TEST_F(InstallationRun, WindowShowsProgressTakesNoInputAndClosingCancels)
{
    serve({"--slow", "200000"});
    server->addFile("sample.jpg", QByteArray(4 * 1024 * 1024, 'j'));  // takes about 20 s at this pace
    QDir().mkpath(target);
    writeFile(target + sep + "sample.jpg", "old picture");
    open(target);
    // run() cannot be used here, as it waits for the end. The test needs the window in the middle
    // of a transfer and brings about the end itself.
    QSignalSpy ended(form.get(), &vyk::TinstallForm::runEnded);
    QTest::mouseClick(form->startBtn, Qt::LeftButton);
    ASSERT_TRUE(form->transferring());
    // The whole run's bytes (4 MB of the picture, the two programs, the small
    // files), with the time left once there is a rate.
    const QRegularExpression fetchingSample("^10 / 17  sample\\.jpg  \\d+ of \\d+ MB(  about \\d+ (s|min) left)?$");
    // Up to 10 seconds, against some 20 for the picture, so the transfer is still going on when
    // the checks below are made.
    for (int i = 0; i < 200 && !fetchingSample.match(form->progressLbl->text()).hasMatch(); ++i)
        QTest::qWait(50);
    EXPECT_TRUE(fetchingSample.match(form->progressLbl->text()).hasMatch()) << form->progressLbl->text().toStdString();
    EXPECT_TRUE(form->progressLbl->isVisible());
    // The bar counts in thousandths of the run, not in bytes. The two checks after it make sure
    // that it stands strictly between start and end.
    EXPECT_EQ(form->progressBar->maximum(), 1000) << "the bar covers the whole run";
    EXPECT_GT(form->progressBar->value(), 0);
    EXPECT_LT(form->progressBar->value(), 1000);
    EXPECT_TRUE(form->ActivityIndicator1->animating());

    QTest::mouseClick(form->desktopCb, Qt::LeftButton);
    // The box was ticked before the click and must still be ticked: the click has to have no
    // effect during the run.
    EXPECT_TRUE(form->desktopCb->isChecked()) << "no input while fetching";

    // Closing asks first: No goes on with the run, OK cancels it.
    DialogSeam::queueAnswer(7);
    form->close();
    EXPECT_TRUE(form->transferring());
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(shown("question"), QStringList{"Cancel the installation?|Files already in place stay, none is "
                                             "replaced half-fetched;|the next installation goes on where this "
                                             "one stops."});
    DialogSeam::queueAnswer(1);
    form->close();
    // The count includes the first question, which was answered with No. Asking anew each time is
    // part of what is tested.
    EXPECT_EQ(shown("question").size(), 2);
    EXPECT_FALSE(form->transferring());
    EXPECT_FALSE(form->isVisible());
    // The end is announced once, although the window was closed twice. A second signal would make
    // a listener handle the same run again.
    EXPECT_EQ(ended.size(), 1);
    EXPECT_EQ(readFile(target + "/sample.jpg"), "old picture");
    // The picture's partly fetched bytes may stay for the next run. The content given here is the
    // one the server offered, so that a proper beginning of it is not taken for a leftover.
    EXPECT_EQ(vyk::test::unexpectedStaging(target, {{"sample.jpg", QByteArray(4 * 1024 * 1024, 'j')}}), QStringList())
        << "only starts to go on from";
    EXPECT_FALSE(QFile::exists(target + "/sample.jpg.part")) << "nothing half-written";
    EXPECT_TRUE(shown("plain").isEmpty());
}

TEST_F(InstallationRun, AFullServerIsWaitedForInSightAndClosingTheWindowEndsTheWait)
{
    // The server turns the connections away as busy for far longer than this test takes, so the
    // wait can end only by closing the window.
    serve({"--busy-for", "600"});
    QDir().mkpath(target);
    open(target);
    QSignalSpy ended(form.get(), &vyk::TinstallForm::runEnded);
    QTest::mouseClick(form->startBtn, Qt::LeftButton);
    ASSERT_TRUE(form->transferring());
    const QRegularExpression busy("^The server is busy: trying again in \\d+ s$");
    for (int i = 0; i < 200 && !busy.match(form->progressLbl->text()).hasMatch(); ++i)
        QTest::qWait(50);
    EXPECT_TRUE(busy.match(form->progressLbl->text()).hasMatch()) << form->progressLbl->text().toStdString();
    EXPECT_TRUE(form->ActivityIndicator1->animating()) << "the wait is no standstill";
    // With minimum and maximum both 0 a QProgressBar shows a moving busy display, as there is no
    // share of the work to show yet.
    EXPECT_EQ(form->progressBar->maximum(), 0) << "the bar keeps moving";

    DialogSeam::queueAnswer(1);  // the question before closing: cancel
    form->close();
    EXPECT_FALSE(form->transferring());
    EXPECT_EQ(ended.size(), 1);
    EXPECT_TRUE(shown("plain").isEmpty());
    EXPECT_TRUE(shown("error").isEmpty()) << "closing is no failure";
    EXPECT_TRUE(runLog().contains("The server is busy (421 There are too many connected users, please try later.): "
                                  "trying again in "))
        << runLog().toStdString();
    // The number is taken after closing and compared again after 1.5 seconds. A timer or a thread
    // that outlived the window would show up as a further attempt.
    const qsizetype refused = server->commands().filter("BUSY").size();
    QTest::qWait(1500);
    EXPECT_EQ(server->commands().filter("BUSY").size(), refused) << "nobody asks again once the window is closed";
}

// Another installation into the same folder runs on this computer (here:
// this process holds its lock): the window says so and touches nothing.
TEST_F(InstallationRun, AFolderThatAnotherRunInstallsIntoIsLeftAlone)
{
    serve();
    QDir().mkpath(target);
    // The sessions file has content here. In a run that went ahead this would lead to a question,
    // so the absence of one shows that the run stopped before reaching it.
    writeFile(target + sep + "vyk1ul.txt", "pc-office\n");
    // The lock must be kept for the whole test, so it is a named object; a temporary would release
    // it at the end of the line. It has to keep out a second run even within the same process.
    const vyk::RunLock other(target);
    ASSERT_TRUE(other.held());
    open(target);
    // No answer is queued, because no question is expected.
    run({});
    EXPECT_EQ(shown("plain"), QStringList{vyk::folderBusyText(2, target + sep)});
    EXPECT_TRUE(shown("question").isEmpty()) << "no sessions question: nothing is touched";
    EXPECT_EQ(readFile(target + sep + "vyk1ul.txt"), "pc-office\n");
    EXPECT_TRUE(server->commands().isEmpty());
    EXPECT_TRUE(runLog().contains("End: Another installation into")) << runLog().toStdString();
}

TEST_F(InstallationRun, ClosingTheWindowAsTheRunEndsStartsNothingOfIt)
{
    // The run has ended and its end is queued for the window, which the
    // user closes before it is delivered: no question, no start, no shortcut.
    serve();
    QDir().mkpath(target);
    open(target);
    // Queued for whichever question comes first. If the run's end reached the window before the
    // closing did, this OK would go to the editor's question and the setup would start, which the
    // checks below would notice.
    DialogSeam::queueAnswer(1);
    QTest::mouseClick(form->startBtn, Qt::LeftButton);
    ASSERT_TRUE(form->transferring());
    // Every connection said goodbye: the end follows at once, queued.
    for (int i = 0; i < 600; ++i) {
        // Waits up to 30 seconds, by the server's record alone, until all 17 files were asked for
        // and there are as many QUIT as USER commands, so that each connection that logged in has
        // taken its leave.
        const QStringList commands = server->commands();
        if (commands.filter("RETR").size() == 17 &&
            commands.filter("QUIT").size() == commands.filter(QRegularExpression("^USER ")).size())
            break;
        QThread::msleep(50);  // no events: what the worker sends stays queued
    }
    // The server sees the last QUIT slightly before the worker has finished. This pause lets the
    // worker put its end into the window's event queue, still without delivering it.
    QThread::msleep(500);
    // The window still believes the run to be under way, so it asks before it closes, and the
    // queued OK answers that.
    form->close();
    // Only now do events run again, and the queued end is delivered to a window that is already
    // closed. It must be ignored there.
    QTest::qWait(500);

    // The answer queued for the editor went to the question before closing.
    EXPECT_EQ(shown("question"), QStringList{"Cancel the installation?|Files already in place stay, none is "
                                             "replaced half-fetched;|the next installation goes on where this "
                                             "one stops."});
    // The question before closing is the only box of any kind, so the late end of the run showed
    // nothing.
    EXPECT_EQ(DialogSeam::shown().size(), 1);
    EXPECT_FALSE(QFile::exists(vykMark()));
    EXPECT_FALSE(QFile::exists(editorMark()));
    EXPECT_FALSE(QFile::exists(shortcut()));
    EXPECT_EQ(readFile(target + sep + "vyk.exe"), productFile("vyk.exe")) << "what arrived stays";
}

#include "run_test.moc"
