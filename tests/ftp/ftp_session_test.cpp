// The FTP session against a real server on 127.0.0.1.
#include "net/ftp_replies.h"
#include "net/ftp_session.h"

#include "ftp_server.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include "row_name.h"

#include <gtest/gtest.h>

#include <thread>

#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

using vyk::FtpError;
using vyk::FtpSession;
using vyk::test::FtpServer;

namespace {

// Makes repeatable content: byte i is the low eight bits of i * 31 + seed, so seed 1 gives 1, 32,
// 63 and so on, repeating after 256 bytes. The product fits an int up to about 69 million bytes;
// the largest size used here is 10 MiB.
QByteArray pattern(int size, char seed)
{
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        data[i] = static_cast<char>((i * 31 + seed) & 0xff);
    return data;
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened gives a marker instead of empty data, so a comparison tells a
    // missing file from an empty one.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    // ASSERT_TRUE leaves only this helper, which is why it must return void; the calling test
    // records the failure and goes on.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// The digest comes out in lower-case hex; the test of a matching checksum turns it to upper case
// on purpose.
QString sha256Hex(const QByteArray& data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

// Runs `operation` and returns the FtpError's message ("" when none was thrown).
template<typename F>
QString errorOf(F&& operation)
{
    // Only FtpError is turned into text. Another exception passes through and fails the test, and
    // an empty result stands for success, so an FtpError with an empty message would look like no
    // error.
    try {
        operation();
    } catch (const FtpError& error) {
        return error.message();
    }
    return {};
}

// A session set up for the given server but, despite the name, not yet connected. Tests can
// therefore still set a cancel flag or require TLS before they call connect() themselves.
struct Connected {
    FtpSession ftp;
    explicit Connected(const FtpServer& server, std::chrono::milliseconds timeout = std::chrono::seconds(5))
    {
        ftp.setHost(server.host());
        ftp.setPassword(server.password());
        ftp.setResponseTimeout(timeout);
    }
};

}  // namespace

TEST(FtpSession, SpeaksTwoCommandsPerFileAndSaysGoodbye)
{
    FtpServer server;
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    // 3 MiB and 17 bytes, 3145745 in all, so the content does not end on a round block boundary.
    const QByteArray big = pattern(3 * 1024 * 1024 + 17, 1);
    server.addFile("vyk.exe", big);
    server.addFile("name with blank.txt", "hello");
    QTemporaryDir target;

    Connected c(server);
    c.ftp.connect();
    ASSERT_TRUE(c.ftp.connected());
    c.ftp.changeDir("/");
    c.ftp.binary();
    qint64 lastDone = 0, lastTotal = 0;
    // The empty digest asks for no checksum. The callback keeps just its latest figures, which
    // after the transfer must both equal the file's full size.
    c.ftp.get("/vyk.exe", target.filePath("vyk.exe"), true, {}, [&](qint64 done, qint64 total) {
        lastDone = done;
        lastTotal = total;
    });
    c.ftp.get("/name with blank.txt", target.filePath("name with blank.txt"), true);
    c.ftp.disconnect();
    EXPECT_FALSE(c.ftp.connected());

    EXPECT_EQ(readFile(target.filePath("vyk.exe")), big);
    EXPECT_EQ(readFile(target.filePath("name with blank.txt")), QByteArray("hello"));
    EXPECT_EQ(lastDone, big.size());
    EXPECT_EQ(lastTotal, big.size()) << "the size comes from the 150 reply";

    // Read after disconnect(), since QUIT belongs to the expected list.
    const QStringList commands = server.commands();
    const QStringList expected = {"USER files",    "PASS ******", "PWD",
                                  "CWD /",         "EPSV",        "TYPE I",
                                  "RETR /vyk.exe", "EPSV",        "RETR /name with blank.txt",
                                  "QUIT"};
    EXPECT_EQ(commands, expected) << commands.join(" | ").toStdString();
    // Hidden files are counted too, because a temporary file whose name starts with a dot would
    // otherwise go unnoticed.
    EXPECT_EQ(QDir(target.path()).entryList(QDir::Files | QDir::Hidden).size(), 2) << "no temporary file left";
}

// The second connect must fail without harming the first: the session still counts as connected
// afterwards.
TEST(FtpSession, ConnectWhileConnectedIsRefused)
{
    FtpServer server;
    ASSERT_TRUE(server.start());
    Connected c(server);
    c.ftp.connect();
    EXPECT_EQ(errorOf([&] { c.ftp.connect(); }), "Verbindung besteht bereits.");
    EXPECT_TRUE(c.ftp.connected());
}

TEST(FtpSession, RefusedLoginCarriesTheServersReplyAndNeverThePassword)
{
    // The server gets a password of its own here, so that finding it in the message could not be a
    // chance match with ordinary words.
    FtpServer server({"--refuse-login"}, "Pa55-never-shown");
    ASSERT_TRUE(server.start());
    Connected c(server);
    const QString message = errorOf([&] { c.ftp.connect(); });
    EXPECT_TRUE(message.startsWith("530")) << message.toStdString();
    EXPECT_FALSE(message.contains(server.password()));
    EXPECT_FALSE(c.ftp.connected());
    // The failed connect closed the connection: connecting again is a new try.
    EXPECT_TRUE(errorOf([&] { c.ftp.connect(); }).startsWith("530"));
}

// The server floods its reply to CWD, so login works and the failure falls in changeDir. The
// message must name the host, the step and the folder. Afterwards the session must count as
// disconnected, as a reply without an end leaves no point from which to read the next one.
TEST(FtpSession, AnEndlessReplyIsNamedAsSuch)
{
    FtpServer server({"--flood-reply", "CWD"});
    ASSERT_TRUE(server.start());
    Connected c(server);
    c.ftp.connect();
    const QString message = errorOf([&] { c.ftp.changeDir("/"); });
    EXPECT_TRUE(message.startsWith("Connection to the server lost: the reply of " + server.host() +
                                   " while changing to the folder / did not end (Too large response headers"))
        << message.toStdString();
    EXPECT_FALSE(c.ftp.connected());
}

// The wait is cut to one second, and the message must state that same limit in whole seconds.
TEST(FtpSession, ServerThatNeverGreetsTimesOut)
{
    FtpServer server({"--no-greeting"});
    ASSERT_TRUE(server.start());
    Connected c(server, std::chrono::seconds(1));
    const QString message = errorOf([&] { c.ftp.connect(); });
    EXPECT_EQ(message, QString("No reply from %1 within 1 s while logging in").arg(server.host()));
    EXPECT_FALSE(c.ftp.connected());
}

TEST(FtpSession, CancelEndsTheWaitForAGreeting)
{
    FtpServer server({"--no-greeting"});
    ASSERT_TRUE(server.start());
    // The session holds a pointer to this flag. Declared before the session, it is destroyed after
    // it.
    std::atomic_bool cancel{false};
    Connected c(server, std::chrono::seconds(60));
    c.ftp.setCancelFlag(&cancel);
    // The flag is set from a second thread because connect() blocks this one. The 200 ms lie far
    // below the 60 s limit, so the message shows which of the two ended the wait.
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        cancel = true;
    });
    const QString message = errorOf([&] { c.ftp.connect(); });
    canceller.join();
    EXPECT_EQ(message, "Transfer cancelled") << "not the 60 s response time-out";
    EXPECT_FALSE(c.ftp.connected());
}

