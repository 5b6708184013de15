// The whole download list from vsftpd, as a second, independent server.
#include "net/source_list.h"
#include "net/transfer_worker.h"

#include "net/ftp_session.h"

#include "row_name.h"
#include "file_size_limit.h"
#include "ftp_server.h"
#include "transfer_recorder.h"
#include "vsftpd.h"
#include "certificates.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

using vyk::test::PrivateCertificates;

namespace {

// The 17 files of the download list, each of its own size, in a folder
// that vsftpd's anonymous user may read; with their digests.
struct Product {
    // Removes the folder when the Product goes out of scope, so a Product has to outlive the
    // server that serves from it.
    QTemporaryDir served;
    // Maps a file's name to its SHA-256 in lower-case hex; settingsFor hands the whole map to the
    // run as the pinned digests.
    QHash<QString, QByteArray> digests;

    // `large`: that file is 300 KB.
    explicit Product(const QString& large = {})
    {
        int index = 0;
        for (const auto& item : vyk::Manifest::product().entries()) {
            ++index;
            // The size and the fill byte both follow from the position in the list, so no two
            // files are alike and a mix-up would show in the digest. The first file gets 1977
            // bytes of 'b', the 17th 17609 bytes of 'r'. Tests rely on these small sizes: all but
            // the `large` file stay far below 64 KiB.
            const int size = item.name == large ? 300000 : 1000 + 977 * index;
            const QByteArray content = QByteArray(size, static_cast<char>('a' + index));
            QFile file(served.filePath(item.name));
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(content);
            // Anonymous sessions run under another account than the test, so the file must be
            // readable for others.
            file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther | QFile::ReadGroup);
            digests.insert(item.name, QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex());
        }
    }
};

// The settings for `server`, with every file of `product` pinned.
vyk::ServerSettings settingsFor(const vyk::test::Vsftpd& server, const Product& product)
{
    // TLS and the number of connections are left at their defaults; a test that needs other values
    // changes them in the returned copy.
    vyk::ServerSettings settings;
    settings.host = server.host();
    settings.user = server.user();
    settings.password = server.password();
    settings.sha256 = product.digests;
    return settings;
}

// A whole run on its worker thread; `progress` gets every bytesReceived.
vyk::TransferOutcome fetchAll(const vyk::ServerSettings& settings, const QString& target,
                              QList<std::pair<qint64, qint64>>* progress = nullptr, QStringList* lines = nullptr,
                              std::vector<vyk::ManifestEntry> items = vyk::Manifest::product().entries())
{
    // Moves the list into the request. By default that is the product's whole download list; a
    // caller with a list of its own, such as the data connection test, passes `items`.
    vyk::TransferWorker worker(vyk::transferRequest(settings, target, std::move(items)));
    vyk::test::TransferRecorder events;
    if (progress)
        events.onBytes = [&](qint64 done, qint64 total) { progress->append({done, total}); };
    // The recorder lives in this frame and its callback writes through `progress`, so both have to
    // stay alive until the run is over. The lines are copied out only after that.
    const vyk::TransferOutcome outcome = vyk::test::runOnThread(worker, events);
    if (lines)
        *lines = events.lines;
    return outcome;
}

}  // namespace

