// Installations from a signed release, as a distributor publishes it and a
// user installs it: releases written by vykPublish and signed by the real
// minisign program, served by the fixture FTP server, installed by the real
// vykInst program (and once by the window) with the same settings from one
// release to the next.
#include "app/installer.h"
#include "net/release.h"
#include "net/transfer_worker.h"
#include "core/language.h"
#include "ui/messages.h"

#include "ftp_server.h"
#include "gui_helpers.h"
#include "minisign_keys.h"
#include "product.h"
#include "row_name.h"

#include <QDateTime>
#include <QCryptographicHash>
#include <QDir>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

using vyk::test::FtpServer;
using vyk::test::MinisignKeys;
using vyk::test::productFile;
using vyk::test::readFile;
using vyk::test::writeFile;

namespace {

using vyk::test::Ran;

QString inDays(int days)
{
    return QDateTime::currentDateTimeUtc().addDays(days).toString("yyyy-MM-ddT00:00:00Z");
}

class SignedRelease : public ::testing::Test {
public:
    void SetUp() override
    {
        ASSERT_TRUE(server.start()) << server.error().toStdString();
        for (const auto& item : vyk::Manifest::product().entries())
            server.addFile(item.name, productFile(item.name));
        QDir().mkpath(target);
        writeSettings();
    }

    void writeSettings(const QString& releaseSection = {})
    {
        writeFile(session.path("vykInst.ini"),
                  ("[server]\nhost=" + server.host() + "\npassword=" + server.password() + "\n[release]\n" +
                   (releaseSection.isEmpty() ? "key=" + keys.publicKey() + "\n" : releaseSection))
                      .toUtf8());
    }

    // The distributor's release of what the server holds: written by
    // vykPublish, then signed (after `edit`, where given) with `by`.
    void publish(const QString& version, MinisignKeys& by, const std::function<void(QByteArray&)>& edit = {})
    {
        QProcess publish;
        publish.start(QStringLiteral(VYK_PUBLISH),
                      {"--write-release", server.root(), "--release-version", version, "--expires", inDays(60)});
        ASSERT_TRUE(publish.waitForFinished(30000));
        ASSERT_EQ(publish.exitCode(), 0) << publish.readAllStandardError().toStdString();
        const QString file = server.root() + "/vyk-release.ini";
        if (edit) {
            QByteArray text = readFile(file);
            edit(text);
            writeFile(file, text);
        }
        ASSERT_TRUE(by.sign(file, "vyk " + version)) << by.error().toStdString();
    }

    Ran vykInst(const QStringList& more = {})
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("VYKINST_CONFIG", session.path("vykInst.ini"));
        return vyk::test::runVykInst(QStringList{"--folder", target, "--no-shortcut"} + more, environment);
    }

    // The files fetched since `from` (an index into the server's commands),
    // by their names (a content address stands for the file it names).
    QStringList fetchedSince(qsizetype from) const
    {
        QHash<QString, QString> byContent;
        const QStringList lines = QString::fromUtf8(readFile(server.root() + "/vyk-release.ini")).split('\n');
        for (const QString& line : lines)
            if (line.contains('='))
                byContent.insert(line.section('=', 1).trimmed(), line.section('=', 0, 0));
        QStringList names;
        for (const QString& command : server.commands().mid(from))
            if (command.startsWith("RETR ")) {
                const QString last = command.mid(5).section('/', -1);
                names << byContent.value(last, last);
            }
        return names;
    }

    // Where the published release serves `name` by its content.
    QString contentCopy(const QString& name) const
    {
        return server.root() + "/" +
               vyk::contentPath(
                   QCryptographicHash::hash(readFile(server.root() + "/" + name), QCryptographicHash::Sha256).toHex());
    }

    vyk::test::IsolatedSession session;
    FtpServer server;
    MinisignKeys keys;
    QString target = session.path("Cloud") + "/";
};