// Relies on nothing listening on port 1 of the local machine, so that the system itself refuses.
// The wording is compared without regard to case.
TEST(FtpSession, RefusedConnectionCarriesTheSystemsMessage)
{
    FtpSession ftp;
    ftp.setHost("127.0.0.1:1");
    ftp.setPassword("x");
    const QString message = errorOf([&] { ftp.connect(); });
    EXPECT_TRUE(message.contains("refused", Qt::CaseInsensitive)) << message.toStdString();
}

// A name with several addresses: the first refuses (the server does not
// listen on IPv6, or that address is gone), the next one is in.
struct AddressesCase {
    const char* name;
    const char* addresses;  // in the order the name gives them
};

class AddressesOfOneName : public ::testing::TestWithParam<AddressesCase> {};

TEST_P(AddressesOfOneName, AreTriedUntilOneTakesTheConnection)
{
    FtpServer server;
    ASSERT_TRUE(server.start());
    server.addFile("a.txt", "from the second address");
    QTemporaryDir target;
    FtpSession ftp;
    ftp.setHost(QStringLiteral("several.test:%1").arg(server.port()));
    ftp.setAddresses({QStringLiteral("several.test:%1:%2").arg(server.port()).arg(GetParam().addresses)});
    ftp.setPassword(server.password());
    ftp.setResponseTimeout(std::chrono::seconds(5));
    const QString message = errorOf([&] {
        ftp.connect();
        ftp.get("/a.txt", target.filePath("a.txt"), true);
    });
    EXPECT_EQ(message, "");
    EXPECT_TRUE(ftp.connected());
    EXPECT_EQ(readFile(target.filePath("a.txt")), QByteArray("from the second address"));
}