// Release day: every session that vsftpd takes (max_clients) is held by
// others. The run waits its turn and completes once a session ends.
TEST(Vsftpd, AFullServerIsWaitedForUntilASessionEndsAndTheRunCompletes)
{
    if (!vyk::test::Vsftpd::available())
        GTEST_SKIP() << "needs root and vsftpd (scripts/test installs it)";
    const Product product;
    vyk::test::Vsftpd server(product.served.path());
    // Two is less than the run would like to open, and few enough for the test to occupy every
    // place by itself.
    server.addOption(QStringLiteral("max_clients=2"));
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    const quint16 port = static_cast<quint16>(server.host().section(':', 1).toInt());
    // The start's probe of the port is a session too, until vsftpd sees it closed.
    std::vector<std::unique_ptr<QTcpSocket>> others;
    // Keeps trying until two sockets were greeted. A refused attempt is followed by a pause of 100
    // ms, so 50 attempts leave the server some five seconds to forget the probe.
    for (int attempt = 0; attempt < 50 && others.size() < 2; ++attempt) {
        auto other = std::make_unique<QTcpSocket>();
        other->connectToHost(QHostAddress::LocalHost, port);
        ASSERT_TRUE(other->waitForReadyRead(5000));
        // 220 is FTP's greeting to an accepted session. With any other reply the socket isn't
        // kept: it closes at the end of this pass and takes up no place.
        if (other->readAll().startsWith("220"))
            others.push_back(std::move(other));
        else
            QThread::msleep(100);
    }
    ASSERT_EQ(others.size(), 2u) << "two sessions of their own";
    QTemporaryDir target;
    vyk::TransferWorker worker(vyk::transferRequest(settingsFor(server, product), target.path() + "/"));
    QStringList waits;
    // The other sessions end a few seconds after the run began to wait.
    QTimer release;
    release.setSingleShot(true);
    // Destroying the sockets closes both connections, which frees the places the run is waiting
    // for. They were created on this thread and are destroyed on it too, because the timer fires
    // here.
    QObject::connect(&release, &QTimer::timeout, [&] { others.clear(); });
    vyk::test::TransferRecorder events;
    events.onBusy = [&](const QString& reply, int, bool waitBegins) {
        // The callback also comes at moments that don't begin a wait; those must neither be
        // recorded nor start the timer.
        if (!waitBegins)
            return;
        waits << reply;
        // A QTimer may only be started from its own thread, so the start is handed to the thread
        // of `release` instead of being made in the callback. The timer then needs this thread to
        // process events while the run goes on.
        QMetaObject::invokeMethod(&release, [&] {
            // A later wait must not restart a countdown that is under way, or the release would
            // keep moving off. Once the sockets are gone there is nothing left to release.
            if (!release.isActive() && !others.empty())
                release.start(3000);
        });
    };
    const vyk::TransferOutcome outcome = vyk::test::runOnThread(worker, events);

    EXPECT_FALSE(outcome.stopped) << outcome.error.toStdString();
    EXPECT_TRUE(outcome.ok);
    EXPECT_EQ(outcome.verified.size(), 17);
    // Stops the test here when nothing was recorded, since first() may not be called on an empty
    // list.
    ASSERT_FALSE(waits.isEmpty());
    EXPECT_EQ(waits.first(), "421 There are too many connected users, please try later.");
    EXPECT_TRUE(others.empty()) << "it went on only once the others had left";
}

// Checks the cost of a run as well as its result: the commands that the server logged are counted,
// so an extra round trip per file makes this fail even though all the files arrive.
TEST(Vsftpd, FetchesTheDownloadListWithTwoCommandsPerFileAndOneListing)
{
    if (!vyk::test::Vsftpd::available())
        GTEST_SKIP() << "needs root and vsftpd (scripts/test installs it)";
    const Product product;
    vyk::test::Vsftpd server(product.served.path());
    ASSERT_TRUE(server.start()) << server.error().toStdString();

    QTemporaryDir target;
    // vsftpd lists nothing; each file's size comes from its 150 reply.
    QList<std::pair<qint64, qint64>> progress;
    const auto outcome = fetchAll(settingsFor(server, product), target.path() + "/", &progress);
    EXPECT_TRUE(outcome.ok);
    EXPECT_FALSE(outcome.stopped) << outcome.error.toStdString();
    EXPECT_EQ(outcome.verified.size(), 17);
    ASSERT_FALSE(progress.isEmpty());
    for (const auto& [done, total] : progress) {
        // The smallest file has 1977 bytes, so a total below 1000 can't be a file's size. A total
        // of 0, for a size not known, would fail here.
        EXPECT_GE(total, 1000) << "the sizes of the files under way, as vsftpd states them";
        EXPECT_LE(done, total);
    }

    const QStringList commands = server.commands();
    // filter() keeps the entries that contain the text, so each count is the number of logged
    // commands of that kind.
    EXPECT_EQ(commands.filter("RETR ").size(), 17);
    EXPECT_EQ(commands.filter("EPSV").size(), 17 + 1) << "one per file, one for the listing";
    EXPECT_EQ(commands.filter("MLSD").size(), 1);
    EXPECT_EQ(commands.filter("SIZE").size(), 0);
    // The settings leave the number of connections alone, so this also pins their default. The
    // matching QUIT count below shows that each of them was ended properly and not just dropped.
    EXPECT_EQ(commands.filter("USER").size(), 4) << "four connections";
    EXPECT_EQ(commands.filter("QUIT").size(), 4);
}

