// An HTTPS mirror's refusals and faults, each in its own words and of its
// own kind, from a fixture server that has them (tests/fixtures/httpsd.py):
// a full server with Retry-After, a fault of the server's, a file that is
// not there or may not be fetched, a line that drops, a redirect to http://.
#include "net/fetch_file.h"
#include "net/https_source.h"
#include "net/incoming_file.h"
#include "net/source_list.h"
#include "net/transfer_worker.h"

#include "certificates.h"
#include "row_name.h"
#include "transfer_recorder.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

namespace {

QByteArray big()
{
    QByteArray bytes;
    for (int i = 0; bytes.size() < 200000; ++i)
        bytes += QByteArray::number(i) + ' ';
    return bytes;
}

class HttpsFaults : public ::testing::Test {
public:
    void SetUp() override
    {
        ASSERT_TRUE(certificates.make("IP:127.0.0.1")) << certificates.error.toStdString();
        for (const auto& [name, content] : {std::pair{"small.txt", QByteArray("hello")}, std::pair{"big.bin", big()}}) {
            QFile file(root.filePath(name));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        server.start("python3", {VYKINST_HTTPSD, "--root", root.path(), "--cert", certificates.certificate(), "--key",
                                 certificates.key(), "--log", root.filePath("requests.log"), "--exit-with-stdin"});
        ASSERT_TRUE(server.waitForReadyRead(10000)) << server.readAllStandardError().toStdString();
        host = "127.0.0.1:" + QString::fromUtf8(server.readLine()).section(' ', 1).trimmed();
    }
    void TearDown() override
    {
        server.closeWriteChannel();
        if (!server.waitForFinished(5000))
            server.kill();
        server.waitForFinished(3000);
    }

    std::unique_ptr<vyk::SourceConnection> open(const QString& folder, bool trusted = true) const
    {
        vyk::ServerSettings settings;
        if (trusted)
            settings.caFile = certificates.ca();
        return vyk::HttpsSource(host, "/" + folder + "/", settings, std::chrono::seconds(5)).open();
    }

    QString url(const QString& path) const { return "https://" + host + "/" + path; }

    // Settings whose server is not there: the mirrors serve.
    static vyk::ServerSettings serverDown()
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost);
        const int closed = probe.serverPort();
        probe.close();
        vyk::ServerSettings settings;
        settings.host = QStringLiteral("127.0.0.1:%1").arg(closed);
        settings.password = "unused";
        return settings;
    }

    QStringList requests() const
    {
        QFile log(root.filePath("requests.log"));
        log.open(QIODevice::ReadOnly);
        return QString::fromUtf8(log.readAll()).split('\n', Qt::SkipEmptyParts);
    }

    vyk::test::PrivateCertificates certificates;
    QTemporaryDir root;
    QTemporaryDir target;
    QProcess server;
    QString host;
};

TEST_F(HttpsFaults, ServerRefusalsAtConnectSayWhatTheRunDoesNext)
{
    const struct {
        const char* folder;
        bool trusted;
        vyk::ConnectFailure failure;
        QString message;
    } rows[] = {
        {"busy", true, vyk::ConnectFailure::busy,
         "503 Service Unavailable: " + url("busy/") + " is busy and asks to come back in 7 s"},
        {"slow-down", true, vyk::ConnectFailure::busy,
         "429 Too Many Requests: " + url("slow-down/") + " is busy and asks to come back in 120 s"},
        {"broken", true, vyk::ConnectFailure::unreachable,
         "500 Internal Server Error: the server of " + url("broken/") + " has a fault of its own; try again later"},
        {"files", false, vyk::ConnectFailure::login, "The certificate of " + url("files/") + " cannot be trusted"},
        // A mirror is given no login: its 401 is no fault of the settings' user or password.
        {"login", true, vyk::ConnectFailure::other, "401 Unauthorized: " + url("login/")},
    };
    for (const auto& row : rows) {
        const auto connection = open(row.folder, row.trusted);
        try {
            connection->connect();
            ADD_FAILURE() << row.folder << ": connected";
        } catch (const vyk::SourceError& error) {
            EXPECT_EQ(error.connectFailure(), row.failure) << row.folder;
            EXPECT_TRUE(error.message().startsWith(row.message)) << error.message().toStdString();
        }
    }
    const auto files = open("files");
    EXPECT_NO_THROW(files->connect()) << "a folder without an index (404) is still a server that answers";
    EXPECT_EQ(files->fetchSmall("small.txt", 100), "hello");
}