// The second row needs no IPv6 on the machine that runs the tests.
INSTANTIATE_TEST_SUITE_P(Names, AddressesOfOneName,
                         ::testing::Values(AddressesCase{"IPv6ThenIPv4", "[::1],127.0.0.1"},
                                           AddressesCase{"TwoIPv4", "127.0.0.2,127.0.0.1"}),
                         vyk::test::RowName());

#ifndef _WIN32
// The sockets of this process connected to `port` on 127.0.0.1, and
// whether each has TCP keep-alive on.
std::vector<bool> keepAliveOfSocketsTo(int port)
{
    std::vector<bool> found;
    // There is no list of the sockets to ask for, so the first 1024 descriptors are tried in turn.
    // getpeername fails for those that are closed, not sockets or not connected, and these are
    // skipped.
    for (int fd = 0; fd < 1024; ++fd) {
        sockaddr_in peer{};
        // Set anew for each descriptor, because getpeername writes the actual length back into it.
        socklen_t length = sizeof(peer);
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 || peer.sin_family != AF_INET)
            continue;
        int on = 0;
        socklen_t size = sizeof(on);
        if (getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, &size) != 0)
            continue;
        // Port 0 stands for any port. Address and port arrive in network byte order and are
        // converted before the comparison.
        if (ntohl(peer.sin_addr.s_addr) == INADDR_LOOPBACK && (ntohs(peer.sin_port) == port || port == 0))
            found.push_back(on != 0);
    }
    return found;
}
#endif

// A control connection silent during a long transfer, and the data
// connection of a file that takes its time, are kept known to the routers
// on the way.
TEST(FtpSession, ControlAndDataConnectionsKeepAlive)
{
#ifdef _WIN32
    GTEST_SKIP() << "the sockets are looked at through POSIX calls";
#else
    // The stalled file holds its data connection open long enough for the sockets to be looked at.
    FtpServer server({"--stall", "slow.bin"});
    ASSERT_TRUE(server.start());
    server.addFile("slow.bin", QByteArray(1000, 's'));
    QTemporaryDir target;
    Connected c(server, std::chrono::seconds(3));
    c.ftp.connect();
    const std::vector<bool> control = keepAliveOfSocketsTo(server.port());
    // Must hold before control[0] is read: an empty list would be indexed out of bounds.
    ASSERT_EQ(control.size(), 1u);
    EXPECT_TRUE(control[0]) << "the control connection";

    // errorOf is used for its catch alone and the message is dropped. An FtpError that left the
    // thread's function would end the whole program.
    std::thread fetching([&] { errorOf([&] { c.ftp.get("/slow.bin", target.filePath("slow.bin"), true); }); });
    // The data connection's port is the server's choice: every socket to 127.0.0.1.
    std::vector<bool> all;
    // Polls for at most 100 times 20 ms, about 2 s, which stays below the session's 3 s response
    // time-out, and stops as soon as two sockets are seen.
    for (int i = 0; i < 100 && all.size() < 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        all = keepAliveOfSocketsTo(0);
    }
    // Joined before the next ASSERT, which may return from the test: destroying a thread that is
    // still joinable terminates the program.
    fetching.join();
    ASSERT_GE(all.size(), 2u) << "the control and the data connection";
    for (const bool on : all)
        EXPECT_TRUE(on);
#endif
}