// What an earlier run staged of a large file is continued where it ends
// (REST, which vsftpd takes in its defaults, over FTPS too); a start that
// is not the file's is found by the digest and the file fetched again whole.
class VsftpdResume : public ::testing::TestWithParam<bool> {};

TEST_P(VsftpdResume, GoesOnFromWhatAnEarlierRunStaged)
{
    if (!vyk::test::Vsftpd::available())
        GTEST_SKIP() << "needs root and vsftpd (scripts/test installs it)";
    const bool tls = GetParam();
    PrivateCertificates certificates;
    ASSERT_TRUE(certificates.make("IP:127.0.0.1")) << certificates.error.toStdString();
    // With 300000 bytes the file is large enough to be continued: 120000 are staged below and
    // 180000 are left to fetch.
    const Product product("sample.jpg");
    vyk::test::Vsftpd server(product.served.path());
    if (tls)
        server.useTls(certificates.certificate(), certificates.key());
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    vyk::ServerSettings settings = settingsFor(server, product);
    settings.tlsRequired = tls;
    // The plain FTP row names no authority, as it has no certificate to check.
    settings.caFile = tls ? certificates.ca() : QString();
    QFile served(product.served.filePath("sample.jpg"));
    ASSERT_TRUE(served.open(QIODevice::ReadOnly));
    const QByteArray whole = served.readAll();

    // The first round stages a true beginning of the file, the second one of the same length with
    // wrong bytes. Both use the same server but a fresh target folder, so nothing from the first
    // round can help the second.
    for (const bool changed : {false, true}) {
        QTemporaryDir target;
        // The name has to be exactly the one the transfer code looks for: the file's name and the
        // first 16 hex digits of its pinned digest. If that scheme changes, the staged part goes
        // unnoticed and the REST count below drops to 0.
        const QString staged = target.filePath(
            "~$sample.jpg." + QString::fromLatin1(product.digests.value("sample.jpg").left(16)) + ".tmp");
        QFile start(staged);
        ASSERT_TRUE(start.open(QIODevice::WriteOnly));
        // 'x' has to differ from the byte that sample.jpg is filled with, or the changed start
        // would be a true one. With 17 entries the fill bytes end at 'r'; the 23rd entry would get
        // 'x'.
        start.write(changed ? QByteArray(120000, 'x') : whole.left(120000));
        // Flushes the bytes to disk before the run looks at the staged file's size.
        start.close();
        // The server's log goes on growing over both rounds; what was there before is cut off
        // below, so that the counts are this round's own.
        const qsizetype before = server.commands().size();
        const auto outcome = fetchAll(settings, target.path() + "/");
        EXPECT_TRUE(outcome.ok) << outcome.error.toStdString();
        QFile got(target.filePath("sample.jpg"));
        ASSERT_TRUE(got.open(QIODevice::ReadOnly));
        EXPECT_EQ(got.readAll(), whole);
        const QStringList commands = server.commands().mid(before);
        // One REST in both rounds: a wrong start can't be told from a right one by its length, so
        // it is continued first as well.
        EXPECT_EQ(commands.filter("REST 120000").size(), 1) << commands.join(" | ").toStdString();
        // With the right start the one RETR brings the last 180000 bytes and the digest matches.
        // With the changed start the digest of the joined file is wrong, and a second RETR without
        // that REST fetches all 300000 bytes.
        EXPECT_EQ(commands.filter("RETR /sample.jpg").size(), changed ? 2 : 1) << commands.join(" | ").toStdString();
        EXPECT_FALSE(QFile::exists(staged));
    }
}

INSTANTIATE_TEST_SUITE_P(Protocols, VsftpdResume, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& row) { return row.param ? "Ftps" : "Ftp"; });

namespace {

// A session of vsftpd's anonymous user to `host` with TLS required, and
// what its connect came to.
struct AnonymousTls {
    vyk::FtpSession ftp;
    // Also holds what `then` failed with, so a test can't tell from this alone whether the connect
    // or the step after it went wrong.
    QString error;  // the failure's message; "" when it connected
    vyk::ConnectFailure failure = vyk::ConnectFailure::none;

