// The run through a company's proxy: HTTP CONNECT and SOCKS5, both real
// proxies on 127.0.0.1 (tests/fixtures/proxy.py) in front of vsftpd (FTPS)
// or the fixture FTP server.
#include "net/source_list.h"
#include "net/transfer_worker.h"

#include "certificates.h"
#include "ftp_server.h"
#include "transfer_recorder.h"
#include "row_name.h"
#include "vsftpd.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

using vyk::test::FtpServer;
using vyk::test::PrivateCertificates;

namespace {

class Proxy {
public:
    explicit Proxy(const QStringList& options)
    {
        process_.start(QStringLiteral("/usr/bin/python3"),
                       QStringList{QStringLiteral(VYKINST_PROXY), QStringLiteral("--exit-with-stdin"),
                                   QStringLiteral("--log"), work_.filePath("seen"), QStringLiteral("--targets"),
                                   work_.filePath("targets")} +
                           options);
        if (!process_.waitForStarted(5000))
            return;
        for (int i = 0; i < 100 && port_ == 0; ++i) {
            process_.waitForReadyRead(100);
            const QByteArray line = process_.readLine().trimmed();
            if (line.startsWith("PORT "))
                port_ = line.mid(5).toInt();
        }
    }
    ~Proxy()
    {
        process_.closeWriteChannel();
        if (!process_.waitForFinished(3000)) {
            process_.kill();
            process_.waitForFinished(3000);
        }
    }
    int port() const { return port_; }
    // Every byte that the clients sent through it.
    QByteArray seen() const { return read("seen"); }
    // The tunnels it opened, "host:port" each.
    QList<QByteArray> targets() const { return read("targets").split('\n').mid(0, read("targets").count('\n')); }

private:
    QByteArray read(const QString& name) const
    {
        QFile file(work_.filePath(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    QTemporaryDir work_;
    QProcess process_;
    int port_ = 0;
};

struct ProxiedRun {
    vyk::TransferOutcome outcome;
    QStringList lines;
};

ProxiedRun fetch(const vyk::ServerSettings& settings, const QString& folder,
                 const std::vector<vyk::ManifestEntry>& items)
{
    vyk::TransferWorker worker(vyk::transferRequest(settings, folder, items, std::chrono::seconds(10)));
    ProxiedRun run;
    vyk::test::TransferRecorder events;
    run.outcome = vyk::test::runOnThread(worker, events);
    run.lines = events.lines;
    return run;
}

struct ProxyCase {
    const char* name;
    QStringList options;  // the proxy's
    QString url;          // the setting, "%1" for the port
};

class ThroughAProxy : public ::testing::TestWithParam<ProxyCase> {};

}  // namespace

TEST_P(ThroughAProxy, EveryConnectionIsTunnelledAndTheProxySeesNoPasswordOverTls)
{
    if (!vyk::test::Vsftpd::available())
        GTEST_SKIP() << "needs root and vsftpd (scripts/test installs it)";
    PrivateCertificates certificates;
    ASSERT_TRUE(certificates.make("IP:127.0.0.1")) << certificates.error.toStdString();
    QTemporaryDir served;
    for (const auto& [name, size] : {std::pair{"one.dll", 200000}, std::pair{"two.dll", 3000}}) {
        QFile file(served.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(size, name[0]));
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    }
    vyk::test::Vsftpd server(served.path());
    server.useTls(certificates.certificate(), certificates.key());
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    Proxy proxy(GetParam().options);
    ASSERT_NE(proxy.port(), 0);
    // The environment's proxies are still never taken.
    qputenv("ALL_PROXY", "http://127.0.0.1:1");
    qputenv("NO_PROXY", "*");

    QTemporaryDir target;
    vyk::ServerSettings settings;
    settings.host = server.host();
    settings.user = server.user();
    settings.password = server.password();
    settings.tlsRequired = true;
    settings.caFile = certificates.ca();
    settings.proxy = GetParam().url.arg(proxy.port());
    settings.connections = 2;
    const ProxiedRun run = fetch(settings, target.path() + "/", {{"one.dll", true}, {"two.dll", true}});
    qunsetenv("ALL_PROXY");
    qunsetenv("NO_PROXY");

    EXPECT_FALSE(run.outcome.stopped) << run.outcome.error.toStdString();
    EXPECT_TRUE(run.outcome.ok) << run.lines.join(" | ").toStdString();
    EXPECT_EQ(QFileInfo(target.filePath("one.dll")).size(), 200000);
    EXPECT_EQ(QFileInfo(target.filePath("two.dll")).size(), 3000);
    // Two control connections and a listing and two files' data connections.
    EXPECT_GE(proxy.targets().size(), 5) << proxy.targets().join(' ').toStdString();
    for (const QByteArray& tunnel : proxy.targets())
        EXPECT_TRUE(tunnel.startsWith("127.0.0.1:")) << tunnel.toStdString();
    EXPECT_FALSE(proxy.seen().isEmpty());
    EXPECT_FALSE(proxy.seen().contains(server.password().toUtf8())) << "the login went through TLS";
    EXPECT_FALSE(proxy.seen().contains("PASS")) << "not even the command";
}

INSTANTIATE_TEST_SUITE_P(Proxies, ThroughAProxy,
                         ::testing::Values(ProxyCase{"HttpConnect", {"--http"}, "http://127.0.0.1:%1"},
                                           ProxyCase{"HttpConnectWithLogin",
                                                     {"--http", "--user", "staff:proxy-Secret1"},
                                                     "http://staff:proxy-Secret1@127.0.0.1:%1"},
                                           ProxyCase{"Socks5WithLogin",
                                                     {"--socks5", "--user", "staff:proxy-Secret1"},
                                                     "socks5h://staff:proxy-Secret1@localhost:%1"}),
                         vyk::test::RowName());

// A common default: the proxy lets tunnels through to port 443 only (here:
// to the control port only). Each file says that the proxy refused the
// server's data port.
TEST(Proxy, ThatRefusesTheDataPortSaysSo)
{
    FtpServer server;
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    server.addFile("one.dll", QByteArray(2000, '1'));
    Proxy proxy({"--http", "--allow-port", QString::number(server.port())});
    ASSERT_NE(proxy.port(), 0);
    QTemporaryDir target;
    vyk::ServerSettings settings;
    settings.host = server.host();
    settings.password = server.password();
    settings.proxy = QStringLiteral("http://127.0.0.1:%1").arg(proxy.port());
    settings.connections = 1;
    const ProxiedRun run = fetch(settings, target.path() + "/", {{"one.dll", true}});
    ASSERT_EQ(run.lines.size(), 3) << run.lines.join(" | ").toStdString() << run.outcome.error.toStdString();
    EXPECT_TRUE(run.lines[2].contains(QStringLiteral("The proxy 127.0.0.1:%1 refused the connection to the server's "
                                                     "data port")
                                          .arg(proxy.port())))
        << run.lines[2].toStdString();
    EXPECT_FALSE(run.outcome.ok);
}

TEST(Proxy, ThatRefusesItsLoginNeverRepeatsItsPassword)
{
    FtpServer server;
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    server.addFile("one.dll", QByteArray(2000, '1'));
    Proxy proxy({"--http", "--user", "staff:right-Secret1"});
    ASSERT_NE(proxy.port(), 0);
    QTemporaryDir target;
    vyk::ServerSettings settings;
    settings.host = server.host();
    settings.password = server.password();
    settings.proxy = QStringLiteral("http://staff:wrong-Secret2@127.0.0.1:%1").arg(proxy.port());
    const ProxiedRun run = fetch(settings, target.path() + "/", {{"one.dll", true}});
    EXPECT_TRUE(run.outcome.stopped);
    EXPECT_TRUE(run.outcome.error.contains("407")) << run.outcome.error.toStdString();
    EXPECT_FALSE(run.outcome.error.contains("wrong-Secret2")) << run.outcome.error.toStdString();
    EXPECT_EQ(run.outcome.failure, vyk::ConnectFailure::login) << "the proxy's login is a setting too";
}