TEST(FtpSession, ProxyFromTheEnvironmentIsIgnored)
{
    FtpServer server;
    ASSERT_TRUE(server.start());
    server.addFile("a.txt", "direct");
    // Both variables point to port 1, where no proxy is expected, so a session that heeded them
    // could not fetch the file. They are set after the server has started.
    qputenv("ftp_proxy", "http://127.0.0.1:1");
    qputenv("all_proxy", "http://127.0.0.1:1");
    QTemporaryDir target;
    Connected c(server);
    const QString message = errorOf([&] {
        c.ftp.connect();
        c.ftp.get("/a.txt", target.filePath("a.txt"), true);
    });
    // errorOf has already caught an FtpError, so these lines run after a failed fetch too and
    // later tests do not inherit the proxy.
    qunsetenv("ftp_proxy");
    qunsetenv("all_proxy");
    EXPECT_EQ(message, "");
    EXPECT_EQ(readFile(target.filePath("a.txt")), QByteArray("direct"));
}

TEST(FtpSession, RequiredTlsIsNotSilentlyDropped)
{
    FtpServer server;  // speaks no TLS
    ASSERT_TRUE(server.start());
    Connected c(server);
    c.ftp.setTlsRequired(true);
    // The expected text stops after the first digit of the server's answer, so any reply in the
    // 500 range will do.
    EXPECT_TRUE(errorOf([&] { c.ftp.connect(); })
                    .startsWith(QString("The server %1 does not offer TLS, which the settings require (it answered: 5")
                                    .arg(server.host())));
    EXPECT_FALSE(c.ftp.connected());
}

// With the replace flag off, an existing target must fail the get before a RETR is sent, not after
// the download. The same session then fetches the file once the target is gone, so the refusal
// does not cost the connection.
TEST(FtpSession, FileWithoutReplaceFlagIsNeverOverwrittenAndNotFetched)
{
    FtpServer server;
    ASSERT_TRUE(server.start());
    server.addFile("rates.txt", "new rates");
    QTemporaryDir target;
    writeFile(target.filePath("rates.txt"), "my rates");
    Connected c(server);
    c.ftp.connect();
    EXPECT_EQ(errorOf([&] { c.ftp.get("/rates.txt", target.filePath("rates.txt"), false); }),
              "Die Zieldatei existiert bereits.");
    EXPECT_EQ(readFile(target.filePath("rates.txt")), QByteArray("my rates"));
    EXPECT_FALSE(server.commands().join(' ').contains("RETR")) << "no transfer takes place";
    // Without the file the same get creates it.
    QFile::remove(target.filePath("rates.txt"));
    c.ftp.get("/rates.txt", target.filePath("rates.txt"), false);
    EXPECT_EQ(readFile(target.filePath("rates.txt")), QByteArray("new rates"));
}

// get() does not create the folder "missing"; the error must carry both its own text and the
// system's reason.
TEST(FtpSession, MissingTargetFolderFailsWithTheSystemsMessage)
{
    FtpServer server;
    ASSERT_TRUE(server.start());
    server.addFile("a.txt", "x");
    QTemporaryDir base;
    Connected c(server);
    c.ftp.connect();
    const QString message = errorOf([&] { c.ftp.get("/a.txt", base.filePath("missing/a.txt"), true); });
    EXPECT_TRUE(message.startsWith("Cannot create file")) << message.toStdString();
    EXPECT_TRUE(message.contains("No such file or directory")) << message.toStdString();
    EXPECT_TRUE(c.ftp.connected()) << "a local failure leaves the connection usable";
}