    explicit AnonymousTls(const QString& host)
    {
        ftp.setHost(host);
        ftp.setUser(vyk::test::Vsftpd::user());
        ftp.setPassword(vyk::test::Vsftpd::password());
        // No authority is named here. A test that expects the certificate to be accepted calls
        // setCaFile before connect().
        ftp.setTlsRequired(true);
    }
    // Connects, then does `then` (a get, say); keeps the first failure.
    void connect(const std::function<void()>& then = {})
    {
        // When ftp.connect() throws, `then` is skipped, so a transfer is tried only on a session
        // that came up. Exceptions of other types than FtpError are not caught and fail the test.
        try {
            ftp.connect();
            if (then)
                then();
        } catch (const vyk::FtpError& e) {
            error = e.message();
            failure = e.connectFailure();
        }
    }
};

struct TlsCase {
    // Becomes part of the test's name, for which GoogleTest wants letters and digits, different in
    // each row.
    const char* name;
    QString certificateNames;  // whom the server's certificate is for
    bool trustPrivateCa;       // cafile= names the authority
    // May contain %1, which the test replaces with the server's host and port.
    QString error;             // what the message starts with; empty: the file arrives
    QString advice;            // what the message goes on to say the user can do
};

class VsftpdTls : public ::testing::TestWithParam<TlsCase> {};

}  // namespace

