// Installations from more than one source, by the real vykInst program: the
// fixture FTP server as the server, nginx from Debian (HTTPS, HTTP/2, a test
// certificate, its defaults otherwise) and another fixture FTP server as
// mirrors, every file pinned or named by a release that the real minisign
// signed.
#include "core/manifest.h"
#include "net/release.h"

#include "certificates.h"
#include "ftp_server.h"
#include "gui_helpers.h"
#include "minisign_keys.h"
#include "nginx.h"
#include "product.h"

#include <QDateTime>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>

#include <gtest/gtest.h>

using vyk::test::FtpServer;
using vyk::test::Nginx;
using vyk::test::productFile;
using vyk::test::Ran;
using vyk::test::readFile;
using vyk::test::writeFile;

namespace {

// A port on which nothing listens: a server that is down.
int closedPort()
{
    // Without a port given, the system picks a free one. The number is read while the probe
    // listens; its destructor then closes the port, so a later connection finds nobody there.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

// Each test writes settings that name the server and its mirrors, runs vykInst as a separate
// process, and judges it by three things: its output and status, the files in the target folder,
// and what the servers saw.
class Mirrors : public ::testing::Test {
public:
    void SetUp() override
    {
        // A skip in SetUp also keeps the test body from running, so the tests can count on nginx
        // being there.
        if (!Nginx::available())
            GTEST_SKIP() << "needs nginx (scripts/test installs it)";
        // The names must cover the host that the mirror's URL uses, or TLS would refuse the
        // certificate even with its authority trusted.
        ASSERT_TRUE(certificates.make("IP:127.0.0.1,DNS:localhost")) << certificates.error.toStdString();
        // The product lies one folder below nginx's root, so the mirror's URL has a path that the
        // program must keep in front of the file names.
        ASSERT_TRUE(QDir().mkpath(served.path() + "/vyk"));
        for (const auto& item : vyk::Manifest::product().entries())
            writeFile(served.path() + "/vyk/" + item.name, productFile(item.name));
        nginx = std::make_unique<Nginx>(served.path(), certificates.certificate(), certificates.key());
        ASSERT_TRUE(nginx->start()) << nginx->error().toStdString();
        QDir().mkpath(target);
    }

    // Every file of the sample product on `server`, but `without`.
    static void serveProduct(const FtpServer& server, const QStringList& without = {})
    {
        for (const auto& item : vyk::Manifest::product().entries())
            if (!without.contains(item.name))
                server.addFile(item.name, productFile(item.name));
    }

    // The closing slash matters: the tests look for exactly this text in the program's output.
    QString httpsMirror() const { return "https://" + nginx->host() + "/vyk/"; }

    // `host` for the server, then `mirrors` in turn; every file pinned
    // (or `more` says how the files are trusted).
    void writeSettings(const QString& host, const QStringList& mirrors,
                       const QByteArray& more = vyk::test::pinnedDigests(), const QString& proxy = {})
    {
        QByteArray text = "[server]\nhost=" + host.toUtf8() +
                          "\npassword=s3cret-Pa55word\ncafile=" + certificates.ca().toUtf8() + "\n";
        // The proxy has to be written before [mirrors], since a key in an ini file belongs to the
        // section above it.
        if (!proxy.isEmpty())
            text += "proxy=" + proxy.toUtf8() + "\n";
        // The number is the mirror's place in the order, counted from 1: two mirrors give the keys
        // 1, 1.cafile, 2 and 2.cafile.
        text += "[mirrors]\n";
        // Each mirror trusts the test authority by its own cafile.
        for (int i = 0; i < mirrors.size(); ++i)
            text += QByteArray::number(i + 1) + "=" + mirrors[i].toUtf8() + "\n" + QByteArray::number(i + 1) +
                    ".cafile=" + certificates.ca().toUtf8() + "\n";
        // The part on trust goes last because it can open a section of its own, as [release] does
        // in the test of the older release.
        writeFile(session.path("vykInst.ini"), text + more);
    }

    Ran vykInst()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("VYKINST_CONFIG", session.path("vykInst.ini"));
        // The busy wait lets a run sit out a server that is full for a short while, which the test
        // with every source full depends on.
        return vyk::test::runVykInst({"--folder", target, "--no-shortcut", "--busy-wait", "60"}, environment);
    }

    // The files nginx served.
    QStringList servedByMirror() const
    {
        // A request reads like "GET /vyk/sample.jpg HTTP/2.0 200": the second field is the path,
        // and what follows its last slash is the name, sample.jpg. Answers other than 200 are
        // passed over, so a file asked for in vain does not count. Names are not merged, so a file
        // served twice is listed twice.
        QStringList names;
        for (const QString& request : nginx->requests())
            if (request.startsWith("GET /vyk/") && request.endsWith(" 200"))
                names << request.section(' ', 1, 1).section('/', -1);
        return names;
    }

    void expectInstalled() const
    {
        // Contents are compared and not mere presence, so a cut or changed file fails here too.
        // The target's closing slash makes the plain joining of names work.
        for (const auto& item : vyk::Manifest::product().entries())
            EXPECT_EQ(readFile(target + item.name), productFile(item.name)) << item.name.toStdString();
    }

    vyk::test::IsolatedSession session;
    vyk::test::PrivateCertificates certificates;
    QTemporaryDir served;
    std::unique_ptr<Nginx> nginx;
    // Built from the session's path, so it must stay declared after the session.
    QString target = session.path("Cloud") + "/";
};

TEST_F(Mirrors, TheServerDownTheHttpsMirrorServesEveryFileOverHttp2)
{
    const QString down = QStringLiteral("127.0.0.1:%1").arg(closedPort());
    writeSettings(down, {httpsMirror()});
    const Ran ran = vykInst();
    ASSERT_EQ(ran.status, 0) << (ran.out + ran.err).toStdString();
    expectInstalled();
    EXPECT_TRUE(ran.out.contains("Leaving ftp://" + down)) << ran.out.toStdString();
    EXPECT_TRUE(ran.out.contains("going on with " + httpsMirror())) << ran.out.toStdString();
    // The sample product has 17 files, and the output names the source once for a fetched file.
    // Together with the count of nginx's requests below, this shows that nothing was left out or
    // fetched twice.
    EXPECT_EQ(ran.out.count(", from " + httpsMirror()), 17) << ran.out.toStdString();
    EXPECT_EQ(servedByMirror().size(), 17);
    EXPECT_EQ(nginx->connections().size(), 1) << "every file a stream of one connection";
    EXPECT_EQ(nginx->authorized(), QStringList()) << "no credentials, not even empty ones, on any request";
    // Backs up the count above: if the log held no connection number, the requests would share one
    // empty value and would also look like a single connection. An empty value gives 0 here.
    EXPECT_GT(nginx->connections().values().value(0).toInt(), 0) << "nginx numbers its connections";
    for (const QString& request : nginx->requests()) {
        if (request.startsWith("GET ")) {
            EXPECT_TRUE(request.contains("HTTP/2.0")) << request.toStdString();
        }
    }
}

// The server's private authority is trusted for the server alone: a mirror
// that names none is checked against the system's authorities.
TEST_F(Mirrors, TheServersCafileIsNotTrustedForAMirror)
{
    const QString down = QStringLiteral("127.0.0.1:%1").arg(closedPort());
    // Written by hand because writeSettings gives every mirror a cafile; here the server has one
    // and the mirror none.
    writeFile(session.path("vykInst.ini"),
              "[server]\nhost=" + down.toUtf8() + "\npassword=s3cret-Pa55word\ncafile=" + certificates.ca().toUtf8() +
                  "\n[mirrors]\n1=" + httpsMirror().toUtf8() + "\n" + vyk::test::pinnedDigests());
    const Ran ran = vykInst();
    EXPECT_NE(ran.status, 0) << (ran.out + ran.err).toStdString();
    EXPECT_TRUE(ran.out.contains("certificate") || ran.err.contains("certificate"))
        << (ran.out + ran.err).toStdString();
    // A refused certificate ends the TLS handshake before a request is sent, so nginx must not
    // have served anything.
    EXPECT_TRUE(servedByMirror().isEmpty());
}

TEST_F(Mirrors, AFullServerIsLeftAtOnceForTheMirror)
{
    // This server stays full for longer than the run would wait, so the installation can succeed
    // through the mirror alone.
    FtpServer full({"--busy-for", "600"});
    ASSERT_TRUE(full.start());
    // The files are there all the same, so the run leaves the server for being full and not for
    // lacking a file.
    serveProduct(full);
    writeSettings(full.host(), {httpsMirror()});
    const Ran ran = vykInst();
    ASSERT_EQ(ran.status, 0) << (ran.out + ran.err).toStdString();
    expectInstalled();
    EXPECT_FALSE(ran.out.contains("The server is busy")) << "no wait while another source is left";
    // 421 is the FTP reply of a server that cannot take the connection now; the reason for leaving
    // quotes it.
    EXPECT_TRUE(ran.out.contains("Leaving ftp://" + full.host() + ": 421 ")) << ran.out.toStdString();
    EXPECT_EQ(servedByMirror().size(), 17);
}

// A folder that holds the release (a LAN share, a USB stick) is a source as
// a server is: the files checked the same way, the log naming the folder.
TEST_F(Mirrors, AFolderHoldingTheReleaseInstallsWithTheServerDown)
{
    QTemporaryDir stick;
    for (const auto& item : vyk::Manifest::product().entries())
        writeFile(stick.filePath(item.name), productFile(item.name));
    const QString down = QStringLiteral("127.0.0.1:%1").arg(closedPort());
    // The same folder is named once as a file URL and once as a plain path; both must work and be
    // logged as the same file URL.
    for (const QString& named : {QUrl::fromLocalFile(stick.path()).toString() + "/", stick.path()}) {
        SCOPED_TRACE(named.toStdString());
        // The second round starts from an empty folder, or the files from the first could pass for
        // its own.
        QDir(target).removeRecursively();
        QDir().mkpath(target);
        writeSettings(down, {named});
        const Ran ran = vykInst();
        ASSERT_EQ(ran.status, 0) << (ran.out + ran.err).toStdString();
        expectInstalled();
        EXPECT_EQ(ran.out.count(", from file://" + stick.path() + "/"), 17) << ran.out.toStdString();
    }
    // A changed file there is refused as from any source.
    writeFile(stick.filePath("netkit.dll"), "not the published library");
    // The other files are still in place from the loop, so this is the one the run has to fetch,
    // and the changed copy is the one source left for it.
    QFile::remove(target + "netkit.dll");
    writeSettings(down, {stick.path()});
    const Ran changed = vykInst();
    EXPECT_EQ(changed.status, 1) << (changed.out + changed.err).toStdString();
    EXPECT_FALSE(QFile::exists(target + "netkit.dll"));
}

// A mirror's own login refused is said as the mirror's, with its user: not
// as the server's settings being out of date.
TEST_F(Mirrors, AMirrorsRefusedLoginIsTheMirrorsNotTheSettings)
{
    const QString down = QStringLiteral("127.0.0.1:%1").arg(closedPort());
    // It needs no files, because the login is refused before one could be asked for.
    FtpServer mirror;
    ASSERT_TRUE(mirror.start());
    writeSettings(down, {"ftp://other:wr0ng-Pa55word@" + mirror.host() + "/"});
    const Ran ran = vykInst();
    // A login refused by the server itself gives status 5 in the tests of the run's steps; a
    // mirror's refusal must not be taken for that.
    EXPECT_EQ(ran.status, 1) << (ran.out + ran.err).toStdString();
    const QString said = ran.out + ran.err;
    // The message repeats the URL with its user but without the password, which the last check
    // confirms.
    EXPECT_TRUE(said.contains("ftp://other@" + mirror.host() + " refused the login in its URL in section [mirrors]"))
        << said.toStdString();
    EXPECT_FALSE(said.contains("wr0ng-Pa55word"));
}

// Release day everywhere: while every source is full the run waits, then
// asks them all again in turn, and takes the first that lets it in.
TEST_F(Mirrors, WhenEverySourceIsFullTheRunWaitsAndTakesTheFirstToLetItIn)
{
    // The server becomes free long before the mirror does (2 against 600), which settles which of
    // them lets the run in first.
    FtpServer server({"--busy-for", "2"});
    ASSERT_TRUE(server.start());
    serveProduct(server);
    FtpServer mirror({"--busy-for", "600"});
    ASSERT_TRUE(mirror.start());
    serveProduct(mirror);
    writeSettings(server.host(), {"ftp://files:s3cret-Pa55word@" + mirror.host() + "/"});
    const Ran ran = vykInst();
    ASSERT_EQ(ran.status, 0) << (ran.out + ran.err).toStdString();
    expectInstalled();
    // Here the wait must be announced, the reverse of the test with one full server, where another
    // source was still left to try.
    EXPECT_TRUE(ran.out.contains("The server is busy (421 ")) << ran.out.toStdString();
    EXPECT_FALSE(ran.out.contains(", from ftp://" + mirror.host())) << "the server let it in first";
    // The run asks both sources again after waiting, yet the output must not repeat that it left
    // them: one line for the server, one for the mirror.
    EXPECT_EQ(ran.out.count("Leaving "), 2) << "each source is said to be left once: " << ran.out.toStdString();
}

TEST_F(Mirrors, AFileMissingOnTheServerComesFromTheMirrorAndOnlyThatFile)
{
    FtpServer server;
    ASSERT_TRUE(server.start());
    serveProduct(server, {"sample.jpg"});
    writeSettings(server.host(), {httpsMirror()});
    const Ran ran = vykInst();
    ASSERT_EQ(ran.status, 0) << (ran.out + ran.err).toStdString();
    expectInstalled();
    // An exact list: the other 16 files have to come from the server, so one missing file must not
    // move the whole run to the mirror.
    EXPECT_EQ(servedByMirror(), QStringList{"sample.jpg"});
    EXPECT_TRUE(ran.out.contains("sample.jpg: fetched, ") && ran.out.contains("verified, from " + httpsMirror()))
        << ran.out.toStdString();
    EXPECT_FALSE(ran.out.contains("failed")) << "a file that a later source serves is no failure";
}

TEST_F(Mirrors, AChangedFileOnAMirrorIsRefusedAndTakenFromTheNext)
{
    FtpServer server;
    ASSERT_TRUE(server.start());
    serveProduct(server, {"sample.jpg"});
    // This mirror has a password of its own, so finding that text in the output could come from
    // nothing but the mirror's URL.
    FtpServer changed({}, "mirr0r-Pa55word");
    ASSERT_TRUE(changed.start());
    serveProduct(changed);
    // Replaces the good copy that serveProduct has just put there.
    changed.addFile("sample.jpg", "not what the distributor pinned");
    writeSettings(server.host(), {"ftp://files:mirr0r-Pa55word@" + changed.host() + "/", httpsMirror()});
    const Ran ran = vykInst();
    ASSERT_EQ(ran.status, 0) << (ran.out + ran.err).toStdString();
    expectInstalled();
    EXPECT_EQ(servedByMirror(), QStringList{"sample.jpg"});
    // Shows that the changed file really was asked for; without this the test would also pass if
    // the run had skipped this mirror.
    EXPECT_TRUE(changed.commands().contains("RETR /sample.jpg")) << changed.commands().join(" ").toStdString();
    // The program prints where its log is: the text after "Log: " up to the end of that line is
    // the path.
    const QString log = QString::fromUtf8(readFile(ran.out.section("Log: ", 1).section('\n', 0, 0)));
    EXPECT_TRUE(log.contains("Checksum mismatch")) << log.toStdString();
    EXPECT_TRUE(log.contains("Mirrors, tried in turn after the server: ftp://" + changed.host() +
                             "/ (with a user and password)"))
        << log.toStdString();
    EXPECT_FALSE(log.contains("mirr0r-Pa55word") || ran.out.contains("mirr0r-Pa55word"))
        << "never the mirror's password";
}

TEST_F(Mirrors, AProxyTunnelsToTheHttpsMirror)
{
    QTemporaryDir proxyWork;
    QProcess proxy;
    // The proxy notes the traffic it can read in one file and the hosts it was asked to reach in
    // another; the checks at the end use both.
    proxy.start("python3", {VYKINST_PROXY, "--http", "--log", proxyWork.filePath("seen"), "--targets",
                            proxyWork.filePath("targets"), "--exit-with-stdin"});
    // The first line of output tells that the proxy is listening, so the settings cannot name a
    // port that is not open yet.
    ASSERT_TRUE(proxy.waitForReadyRead(10000));
    // The port follows the first space of that line, and trimmed() takes off the newline.
    const QString port = QString::fromUtf8(proxy.readLine()).section(' ', 1).trimmed();
    writeSettings(QStringLiteral("127.0.0.1:%1").arg(closedPort()), {httpsMirror()}, vyk::test::pinnedDigests(),
                  "http://127.0.0.1:" + port);
    const Ran ran = vykInst();
    // Closing its input is what makes the proxy exit, as --exit-with-stdin asks. Its files are
    // read after that.
    proxy.closeWriteChannel();
    proxy.waitForFinished(5000);
    ASSERT_EQ(ran.status, 0) << (ran.out + ran.err).toStdString();
    expectInstalled();
    // nginx's host among the targets shows that the run went through the proxy and did not reach
    // the mirror directly.
    EXPECT_TRUE(QString::fromUtf8(readFile(proxyWork.filePath("targets"))).contains(nginx->host()));
    EXPECT_FALSE(readFile(proxyWork.filePath("seen")).contains("GET /vyk/")) << "the requests go inside TLS";
}

TEST_F(Mirrors, AMirrorsOlderReleaseIsNotTakenAfterTheServersNewerOne)
{
    // One key signs both releases, so the mirror's signature is valid and its age is the one
    // reason left to refuse it.
    vyk::test::MinisignKeys keys;
    // Writes the release file for what the folder holds at that moment and signs it. A file
    // changed beforehand is therefore part of the release, and one removed afterwards is still
    // named by it. The expiry lies 30 days ahead, so neither release is refused for being out of
    // date.
    const auto publish = [&](const QString& folder, const QString& version) {
        QProcess publisher;
        publisher.start(QStringLiteral(VYK_PUBLISH),
                        {"--write-release", folder, "--release-version", version, "--expires",
                         QDateTime::currentDateTimeUtc().addDays(30).toString("yyyy-MM-ddT00:00:00Z")});
        ASSERT_TRUE(publisher.waitForFinished(30000));
        ASSERT_EQ(publisher.exitCode(), 0) << publisher.readAllStandardError().toStdString();
        ASSERT_TRUE(keys.sign(folder + "/vyk-release.ini", "vyk " + version)) << keys.error().toStdString();
    };
    // The mirror still has release 2027.9, whose sample.jpg was another.
    writeFile(served.path() + "/vyk/sample.jpg", "the sample of release 2027.9");
    // Published after sample.jpg was replaced, so the mirror's release agrees with its own files
    // and is merely older.
    publish(served.path() + "/vyk", "2027.9");
    // The server has release 2027.10, and lost its sample.jpg.
    FtpServer server;
    ASSERT_TRUE(server.start());
    serveProduct(server);
    // The versions must be compared as numbers: as text, 2027.9 would sort after 2027.10 and the
    // mirror would look newer.
    publish(server.root(), "2027.10");
    // Publishing also leaves each file under a name made from its SHA-256, so both copies have to
    // go before sample.jpg is really missing from the server.
    QFile::remove(
        server.root() + "/" +
        vyk::contentPath(QCryptographicHash::hash(productFile("sample.jpg"), QCryptographicHash::Sha256).toHex()));
    QFile::remove(server.root() + "/sample.jpg");
    // The release key takes the place of the pinned digests, so the files are trusted through the
    // signed release.
    writeSettings(server.host(), {httpsMirror()}, "[release]\nkey=" + keys.publicKey().toUtf8() + "\n");

    const Ran ran = vykInst();
    EXPECT_EQ(ran.status, 1) << (ran.out + ran.err).toStdString();
    EXPECT_TRUE(ran.out.contains("Release 2027.10, signed by key ")) << ran.out.toStdString();
    EXPECT_TRUE(ran.out.contains("serves release 2027.9, not release 2027.10")) << ran.out.toStdString();
    EXPECT_FALSE(servedByMirror().contains("sample.jpg")) << "no file of an older release";
    EXPECT_FALSE(QFile::exists(target + "sample.jpg"));
    // The files that the server still has are installed even though the run as a whole fails.
    EXPECT_EQ(readFile(target + "vyk.exe"), productFile("vyk.exe"));
}

}  // namespace