// ---- failures never lose the file that was there ----------------------------

struct KeepCase {
    const char* name;
    QStringList faults;
    QString remote;  // what to fetch
    // When set, the SHA-256 of other content is passed to get(); otherwise the digest is empty and
    // no checksum is compared.
    bool wrongDigest;
    const char* messageStart;
};

class FailedTransferKeepsOldFile : public ::testing::TestWithParam<KeepCase> {};

// Each row breaks the fetch in its own way, then asks for the same outcome: the old content is
// unchanged and the folder holds that one file, hidden ones included.
TEST_P(FailedTransferKeepsOldFile, AndLeavesNoPartialFile)
{
    const KeepCase& row = GetParam();
    FtpServer server(row.faults);
    ASSERT_TRUE(server.start());
    // 2 MiB are 2097152 bytes, a figure that the ShortTransferReportedComplete row repeats in its
    // message; change both together.
    const QByteArray fresh = pattern(2 * 1024 * 1024, 7);
    server.addFile("vyk.exe", fresh);
    QTemporaryDir target;
    writeFile(target.filePath("vyk.exe"), "the old program");

    Connected c(server);
    c.ftp.connect();
    const QByteArray digest = row.wrongDigest ? sha256Hex("something else").toLatin1() : QByteArray();
    // The replace flag is on, so nothing but the failure itself keeps the old file in place.
    const QString message = errorOf([&] { c.ftp.get(row.remote, target.filePath("vyk.exe"), true, digest); });

    EXPECT_TRUE(message.startsWith(row.messageStart)) << message.toStdString();
    EXPECT_EQ(readFile(target.filePath("vyk.exe")), QByteArray("the old program"));
    EXPECT_EQ(QDir(target.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"vyk.exe"});
}

// The rows fail at different stages: no such file, a break during the data, an end reported as
// good after 1048576 of 2097152 bytes, and a complete file with the wrong digest. In the third,
// the server's final reply gives no hint, so the byte count has to.
INSTANTIATE_TEST_SUITE_P(
    Faults, FailedTransferKeepsOldFile,
    ::testing::Values(KeepCase{"MissingOnServer", {}, "/nothere.exe", false, "550"},
                      KeepCase{"DataConnectionDropped", {"--drop-data", "vyk.exe"}, "/vyk.exe", false, "426"},
                      KeepCase{"ShortTransferReportedComplete",
                               {"--truncate", "vyk.exe"},
                               "/vyk.exe",
                               false,
                               "Transfer incomplete: 1048576 of 2097152 bytes"},
                      KeepCase{"ChecksumMismatch", {}, "/vyk.exe", true, "Checksum mismatch"}),
    vyk::test::RowName());

TEST(FtpSession, MatchingChecksumReplacesTheFile)
{
    FtpServer server;
    ASSERT_TRUE(server.start());
    const QByteArray fresh = pattern(100000, 3);
    server.addFile("vyk.exe", fresh);
    QTemporaryDir target;
    writeFile(target.filePath("vyk.exe"), "old");
    Connected c(server);
    c.ftp.connect();
    // The digest is given in upper case, so the comparison has to ignore the case of hex digits.
    c.ftp.get("/vyk.exe", target.filePath("vyk.exe"), true, sha256Hex(fresh).toUpper().toLatin1());
    EXPECT_EQ(readFile(target.filePath("vyk.exe")), fresh);
}