TEST_P(VsftpdTls, TrustsAPrivateAuthorityOnlyWhenNamedAndAlwaysChecksTheHostName)
{
    if (!vyk::test::Vsftpd::available())
        GTEST_SKIP() << "needs root and vsftpd (scripts/test installs it)";
    PrivateCertificates certificates;
    ASSERT_TRUE(certificates.make(GetParam().certificateNames)) << certificates.error.toStdString();
    QTemporaryDir served;
    QFile file(served.filePath("vyk.ico"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("icon bytes");
    // The anonymous user needs the read permission for others, as with the files of Product.
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther | QFile::ReadGroup);
    // The bytes have to be on disk before the server hands the file out; the QFile itself lives
    // until the test ends.
    file.close();
    vyk::test::Vsftpd server(served.path());
    server.useTls(certificates.certificate(), certificates.key());
    ASSERT_TRUE(server.start()) << server.error().toStdString();

    QTemporaryDir target;
    AnonymousTls session(server.host());
    if (GetParam().trustPrivateCa)
        session.ftp.setCaFile(certificates.ca());
    // Runs only after the connect succeeded, so in the rows with an error the file is not even
    // asked for.
    session.connect([&] { session.ftp.get("/vyk.ico", target.filePath("vyk.ico"), true); });
    const QString& error = session.error;
    // An empty error in the row means that the server has to be trusted; the other rows check the
    // message, the missing file and the server's log.
    if (GetParam().error.isEmpty()) {
        EXPECT_EQ(error, "");
        EXPECT_TRUE(QFile::exists(target.filePath("vyk.ico")));
    } else {
        EXPECT_TRUE(error.startsWith(GetParam().error.arg(server.host()))) << error.toStdString();
        EXPECT_TRUE(error.contains(GetParam().advice)) << error.toStdString();
        EXPECT_FALSE(QFile::exists(target.filePath("vyk.ico")));
        // Encryption alone is not enough: the certificate is judged before USER, so the name and
        // the password don't reach a server that failed the check.
        EXPECT_EQ(server.commands().filter("USER").size(), 0) << "no login before the server is trusted";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Certificates, VsftpdTls,
    ::testing::Values(TlsCase{"PrivateAuthorityNamed", "IP:127.0.0.1", true, {}, {}},
                      TlsCase{"PrivateAuthorityNotNamed", "IP:127.0.0.1", false,
                              "The certificate of %1 cannot be trusted: SSL certificate problem",
                              ". A server with a certificate of its own (self-signed) or of a private authority is "
                              "trusted once cafile= in the settings names that certificate or its authority (PEM)"},
                      TlsCase{"CertificateForAnotherHost", "DNS:other.invalid,DNS:www.other.invalid", true,
                              "The certificate of %1 cannot be trusted: SSL: no alternative certificate subject name "
                              "matches",
                              ". The certificate is made out to other.invalid, www.other.invalid: use one of these "
                              "names as the host in the settings"}),
    vyk::test::RowName());

// cafile names authorities: a server's certificate that an authority signed
// is no authority of its own (no partial chain).
TEST(Vsftpd, AServersOwnCertificateInCafileIsNoAuthority)
{
    if (!vyk::test::Vsftpd::available())
        GTEST_SKIP() << "needs root and vsftpd (scripts/test installs it)";
    PrivateCertificates certificates;
    ASSERT_TRUE(certificates.make("IP:127.0.0.1")) << certificates.error.toStdString();
    // Stays empty, since the session is expected to end before any file is asked for.
    QTemporaryDir served;
    vyk::test::Vsftpd server(served.path());
    server.useTls(certificates.certificate(), certificates.key());
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    AnonymousTls session(server.host());
    // Names the server's own certificate where its authority belongs. The names in it do fit the
    // host, so only the missing authority can be the reason for the refusal.
    session.ftp.setCaFile(certificates.certificate());
    session.connect();
    EXPECT_TRUE(session.error.startsWith(QString("The certificate of %1 cannot be trusted").arg(server.host())))
        << session.error.toStdString();
    EXPECT_EQ(server.commands().filter("USER").size(), 0);
}

// The server runs without useTls, so it turns the request for TLS down. The session must then give
// up instead of going on in plain text, and quote the server's answer in its message.
TEST(Vsftpd, RequiredTlsAgainstAServerWithoutItSaysSo)
{
    if (!vyk::test::Vsftpd::available())
        GTEST_SKIP() << "needs root and vsftpd (scripts/test installs it)";
    QTemporaryDir served;
    vyk::test::Vsftpd server(served.path());
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    AnonymousTls session(server.host());
    session.connect();
    EXPECT_TRUE(session.error.startsWith(
        QString("The server %1 does not offer TLS, which the settings require (it answered: ").arg(server.host())))
        << session.error.toStdString();
    EXPECT_FALSE(session.ftp.connected());
}

// Implicit FTPS: TLS from the first byte, on port 990 unless the host names
// another. A client that waits for a greeting there, and one that starts
// TLS at a server that greets first, are told what to set.
TEST(Vsftpd, ImplicitTlsOnPort990AndWhatToSetWhenTheModeIsWrong)
{
    if (!vyk::test::Vsftpd::available())
        GTEST_SKIP() << "needs root and vsftpd (scripts/test installs it)";
    PrivateCertificates certificates;
    ASSERT_TRUE(certificates.make("IP:127.0.0.1")) << certificates.error.toStdString();
    const Product product;
    vyk::test::Vsftpd server(product.served.path());
    server.useTls(certificates.certificate(), certificates.key());
    server.addOption(QStringLiteral("implicit_ssl=YES"));
    // Has to be the standard port, because the settings below name a host without one and the
    // client must arrive at 990 by itself.
    server.setPort(990);
    if (!server.start())
        GTEST_SKIP() << "port 990 is not free here: " << server.error().toStdString();

    QTemporaryDir target;
    vyk::ServerSettings settings = settingsFor(server, product);
    // Replaces the host that settingsFor filled in, which has the port in it; with that, the
    // default port would go untested.
    settings.host = QStringLiteral("127.0.0.1");  // the port is implicit FTPS's own
    settings.tlsRequired = true;
    settings.tlsImplicit = true;
    settings.caFile = certificates.ca();
    const auto outcome = fetchAll(settings, target.path() + "/");
    EXPECT_FALSE(outcome.stopped) << outcome.error.toStdString();
    EXPECT_TRUE(outcome.ok);
    EXPECT_EQ(outcome.verified.size(), 17);
    EXPECT_EQ(server.commands().filter("USER").size(), 4);
    EXPECT_EQ(server.commands().filter("AUTH").size(), 0) << "TLS from the first byte, not asked for";

    // Now the wrong mode at the same server: this client waits for a 220 greeting while the server
    // waits for the client to start TLS. Neither speaks, so only the timeout ends it.
    AnonymousTls explicitTls(QStringLiteral("127.0.0.1:990"));
    explicitTls.ftp.setCaFile(certificates.ca());
    // Keeps the silent wait short. The 2 s come back in the message checked below, so both have to
    // change together.
    explicitTls.ftp.setResponseTimeout(std::chrono::seconds(2));
    explicitTls.connect();
    const QString& error = explicitTls.error;
    EXPECT_TRUE(error.startsWith("No reply from 127.0.0.1:990 within 2 s while logging in")) << error.toStdString();
    EXPECT_TRUE(error.contains("port 990 is usually implicit FTPS, where TLS starts at once: set tls=implicit"))
        << error.toStdString();
}

// The reverse mismatch: the client opens with a TLS handshake and receives the plain 220 greeting,
// which is no TLS record. The handshake fails on that.
TEST(Vsftpd, ImplicitTlsAgainstAServerThatGreetsFirstSaysWhatToSet)
{
    if (!vyk::test::Vsftpd::available())
        GTEST_SKIP() << "needs root and vsftpd (scripts/test installs it)";
    QTemporaryDir served;
    vyk::test::Vsftpd server(served.path());
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    AnonymousTls session(server.host());
    session.ftp.setTlsImplicit(true);
    // An upper limit, in case the two sides should end up waiting for each other.
    session.ftp.setResponseTimeout(std::chrono::seconds(5));
    session.connect();
    const QString& error = session.error;
    const vyk::ConnectFailure failure = session.failure;
    EXPECT_TRUE(error.startsWith(QString("The TLS handshake with %1 failed: ").arg(server.host())))
        << error.toStdString();
    EXPECT_TRUE(error.contains("a server that greets first wants tls=required")) << error.toStdString();
    EXPECT_EQ(failure, vyk::ConnectFailure::login) << "the settings, not the network";
    EXPECT_EQ(server.commands().filter("USER").size(), 0) << "no password before TLS";
}

TEST(Vsftpd, FetchesTheDownloadListOverTlsOnFourConnections)
{
    if (!vyk::test::Vsftpd::available())
        GTEST_SKIP() << "needs root and vsftpd (scripts/test installs it)";
    PrivateCertificates certificates;
    ASSERT_TRUE(certificates.make("IP:127.0.0.1")) << certificates.error.toStdString();
    const Product product;
    vyk::test::Vsftpd server(product.served.path());
    server.useTls(certificates.certificate(), certificates.key());
    ASSERT_TRUE(server.start()) << server.error().toStdString();

    QTemporaryDir target;
    vyk::ServerSettings settings = settingsFor(server, product);
    settings.tlsRequired = true;
    settings.caFile = certificates.ca();
    const auto outcome = fetchAll(settings, target.path() + "/");
    EXPECT_TRUE(outcome.ok);
    EXPECT_FALSE(outcome.stopped) << outcome.error.toStdString();
    EXPECT_EQ(outcome.verified.size(), 17);
    EXPECT_EQ(server.commands().filter("USER").size(), 4) << "each connection logs in over TLS";
    // Comparing the whole list checks the number and the text at once: exactly four entries, each
    // of them "AUTH TLS".
    EXPECT_EQ(server.commands().filter("AUTH"), QStringList(4, "AUTH TLS")) << "TLS asked for first, not SSL";
}

namespace {

struct PerAddressCase {
    const char* name;
    int maxPerIp;     // vsftpd's limit of connections from one address
    int connections;  // the settings' connections
};

class VsftpdPerAddressLimit : public ::testing::TestWithParam<PerAddressCase> {};

}  // namespace

// vsftpd still counts a session for a moment after we closed it: connecting
// again at once after a failure of ours is refused with 421.
TEST_P(VsftpdPerAddressLimit, AFailureOfOursCostsOnlyThatFile)
{
    if (!vyk::test::Vsftpd::available())
        GTEST_SKIP() << "needs root and vsftpd (scripts/test installs it)";
    // Its 300000 bytes make netkit.dll the only file above the limit of 65536 set below; the
    // largest of the others has at most 17609. It is written here, before the limit applies, as
    // this process could not create it afterwards.
    const Product product(QStringLiteral("netkit.dll"));
    vyk::test::Vsftpd server(product.served.path());
    server.addOption(QStringLiteral("max_per_ip=%1").arg(GetParam().maxPerIp));
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    QTemporaryDir target;
    vyk::ServerSettings settings = settingsFor(server, product);
    settings.connections = GetParam().connections;

    // Files may not grow beyond 64 KiB in this process: netkit.dll meets
    // what a full disk does to a run.
    QStringList lines;
    // Declared outside the block, so that the result is still there when the limit's scope has
    // ended and the checks begin.
    vyk::TransferOutcome outcome;
    {
        const vyk::test::FileSizeLimit limit(64 * 1024);
        ASSERT_TRUE(limit.ok());
        outcome = fetchAll(settings, target.path() + "/", nullptr, &lines);
    }

    // The last two of the three lines are the file's name and the reason for its failure. A file
    // lost to a 421 would add lines of its own and so fail here.
    ASSERT_EQ(lines.size(), 3) << lines.join(" | ").toStdString() << outcome.error.toStdString();
    EXPECT_EQ(lines[1], "> /netkit.dll");
    // The system's text for EFBIG, the error of a write beyond the process's file size limit.
    EXPECT_TRUE(lines[2].contains("File too large")) << lines[2].toStdString();
    EXPECT_EQ(outcome.verified.size(), 16) << "every other file arrived";
    // A failed write to one file must not end the run; the 16 others are fetched all the same.
    EXPECT_FALSE(outcome.stopped) << outcome.error.toStdString();
}

// The limit lies below the wanted connections (1 of 4 and 3 of 4) or equals them (1 of 1). With 1
// of 1, a reconnect that comes too soon finds the only place still counted as taken.
INSTANTIATE_TEST_SUITE_P(Limits, VsftpdPerAddressLimit,
                         ::testing::Values(PerAddressCase{"OneAddressFourConnections", 1, 4},
                                           PerAddressCase{"OneAddressOneConnection", 1, 1},
                                           PerAddressCase{"ThreeAddressFourConnections", 3, 4}),
                         vyk::test::RowName());

// ---- FTPS against the fixture server ------------------------------------------------

TEST(FtpsDataConnection, ARefusedEncryptedDataConnectionIsNamedAndCostsThatFileOnly)
{
    // As a server does that wants the control connection's TLS session
    // resumed and sees it is not: every data connection is dropped at its
    // handshake. Each file fails saying so, over a connection made again.
    PrivateCertificates certificates;
    ASSERT_TRUE(certificates.make("IP:127.0.0.1")) << certificates.error.toStdString();
    QFile pem(certificates.dir.filePath("both.pem"));
    ASSERT_TRUE(pem.open(QIODevice::WriteOnly));
    // Joins the certificate and the key, in this order, into the single file that the fixture
    // server is given with --tls.
    for (const QString& part : {certificates.certificate(), certificates.key()}) {
        QFile file(part);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        pem.write(file.readAll());
    }
    // Writes the joined file out before the server is started with it.
    pem.close();
    vyk::test::FtpServer server({"--tls", pem.fileName(), "--refuse-data-tls"});
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    server.addFile("one.dll", QByteArray(5000, '1'));
    server.addFile("two.dll", QByteArray(6000, '2'));
    QTemporaryDir target;
    const QString folder = target.path() + "/";
    // A file from before, which a failed fetch must leave as it is; its content is compared at the
    // end.
    QFile old(folder + "one.dll");
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old");
    old.close();

    vyk::ServerSettings settings;
    settings.host = server.host();
    settings.password = server.password();
    settings.tlsRequired = true;
    settings.caFile = certificates.ca();
    // With a single connection the files come one after the other, which fixes the order of the
    // lines and the number of logins checked below.
    settings.connections = 1;
    QStringList lines;
    const vyk::TransferOutcome outcome =
        fetchAll(settings, folder, nullptr, &lines, {{"one.dll", true}, {"two.dll", true}});

    // The first line is followed by two for each file, its name and its reason: 1 and 2 belong to
    // one.dll, 3 and 4 to two.dll.
    ASSERT_EQ(lines.size(), 5) << lines.join(" | ").toStdString();
    EXPECT_EQ(lines[1], "> /one.dll");
    EXPECT_EQ(lines[3], "> /two.dll");
    for (const QString name : {"one.dll", "two.dll"}) {
        const QString line = lines[name == QLatin1String("one.dll") ? 2 : 4];
        const QString expected = QStringLiteral(">   \"The encrypted data connection of %1 failed while fetching /%2: ")
                                     .arg(server.host(), name);
        // Only the beginning is compared, as the rest of the line is the detail of the failure
        // itself.
        EXPECT_TRUE(line.startsWith(expected)) << line.toStdString();
    }
    EXPECT_FALSE(outcome.stopped) << outcome.error.toStdString();
    QFile one(folder + "one.dll");
    ASSERT_TRUE(one.open(QIODevice::ReadOnly));
    // The new content would be 5000 times '1'. Finding "old" shows that the target was neither
    // replaced nor emptied by the failed attempt.
    EXPECT_EQ(one.readAll(), "old");
    // The listing needs a data connection too and loses it the same way, so it uses up the first
    // login; one.dll and two.dll take one more each.
    EXPECT_EQ(server.commands().filter("USER").size(), 3)
        << "the listing, then each file, over a connection of its own";
}