TEST_F(HttpsFaults, AFilesRefusalOrFaultIsOfItsKindAndLeavesNothing)
{
    const struct {
        const char* folder;
        const char* name;
        vyk::FetchFailure failure;
        QString message;
    } rows[] = {
        {"files", "missing.bin", vyk::FetchFailure::refused,
         "404 Not Found: " + url("files/missing.bin") + " is not on this server"},
        {"forbidden", "small.txt", vyk::FetchFailure::refused,
         "403 Forbidden: " + url("forbidden/small.txt") + " may not be fetched from this server"},
        {"drop", "big.bin", vyk::FetchFailure::broken, "Connection to https://"},
        {"to-http", "small.txt", vyk::FetchFailure::refused,
         "https://" + host + "/to-http/ sent the transfer elsewhere"},
        {"encoded", "small.txt", vyk::FetchFailure::refused,
         url("encoded/") + " sent the file encoded (Content-Encoding: gzip), not as its own bytes"},
    };
    vyk::ChunkWriter::Pool buffers;
    for (const auto& row : rows) {
        const auto connection = open(row.folder);
        ASSERT_NO_THROW(connection->connect()) << row.folder;
        vyk::FetchRequest request{row.name, target.filePath(row.name), true, {}, -1, {}};
        vyk::FetchPlacing placing;
        placing.buffers = &buffers;
        try {
            vyk::fetchFile(*connection, request, placing);
            ADD_FAILURE() << row.folder << ": fetched";
        } catch (const vyk::SourceError& error) {
            EXPECT_EQ(error.fetchFailure(), row.failure) << row.folder << ": " << error.message().toStdString();
            EXPECT_TRUE(error.message().startsWith(row.message)) << error.message().toStdString();
        }
        EXPECT_FALSE(QFile::exists(target.filePath(row.name))) << row.folder;
    }
    EXPECT_TRUE(QDir(target.path()).entryList(QDir::Files | QDir::Hidden).isEmpty()) << "no staging left";
}

TEST(RetryAfter, IsSecondsOrAnHttpDate)
{
    const QDateTime now = QDateTime::fromString("2027-01-02T10:00:00Z", Qt::ISODate);
    EXPECT_EQ(vyk::retryAfterSeconds("120", now), 120);
    EXPECT_EQ(vyk::retryAfterSeconds("Sat, 02 Jan 2027 10:01:30 GMT", now), 90);
    EXPECT_EQ(vyk::retryAfterSeconds("Sat, 02 Jan 2027 09:00:00 GMT", now), 0) << "a time past is now";
    EXPECT_EQ(vyk::retryAfterSeconds("soon", now), -1);
    EXPECT_EQ(vyk::retryAfterSeconds("-5", now), -1);
}