// The flag is raised 300 ms into a throttled 10 MiB transfer. The canceller starts only after
// connect() has returned, so it is the transfer and not the login that is cancelled.
TEST(FtpSession, CancelStopsASlowTransferAndKeepsTheOldFile)
{
    FtpServer server({"--slow", "200000"});
    ASSERT_TRUE(server.start());
    server.addFile("big.dat", pattern(10 * 1024 * 1024, 5));
    QTemporaryDir target;
    writeFile(target.filePath("big.dat"), "old");
    std::atomic_bool cancel{false};
    Connected c(server);
    c.ftp.setCancelFlag(&cancel);
    c.ftp.connect();
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        cancel = true;
    });
    const QString message = errorOf([&] { c.ftp.get("/big.dat", target.filePath("big.dat"), true); });
    canceller.join();
    EXPECT_EQ(message, "Transfer cancelled");
    EXPECT_EQ(readFile(target.filePath("big.dat")), QByteArray("old"));
    EXPECT_EQ(QDir(target.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"big.dat"});
}

// ---- a lost connection is not silently replaced ------------------------------

struct LossCase {
    const char* name;
    QStringList faults;
    // Looked for anywhere in the error of the second file, the one that meets the loss.
    const char* messagePart;
};

class LostConnection : public ::testing::TestWithParam<LossCase> {};

// The faults are set to strike after one file: a.txt arrives, b.txt meets the loss and c.txt finds
// no connection. A single USER in the server's record proves that the session did not log in again
// behind the caller's back.
TEST_P(LostConnection, FailsEveryLaterFileWithoutLoggingInAgain)
{
    FtpServer server(GetParam().faults);
    ASSERT_TRUE(server.start());
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
        server.addFile(name, name);
    QTemporaryDir target;
    Connected c(server);
    c.ftp.connect();
    c.ftp.get("/a.txt", target.filePath("a.txt"), true);
    const QString second = errorOf([&] { c.ftp.get("/b.txt", target.filePath("b.txt"), true); });
    const QString third = errorOf([&] { c.ftp.get("/c.txt", target.filePath("c.txt"), true); });
    EXPECT_TRUE(second.contains(GetParam().messagePart)) << second.toStdString();
    // Any error will do for the third file; its wording may differ from that of the second.
    EXPECT_FALSE(third.isEmpty());
    EXPECT_FALSE(c.ftp.connected());
    EXPECT_FALSE(QFile::exists(target.filePath("b.txt")));
    EXPECT_EQ(server.commands().filter("USER").size(), 1) << server.commands().join(" | ").toStdString();
}

// One row closes the control connection outright, the other announces the end with a 421 reply;
// both must leave the session disconnected.
INSTANTIATE_TEST_SUITE_P(Faults, LostConnection,
                         ::testing::Values(LossCase{"ControlDropped",
                                                    {"--drop-control-after", "1"},
                                                    "Connection to the server lost: the server closed the connection"},
                                           LossCase{"Reply421", {"--reply-421-after", "1"}, "421"}),
                         vyk::test::RowName());

// ---- the size listing ----------------------------------------------------------

TEST(FtpSession, ListsEveryFilesSizeOnceOrSaysItCannot)
{
    FtpServer server;
    ASSERT_TRUE(server.start());
    server.addFile("vyk.exe", pattern(123457, 1));
    server.addFile("name with blank.txt", "hello");
    // A folder beside the files, which the expected sizes below leave out.
    QDir(server.root()).mkdir("folder");
    Connected c(server);
    c.ftp.connect();
    const auto sizes = c.ftp.listSizes("/");
    ASSERT_TRUE(sizes.has_value());
    // The extra parentheses keep the commas of the braced list from splitting the macro's
    // arguments.
    EXPECT_EQ(*sizes, (QHash<QString, qint64>{{"vyk.exe", 123457}, {"name with blank.txt", 5}}));

    // A server without MLSD must give no value at all, which the caller can tell from an empty
    // folder's empty list.
    FtpServer refusing({"--no-mlsd"});
    ASSERT_TRUE(refusing.start());
    Connected r(refusing);
    r.ftp.connect();
    EXPECT_FALSE(r.ftp.listSizes("/").has_value());
    EXPECT_TRUE(r.ftp.connected()) << "a refused listing leaves the connection usable";
}