TEST_F(SignedRelease, OneDownloadInstallsReleaseOneAndThenReleaseTwo)
{
    publish("2027.9", keys);
    const Ran first = vykInst();
    ASSERT_EQ(first.status, 0) << (first.out + first.err).toStdString();
    EXPECT_TRUE(first.out.contains("Release 2027.9, signed by key ")) << first.out.toStdString();
    EXPECT_FALSE(server.commands().join(' ').contains("MLSD")) << "the sizes come from the release";
    EXPECT_EQ(readFile(target + "vyk-release.ini"), readFile(server.root() + "/vyk-release.ini"))
        << "the release goes into the folder with its files";
    EXPECT_EQ(readFile(target + "vyk-release.ini.minisig"), readFile(server.root() + "/vyk-release.ini.minisig"));

    // A month later two files change, and release 2027.10 is signed.
    server.addFile("sample.jpg", "the new sample");
    server.addFile("tlscore.dll", productFile("tlscore.dll") + "patched");
    publish("2027.10", keys);
    const qsizetype before = server.commands().size();
    const Ran second = vykInst({"--start"});
    ASSERT_EQ(second.status, 0) << (second.out + second.err).toStdString();
    QStringList fetched = fetchedSince(before);
    fetched.removeAll("vyk-release.ini");
    fetched.removeAll("vyk-release.ini.minisig");
    fetched.sort();
    EXPECT_EQ(fetched, (QStringList{"sample.jpg", "tlscore.dll"})) << "the rest is up to date";
    EXPECT_EQ(readFile(target + "sample.jpg"), "the new sample");
    EXPECT_TRUE(readFile(target + "vyk-release.ini").contains("version=2027.10"));
    EXPECT_TRUE(vyk::test::waitForFile(target + "vyk-started.txt")) << "verified by the release, so started";
}

// A release that is not the distributor's current one changes nothing in
// the folder and fetches no file of the list.
struct RefusalRow {
    const char* name;
    // What the distributor (or somebody on the way) does to the release.
    std::function<void(SignedRelease&, MinisignKeys& other)> serve;
    const char* said;
    const char* advice;  // what the user is told to do
};

class RefusedRelease : public SignedRelease, public ::testing::WithParamInterface<RefusalRow> {};