// A line that drops in the middle of a file costs only what was lost: the
// next try asks for the rest (Range), and the digest guards the whole.
TEST_F(HttpsFaults, ABrokenLineGoesOnFromTheStagedBytesWithRange)
{
    vyk::ServerSettings settings = serverDown();
    settings.caFile = certificates.ca();
    vyk::Mirror mirror;
    mirror.scheme = vyk::Mirror::https;
    mirror.caFile = certificates.ca();
    mirror.host = host;
    mirror.path = "/drop-once/";
    settings.mirrors << mirror;
    settings.sha256.insert("big.bin", QCryptographicHash::hash(big(), QCryptographicHash::Sha256).toHex());

    vyk::TransferWorker worker(vyk::transferRequest(
        settings, target.path() + "/", std::vector<vyk::ManifestEntry>{{"big.bin", true}}, std::chrono::seconds(5)));
    vyk::test::TransferRecorder events;
    const vyk::TransferOutcome outcome = vyk::test::runOnThread(worker, events);

    EXPECT_TRUE(outcome.ok) << events.lines.join(" | ").toStdString();
    ASSERT_EQ(outcome.files.size(), 1u);
    EXPECT_EQ(outcome.files[0].kind, vyk::FileOutcome::fetched);
    EXPECT_EQ(outcome.files[0].sourceIndex, 1);
    QFile fetched(target.filePath("big.bin"));
    ASSERT_TRUE(fetched.open(QIODevice::ReadOnly));
    EXPECT_EQ(fetched.readAll(), big());
    EXPECT_TRUE(requests().contains("GET /drop-once/big.bin bytes=100000-")) << requests().join(" | ").toStdString();
    EXPECT_TRUE(events.notes.join('\n').contains("big.bin went on from byte 100000 and arrived whole"))
        << events.notes.join(" | ").toStdString();
}

// No source holds the run: one that takes the connection and never answers
// costs one probe's time-out (not one for each connection in a row), and
// one that trickles is left for the next, which goes on from the staged bytes.
TEST_F(HttpsFaults, ASilentAndATricklingMirrorAreLeftForTheHealthyOneBehind)
{
    vyk::ServerSettings settings = serverDown();
    for (const char* folder : {"/silent/", "/trickle/", "/files/"}) {
        vyk::Mirror mirror;
        mirror.scheme = vyk::Mirror::https;
        mirror.caFile = certificates.ca();
        mirror.host = host;
        mirror.path = folder;
        settings.mirrors << mirror;
    }
    settings.sha256.insert("big.bin", QCryptographicHash::hash(big(), QCryptographicHash::Sha256).toHex());
    settings.sha256.insert("small.txt", QCryptographicHash::hash("hello", QCryptographicHash::Sha256).toHex());

    vyk::TransferWorker worker(vyk::transferRequest(
        settings, target.path() + "/", std::vector<vyk::ManifestEntry>{{"big.bin", true}, {"small.txt", true}},
        std::chrono::seconds(2)));
    vyk::test::TransferRecorder events;
    const vyk::TransferOutcome outcome = vyk::test::runOnThread(worker, events);

    EXPECT_TRUE(outcome.ok) << events.lines.join(" | ").toStdString() << events.notes.join(" | ").toStdString();
    ASSERT_EQ(outcome.files.size(), 2u);
    EXPECT_EQ(outcome.files[0].sourceIndex, 3) << "big.bin from the healthy mirror";
    QFile fetched(target.filePath("big.bin"));
    ASSERT_TRUE(fetched.open(QIODevice::ReadOnly));
    EXPECT_EQ(fetched.readAll(), big());
    const QStringList asked = requests();
    EXPECT_EQ(asked.filter("/silent/").size(), 1)
        << "one probe of the silent mirror: " << asked.join(" | ").toStdString();
    EXPECT_TRUE(asked.contains("GET /trickle/big.bin -")) << asked.join(" | ").toStdString();
    const QStringList rest = asked.filter("GET /files/big.bin bytes=");
    ASSERT_EQ(rest.size(), 1) << "the healthy mirror goes on from what trickled in: "
                              << asked.join(" | ").toStdString();
    EXPECT_NE(rest[0], "GET /files/big.bin bytes=0-");
    EXPECT_TRUE(events.notes.join('\n').contains("sent less than 1024 bytes a second for 2 s"))
        << events.notes.join(" | ").toStdString();
}

}  // namespace