// Fact names and values match in any case, and the name is what follows the blank after the facts,
// so "a b.txt" keeps its own blank. Lines may end in CRLF or in LF alone, and names are read as
// UTF-8. Folders and entries whose size is missing, negative or not a number are left out rather
// than listed as 0.
TEST(MlsdListing, TakesSizesOfPlainFilesOnly)
{
    const QByteArray listing = "type=file;size=42;modify=20260101000000; a b.txt\r\n"
                               "Type=File;Size=7; upper.txt\r\n"
                               "type=dir;size=4096; folder\r\n"
                               "type=cdir; .\r\n"
                               "type=file;size=-5; negative\r\n"
                               "type=file;size=x; garbage\r\n"
                               "type=file; nosize\r\n"
                               "no facts at all\n"
                               "type=file;size=9;unique=1; ünïcode\n";
    EXPECT_EQ(vyk::parseMlsdSizes(listing),
              (QHash<QString, qint64>{{"a b.txt", 42}, {"upper.txt", 7}, {QString::fromUtf8("ünïcode"), 9}}));
}

struct StatedSizeCase {
    const char* name;
    QString reply;
    // -1 where the reply states no usable size.
    qint64 size;
};

class StatedSize : public ::testing::TestWithParam<StatedSizeCase> {};

TEST_P(StatedSize, IsTakenOnlyFromAWholeDecimalNumber)
{
    EXPECT_EQ(vyk::statedSizeInReply(GetParam().reply), GetParam().size);
}

// The twenty nines exceed the largest qint64, about 9.2e18, and must give -1 rather than a wrapped
// value. Arabic-Indic digits are refused although Unicode counts them as decimal digits. In the
// last row "(binary)" and "(1)" are passed over and the 12 of "(12 bytes)" is taken.
INSTANTIATE_TEST_SUITE_P(
    Replies, StatedSize,
    ::testing::Values(
        StatedSizeCase{"Stated", "150 Opening BINARY mode data connection for vyk.exe (1234 bytes).", 1234},
        StatedSizeCase{"None", "150 Opening BINARY mode data connection for vyk.exe", -1},
        StatedSizeCase{"TooLargeForASize", "150 Here (99999999999999999999 bytes)", -1},
        StatedSizeCase{"Negative", "150 Here (-5 bytes)", -1},
        StatedSizeCase{"OtherDigits", QString::fromUtf8("150 Here (\u0661\u0662 bytes)"), -1},
        StatedSizeCase{"Unclosed", "150 Here (12 bytes", -1},
        StatedSizeCase{"AfterOtherParentheses", "150 Opening (binary) data connection for a(1).exe (12 bytes)", 12}),
    vyk::test::RowName());

// The port that a passive reply names, for a message about a data connection.
struct PassivePortCase {
    const char* name;
    QString reply;
    // -1 where the reply names no valid port.
    int port;
};

class PassivePort : public ::testing::TestWithParam<PassivePortCase> {};

TEST_P(PassivePort, IsTakenOnlyWhereItIsAPort)
{
    EXPECT_EQ(vyk::passivePortInReply(GetParam().reply), GetParam().port);
}

// The classic form gives the port as two bytes, high one first: 157 * 256 + 89 is 40281, the same
// port as in the extended row, and 4 * 256 + 1 is 1025. Each byte is held to its range, so 300 is
// refused, as is 70000, which lies above the highest port, 65535.
INSTANTIATE_TEST_SUITE_P(
    Replies, PassivePort,
    ::testing::Values(PassivePortCase{"Extended", "229 Entering Extended Passive Mode (|||40281|)", 40281},
                      PassivePortCase{"Classic", "227 Entering Passive Mode (127,0,0,1,157,89).", 157 * 256 + 89},
                      PassivePortCase{"ClassicWithBlanks", "227 Entering Passive Mode (127, 0, 0, 1, 4, 1)", 1025},
                      PassivePortCase{"ByteOutOfRange", "227 Entering Passive Mode (127,0,0,1,300,1)", -1},
                      PassivePortCase{"Negative", "227 Entering Passive Mode (127,0,0,1,-1,5)", -1},
                      PassivePortCase{"ExtendedTooLarge", "229 Entering Extended Passive Mode (|||70000|)", -1},
                      PassivePortCase{"NoParentheses", "229 Entering Extended Passive Mode", -1}),
    vyk::test::RowName());