TEST_P(RefusedRelease, ChangesNothingAndSaysWhy)
{
    MinisignKeys other;
    GetParam().serve(*this, other);
    if (!QFile::exists(target + "vyk.exe"))
        writeFile(target + "vyk.exe", "the installed program");
    // Whatever the folder held before the refused run.
    const QStringList before = QDir(target).entryList(QDir::Files | QDir::Hidden);
    const QByteArray programBefore = readFile(target + "vyk.exe");
    const QByteArray releaseBefore = readFile(target + "vyk-release.ini");
    const qsizetype commands = server.commands().size();
    const Ran ran = vykInst({"--start"});
    EXPECT_EQ(ran.status, 8) << (ran.out + ran.err).toStdString();
    EXPECT_TRUE(ran.err.contains(QString::fromUtf8(GetParam().said))) << ran.err.toStdString();
    EXPECT_TRUE(ran.err.contains(QString::fromUtf8(GetParam().advice))) << ran.err.toStdString();
    EXPECT_TRUE(ran.err.contains("vyk.exe not started: nothing was installed")) << ran.err.toStdString();
    QStringList fetched = fetchedSince(commands);
    fetched.removeAll("vyk-release.ini");
    fetched.removeAll("vyk-release.ini.minisig");
    EXPECT_TRUE(fetched.isEmpty()) << fetched.join(' ').toStdString();
    EXPECT_EQ(QDir(target).entryList(QDir::Files | QDir::Hidden), before);
    EXPECT_EQ(readFile(target + "vyk.exe"), programBefore);
    EXPECT_EQ(readFile(target + "vyk-release.ini"), releaseBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Releases, RefusedRelease,
    ::testing::Values(
        RefusalRow{"SignedByAnotherKey", [](SignedRelease& s, MinisignKeys& other) { s.publish("1", other); },
                   "The server's release is not the distributor's: vyk-release.ini.minisig: it is signed by key ",
                   "the release was changed after it was signed, or signed by another key"},
        RefusalRow{"SignedByTheRightKeyInTheLegacyFormat",
                   [](SignedRelease& s, MinisignKeys&) {
                       s.publish("1", s.keys);
                       ASSERT_TRUE(s.keys.sign(s.server.root() + "/vyk-release.ini", "vyk 1", /*legacy=*/true));
                   },
                   "The server's release is signed by the distributor's key in minisign's legacy format",
                   "Tell the distributor to sign the release again with a current minisign"},
        RefusalRow{"AByteChangedAfterSigning",
                   [](SignedRelease& s, MinisignKeys&) {
                       s.publish("1", s.keys);
                       QByteArray text = readFile(s.server.root() + "/vyk-release.ini");
                       text.replace("version=1", "version=2");
                       s.server.addFile("vyk-release.ini", text);
                   },
                   "does not match its content", "tell the distributor"},
        RefusalRow{"Expired",
                   [](SignedRelease& s, MinisignKeys&) {
                       s.publish("1", s.keys, [](QByteArray& text) {
                           const qsizetype at = text.indexOf("expires=") + 8;
                           text.replace(at, 20, inDays(-1).toUtf8());
                       });
                   },
                   "The server's release 1 expired on ", "Ask the distributor to sign the release again"},
        RefusalRow{"OlderThanTheInstalledOne",
                   [](SignedRelease& s, MinisignKeys&) {
                       s.publish("2", s.keys);
                       ASSERT_EQ(s.vykInst().status, 0);
                       s.publish("1", s.keys);
                   },
                   "The server's release 1 is older than release 2 installed in the folder",
                   "when the server serves the newest release"},
        RefusalRow{"NotOnTheServer", [](SignedRelease&, MinisignKeys&) {}, "The server offers no signed release: 550 ",
                   "Try again later"}),
    vyk::test::RowName{});

// The server serves a file that is not the release's: that file fails, as
// a digest that does not match does, and the release stays out of the folder.
TEST_F(SignedRelease, AFileThatIsNotTheReleasesFailsAndTheRestArrives)
{
    publish("1", keys);
    writeFile(contentCopy("calls.txt"), "not the released calls");
    const Ran ran = vykInst();
    EXPECT_EQ(ran.status, 1) << (ran.out + ran.err).toStdString();
    EXPECT_TRUE(ran.out.contains("calls.txt: failed: ")) << ran.out.toStdString();
    EXPECT_EQ(readFile(target + "vyk.exe"), productFile("vyk.exe"));
    EXPECT_FALSE(QFile::exists(target + "calls.txt"));
    EXPECT_FALSE(QFile::exists(target + "vyk-release.ini")) << "not every file is the release's";
}

// A run that took release 2027.11 and broke off with some of its files in
// place leaves that release recorded: the signed 2027.10, served again by a
// stale mirror or an attacker, is refused and puts no older file back.
TEST_F(SignedRelease, ABrokenRunLeavesNoDoorOpenToAnOlderRelease)
{
    publish("2027.10", keys);
    ASSERT_EQ(vykInst().status, 0);
    const QString oldRelease = readFile(server.root() + "/vyk-release.ini");
    const QString oldSignature = readFile(server.root() + "/vyk-release.ini.minisig");

    server.addFile("sample.jpg", "the new sample");
    server.addFile("tlscore.dll", productFile("tlscore.dll") + "patched");
    server.addFile("pagestyle.txt", "the new page style");
    publish("2027.11", keys);
    writeFile(contentCopy("pagestyle.txt"), "not the released page style");
    const Ran broken = vykInst();
    ASSERT_EQ(broken.status, 1) << (broken.out + broken.err).toStdString();
    ASSERT_EQ(readFile(target + "sample.jpg"), "the new sample");
    EXPECT_TRUE(readFile(target + "vyk-release.ini").contains("version=2027.10")) << "not every file is 2027.11's";

    server.addFile("sample.jpg", productFile("sample.jpg"));
    server.addFile("tlscore.dll", productFile("tlscore.dll"));
    server.addFile("pagestyle.txt", productFile("pagestyle.txt"));
    writeFile(server.root() + "/vyk-release.ini", oldRelease.toUtf8());
    writeFile(server.root() + "/vyk-release.ini.minisig", oldSignature.toUtf8());
    const Ran rollback = vykInst();
    EXPECT_NE(rollback.status, 0) << (rollback.out + rollback.err).toStdString();
    EXPECT_TRUE((rollback.out + rollback.err).contains("is older than release 2027.11"))
        << (rollback.out + rollback.err).toStdString();
    EXPECT_EQ(readFile(target + "sample.jpg"), "the new sample") << "no older file put back";
}

// Each file is asked for by its content: a cache (or a mirror in mid-sync)
// that still serves the old files under their names, with the new release,
// cannot hand them out, and the new release arrives whole. A server of the
// older layout, without the content addresses, is asked by name.
TEST_F(SignedRelease, FilesComeByTheirContentWhateverIsServedUnderTheirNames)
{
    publish("1", keys);
    ASSERT_EQ(vykInst().status, 0);
    server.addFile("sample.jpg", "the sample of release 2");
    publish("2", keys);
    server.addFile("sample.jpg", productFile("sample.jpg"));  // a stale cache's copy
    const Ran stale = vykInst();
    ASSERT_EQ(stale.status, 0) << (stale.out + stale.err).toStdString();
    EXPECT_EQ(readFile(target + "sample.jpg"), "the sample of release 2");

    QDir(server.root() + "/by-hash").removeRecursively();  // a server of the older layout
    server.addFile("pagestyle.txt", "the page style of release 3");
    publish("3", keys);
    QDir(server.root() + "/by-hash").removeRecursively();
    const Ran older = vykInst();
    ASSERT_EQ(older.status, 0) << (older.out + older.err).toStdString();
    EXPECT_EQ(readFile(target + "pagestyle.txt"), "the page style of release 3");
    EXPECT_TRUE(readFile(target + "vyk-release.ini").contains("version=3"));
}

// vykPublish --upload puts a signed release where the server serves it, its
// content first and its pair last; --keep removes what only older releases used.
TEST_F(SignedRelease, TheDistributorUploadsAReleaseAndKeepsOnlyWhatTheLastOnesUse)
{
    const auto prepare = [&](QTemporaryDir& folder, const QString& version, const QByteArray& sample) {
        for (const auto& item : vyk::Manifest::product().entries())
            writeFile(folder.filePath(item.name), item.name == "sample.jpg" ? sample : productFile(item.name));
        QProcess write;
        write.start(QStringLiteral(VYK_PUBLISH),
                    {"--write-release", folder.path(), "--release-version", version, "--expires", inDays(30)});
        write.waitForFinished(30000);
        return write.exitCode() == 0 && keys.sign(folder.filePath("vyk-release.ini"), "vyk " + version);
    };
    const auto upload = [&](const QTemporaryDir& folder, const QStringList& more = {}) {
        QProcess publisher;
        publisher.start(QStringLiteral(VYK_PUBLISH), QStringList{"--config", session.path("vykInst.ini"), "--upload",
                                                                 folder.path(), "--to", server.root()} +
                                                         more);
        publisher.waitForFinished(30000);
        return std::pair{publisher.exitCode(),
                         QString::fromUtf8(publisher.readAllStandardOutput() + publisher.readAllStandardError())};
    };
    QTemporaryDir first;
    ASSERT_TRUE(prepare(first, "1", "the first sample"));
    const auto [status, said] = upload(first);
    ASSERT_EQ(status, 0) << said.toStdString();
    EXPECT_TRUE(said.contains("Release 1 in place in ")) << said.toStdString();
    ASSERT_EQ(vykInst().status, 0);
    EXPECT_EQ(readFile(target + "sample.jpg"), "the first sample");

    const auto [again, refused] = upload(first);
    EXPECT_EQ(again, 2) << refused.toStdString();
    EXPECT_TRUE(refused.contains("is what")) << refused.toStdString();

    QTemporaryDir second;
    ASSERT_TRUE(prepare(second, "2", "the second sample"));
    const auto [next, nextSaid] = upload(second, {"--keep", "1"});
    ASSERT_EQ(next, 0) << nextSaid.toStdString();
    ASSERT_EQ(vykInst().status, 0);
    EXPECT_EQ(readFile(target + "sample.jpg"), "the second sample");
    const QString old =
        server.root() + "/" +
        vyk::contentPath(QCryptographicHash::hash("the first sample", QCryptographicHash::Sha256).toHex());
    EXPECT_FALSE(QFile::exists(old)) << "only release 1 used it";
    EXPECT_TRUE(QFile::exists(contentCopy("vyk.exe"))) << "release 2 uses it too";
    EXPECT_FALSE(QFile::exists(server.root() + "/releases/1.ini"));

    QTemporaryDir unsigned_;
    ASSERT_TRUE(prepare(unsigned_, "3", "a third"));
    QFile::remove(unsigned_.filePath("vyk-release.ini.minisig"));
    const auto [refusedStatus, refusedSaid] = upload(unsigned_);
    EXPECT_EQ(refusedStatus, 2);
    EXPECT_TRUE(refusedSaid.contains("holds no signed release")) << refusedSaid.toStdString();
}

// A run that reads the release pair in the middle of a publish (the new
// release, the old signature) reads both again before it refuses.
TEST_F(SignedRelease, APairReadBetweenItsTwoUploadsIsReadAgain)
{
    publish("1", keys);
    const QByteArray oldSignature = readFile(server.root() + "/vyk-release.ini.minisig");
    publish("2", keys);
    const QByteArray newSignature = readFile(server.root() + "/vyk-release.ini.minisig");
    server.addFile("vyk-release.ini.minisig", oldSignature);  // the upload is half done

    QProcess run;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("VYKINST_CONFIG", session.path("vykInst.ini"));
    run.setProcessEnvironment(environment);
    run.start(QStringLiteral(VYKINST_PROGRAM), {"--folder", target, "--no-shortcut"});
    ASSERT_TRUE(run.waitForStarted());
    for (int i = 0; i < 400 && !server.commands().join('\n').contains("RETR /vyk-release.ini.minisig"); ++i)
        QTest::qWait(10);
    server.addFile("vyk-release.ini.minisig", newSignature);  // and now it is complete
    ASSERT_TRUE(run.waitForFinished(60000));
    const QString out = QString::fromUtf8(run.readAllStandardOutput() + run.readAllStandardError());
    EXPECT_EQ(run.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains("Release 2, signed by key ")) << out.toStdString();
    EXPECT_TRUE(readFile(target + "vyk-release.ini").contains("version=2"));
}

// The distributor's command says what it did on the standard output, and
// what it cannot vouch for (plain FTP, mirrors it did not reach) as warnings.
TEST_F(SignedRelease, TheDistributorsCommandSaysSuccessOnStdoutAndWarnsOfWhatItDidNotCheck)
{
    QProcess write;
    write.start(QStringLiteral(VYK_PUBLISH),
                {"--write-release", server.root(), "--release-version", "3", "--expires", inDays(30)});
    ASSERT_TRUE(write.waitForFinished(30000));
    EXPECT_EQ(write.exitCode(), 0);
    EXPECT_TRUE(QString::fromUtf8(write.readAllStandardOutput()).startsWith("Wrote "));
    EXPECT_EQ(write.readAllStandardError(), QByteArray());

    writeFile(session.path("check.ini"), ("[server]\nhost=" + server.host() +
                                          "\npassword=x\n[mirrors]\n"
                                          "1=https://cdn.example/vyk/\n[release]\nkey=" +
                                          keys.publicKey() + "\n")
                                             .toUtf8());
    QProcess check;
    check.start(QStringLiteral(VYK_PUBLISH), {"--check-settings", session.path("check.ini")});
    ASSERT_TRUE(check.waitForFinished(30000));
    EXPECT_EQ(check.exitCode(), 0);
    EXPECT_TRUE(QString::fromUtf8(check.readAllStandardOutput()).contains("is ready for users"));
    const QString warned = QString::fromUtf8(check.readAllStandardError());
    EXPECT_TRUE(warned.contains("warning: tls=off")) << warned.toStdString();
    EXPECT_TRUE(warned.contains("warning: the mirror is not checked")) << warned.toStdString();
}

// The distributor moves to the next key: downloads that know it as next_key
// take releases that it signs.
TEST_F(SignedRelease, AReleaseSignedByTheNextKeyIsTaken)
{
    MinisignKeys next;
    writeSettings("key=" + keys.publicKey() + "\nnext_key=" + next.publicKey() + "\n");
    publish("3", next);
    const Ran ran = vykInst();
    EXPECT_EQ(ran.status, 0) << (ran.out + ran.err).toStdString();
    EXPECT_TRUE(ran.out.contains("Release 3, signed by key ")) << ran.out.toStdString();
}

// vykPublish checks what the server serves against the signed release.
TEST_F(SignedRelease, TheDistributorsCheckListsWhatDiffersFromTheRelease)
{
    publish("1", keys);
    const auto check = [&] {
        QProcess publish;
        publish.start(QStringLiteral(VYK_PUBLISH), {"--config", session.path("vykInst.ini")});
        EXPECT_TRUE(publish.waitForFinished(60000));
        return std::pair{publish.exitCode(), QString::fromUtf8(publish.readAllStandardError())};
    };
    const auto [good, said] = check();
    EXPECT_EQ(good, 0) << said.toStdString();
    EXPECT_TRUE(said.contains("All 17 files on the server are release 1.")) << said.toStdString();
    server.addFile("netkit.dll", "changed");
    const auto [bad, listed] = check();
    EXPECT_EQ(bad, 1) << listed.toStdString();
    EXPECT_TRUE(listed.contains("netkit.dll: the server's file differs from release 1")) << listed.toStdString();
}

// In the window, the refusal is said in the window's language, then the
// installation is interrupted.
TEST_F(SignedRelease, TheWindowSaysWhyInItsLanguage)
{
    publish("2", keys);
    ASSERT_EQ(vykInst().status, 0);
    publish("1", keys);
    qputenv("VYKINST_CONFIG", session.path("vykInst.ini").toUtf8());
    auto form = vyk::test::showInstaller();
    vyk::applyLanguage(form.get(), 0);
    form->dirEd->setText(target);
    QSignalSpy ended(form.get(), &vyk::TinstallForm::runEnded);
    QTest::mouseClick(form->startBtn, Qt::LeftButton);
    if (ended.isEmpty()) {
        ASSERT_TRUE(ended.wait(60000));
    }
    qunsetenv("VYKINST_CONFIG");
    QStringList errors;
    QStringList plain;
    for (const auto& box : vyk::DialogSeam::shown())
        (box.kind == "error" ? errors : plain) << box.text;
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].startsWith("Die Version 1 auf dem Server ist älter als die in diesem Ordner installierte "
                                     "Version 2."))
        << errors[0].toStdString();
    EXPECT_TRUE(plain.contains(vyk::abortText)) << plain.join(" | ").toStdString();
}

}  // namespace