namespace {

// The distributor's check goes to every source: a mirror that serves a
// changed file fails it, naming the mirror and the file.
TEST_F(Mirrors, TheDistributorsCheckListsWhatEachMirrorServesThatDiffers)
{
    FtpServer server;
    ASSERT_TRUE(server.start());
    serveProduct(server);
    FtpServer changed({}, "mirr0r-Pa55word");
    ASSERT_TRUE(changed.start());
    serveProduct(changed);
    changed.addFile("sample.jpg", "not what the distributor pinned");
    const QString changedMirror = "ftp://files:mirr0r-Pa55word@" + changed.host() + "/";
    writeSettings(server.host(), {changedMirror, httpsMirror()});

    QProcess publish;
    // Without --write-release the same program checks the sources that the settings name, the
    // server first and then the mirrors by number.
    publish.start(QStringLiteral(VYK_PUBLISH), {"--config", session.path("vykInst.ini")});
    ASSERT_TRUE(publish.waitForFinished(60000));
    const QString out = QString::fromUtf8(publish.readAllStandardOutput() + publish.readAllStandardError());
    // One mirror that differs is enough to fail the check, even though the server and the other
    // mirror match.
    EXPECT_EQ(publish.exitCode(), 1) << out.toStdString();
    // The server gets its own verdict, so a faulty mirror does not blur what is said of it.
    EXPECT_TRUE(out.contains("All 17 files on the server match")) << out.toStdString();
    EXPECT_TRUE(out.contains("Mirror 1, ftp://" + changed.host() + "/: ")) << out.toStdString();
    EXPECT_TRUE(out.contains("sample.jpg: the server's file differs")) << out.toStdString();
    EXPECT_TRUE(out.contains("Mirror 2, " + httpsMirror() + ": all 17 files as")) << out.toStdString();
    // The mirror is named by its URL without user and password, in the normal output and in the
    // errors, which are joined above.
    EXPECT_FALSE(out.contains("mirr0r-Pa55word"));
}

}  // namespace