// A server that is full is waited for; a wrong password is never asked again.
struct BusyReplyCase {
    const char* name;
    QString reply;
    bool busy;
};

class BusyReply : public ::testing::TestWithParam<BusyReplyCase> {};

// Neither the code nor the text decides alone: 530 stands both for a full server and for a wrong
// password, and "Too many" in a 550 reply speaks of files.
TEST_P(BusyReply, IsAFullServerOnlyWhenItSaysSo)
{
    EXPECT_EQ(vyk::isServerBusyReply(GetParam().reply), GetParam().busy);
}

// Taking a wrong password for a full server would repeat a login that cannot succeed, so the two
// plain 530 refusals must stay false.
INSTANTIATE_TEST_SUITE_P(
    Replies, BusyReply,
    ::testing::Values(
        BusyReplyCase{"VsftpdMaxClients", "421 There are too many connected users, please try later.", true},
        BusyReplyCase{"VsftpdMaxPerIp", "421 There are too many connections from your internet address.", true},
        BusyReplyCase{"PureFtpdFull", "421 10 users (the maximum) are already logged in, sorry", true},
        BusyReplyCase{"ServiceNotAvailable", "421 Service not available, closing control connection.", true},
        BusyReplyCase{"ProftpdMaxClients",
                      "530 Sorry, the maximum number of clients (20) from your host are already connected.", true},
        BusyReplyCase{"ProftpdMaxClientsPerUser",
                      "530 Sorry, the maximum number of clients (3) for this user are already connected.", true},
        BusyReplyCase{"TooManyUsers530", "530 Too many users logged in, try again later", true},
        BusyReplyCase{"WrongPassword", "530 Login incorrect.", false},
        BusyReplyCase{"AuthenticationFailed", "530 Authentication failed.", false},
        BusyReplyCase{"NotFound", "550 Too many files: no such file", false},
        BusyReplyCase{"LoggedIn", "230 Login successful.", false}),
    vyk::test::RowName());

// ---- the password never shows ----------------------------------------------------

class EchoedPassword : public ::testing::TestWithParam<const char*> {};

// The server repeats the password in its refusal, encoded as the parameter says. The umlauts take
// two bytes each in UTF-8 and one in Latin-1, so a search for a single byte form would miss the
// others.
TEST_P(EchoedPassword, IsRedactedInEveryEncoding)
{
    const QString password = QString::fromUtf8("pässwört Geheim");
    FtpServer server({"--echo-password", GetParam()}, password);
    ASSERT_TRUE(server.start());
    Connected c(server);
    const QString message = errorOf([&] { c.ftp.connect(); });
    EXPECT_TRUE(message.startsWith("530 Login incorrect for password ****")) << message.toStdString();
    EXPECT_FALSE(message.contains("sswört")) << message.toStdString();
    // This part is plain ASCII and reads the same in each encoding, so it also reveals a password
    // of which only the beginning was masked.
    EXPECT_FALSE(message.contains("Geheim")) << message.toStdString();
}

// Test names may not contain the hyphen of "utf-8", hence the mapping. Any other value falls
// through to "Percent", so a fourth encoding needs a branch here, or two tests would share a name.
std::string encodingName(const ::testing::TestParamInfo<const char*>& row)
{
    const std::string encoding = row.param;
    return encoding == "utf-8" ? "Utf8" : encoding == "latin-1" ? "Latin1" : "Percent";
}

INSTANTIATE_TEST_SUITE_P(Encodings, EchoedPassword, ::testing::Values("utf-8", "latin-1", "percent"), encodingName);
