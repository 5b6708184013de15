// The transfer phase on its worker thread against a real server.
#include "net/chunk_writer.h"
#include "net/source_list.h"
#include "net/transfer_worker.h"
#include "platform/files.h"

#include "file_size_limit.h"
#include "ftp_server.h"
#include "transfer_recorder.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>

#include "row_name.h"

#include <gtest/gtest.h>

#include <functional>
#include <tuple>
#include <thread>

using vyk::ManifestEntry;
using vyk::TransferOutcome;
using vyk::TransferWorker;
using vyk::test::FtpServer;
using vyk::test::TransferRecorder;

namespace {

struct WorkerRun {
    QStringList lines;  // "*" marks a line that was selected
    QStringList upToDate;
    QStringList notes;              // what only the log says
    QList<QList<qint64>> runBytes;  // done, total, fetched
    QList<int> ended;               // the files' numbers, as their transfers ended
    TransferOutcome outcome;
};

// `cancelAfter`: the run is cancelled once that many files have begun.
// `prepare` may set up the worker and the hooks of what it tells before it runs.
WorkerRun runWorker(const FtpServer& server, const QString& target, std::vector<ManifestEntry> items,
                    QHash<QString, QByteArray> digests = {}, int cancelAfter = 0,
                    std::chrono::milliseconds replyTimeout = std::chrono::seconds(5),
                    const std::function<void(TransferWorker&, TransferRecorder&)>& prepare = {},
                    int connections = vyk::ServerSettings::kDefaultConnections,
                    std::optional<std::chrono::milliseconds> busyLimit = std::nullopt)
{
    vyk::ServerSettings settings;
    settings.host = server.host();
    settings.password = server.password();
    settings.sha256 = std::move(digests);
    settings.connections = connections;
    vyk::TransferRequest request = vyk::transferRequest(settings, target, std::move(items), replyTimeout);
    request.busyLimit = busyLimit;
    TransferWorker worker(std::move(request));
    TransferRecorder events(/*markSelected=*/true);
    if (prepare)
        prepare(worker, events);
    WorkerRun run;
    if (!events.onRunBytes)
        events.onRunBytes = [&](qint64 done, qint64 total, qint64 fetched) {
            run.runBytes.append({done, total, fetched});
        };
    if (!events.onEnded)
        events.onEnded = [&](int number) { run.ended << number; };
    int started = 0;
    if (!events.onStarted)
        events.onStarted = [&](int, int, const QString&) {
            if (++started == cancelAfter)
                worker.cancel();
        };
    run.outcome = vyk::test::runOnThread(worker, events);
    run.lines = events.lines;
    run.upToDate = events.upToDate;
    run.notes = events.notes;
    return run;
}

// An old copy in the target folder.
void writeOld(const QString& path, const QByteArray& content)
{
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write(content);
}

}  // namespace

TEST(TransferWorker, DownloadListHasTheSeventeenFilesInOrder)
{
    const auto& list = vyk::Manifest::product().entries();
    ASSERT_EQ(list.size(), 17u);
    EXPECT_EQ(list.front().name, "vyk.exe");
    EXPECT_EQ(list.back().name, "webedit-1.0-win32-installer-de.exe");
    QStringList kept;
    for (const auto& item : list)
        if (!item.replace)
            kept << item.name;
    EXPECT_EQ(kept, (QStringList{"rates.txt", "start.ini", "picks.txt"}));
}

TEST(TransferWorker, LogsFailedFilesAndGoesOn)
{
    FtpServer server;
    ASSERT_TRUE(server.start());
    server.addFile("one.exe", "1");
    server.addFile("three.txt", "3");
    QTemporaryDir target;
    const QString folder = target.path() + "/";
    QFile existing(folder + "three.txt");
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write("mine");
    existing.close();

    const WorkerRun run =
        runWorker(server, folder, {{"one.exe", true}, {"two.dll", true}, {"three.txt", false}, {"four.txt", false}},
                  {{"one.exe", QCryptographicHash::hash("1", QCryptographicHash::Sha256).toHex()}});

    ASSERT_EQ(run.lines.size(), 7) << run.lines.join(" | ").toStdString();
    EXPECT_EQ(run.lines[0], "*> to " + folder);
    EXPECT_EQ(run.lines[1], "> /two.dll");
    EXPECT_TRUE(run.lines[2].startsWith("*>   \"550 ")) << run.lines[2].toStdString();
    EXPECT_TRUE(run.lines[2].endsWith("\""));
    EXPECT_EQ(run.lines[3], "> /three.txt");
    EXPECT_EQ(run.lines[4], "*>   \"Die Zieldatei existiert bereits.\"");
    EXPECT_EQ(run.lines[5], "> /four.txt");
    EXPECT_FALSE(run.outcome.ok) << "two.dll has the replace flag";
    EXPECT_FALSE(run.outcome.stopped);
    EXPECT_EQ(run.outcome.verified.keys(), QStringList{"one.exe"});
    EXPECT_TRUE(server.commands().contains("QUIT"));
}

TEST(TransferWorker, FailedFilesWithoutReplaceFlagKeepTheRunSuccessful)
{
    FtpServer server;
    ASSERT_TRUE(server.start());
    server.addFile("one.exe", "1");
    QTemporaryDir target;
    const WorkerRun run = runWorker(server, target.path() + "/", {{"one.exe", true}, {"gone.txt", false}});
    EXPECT_TRUE(run.outcome.ok);
    EXPECT_EQ(run.lines.size(), 3);
    EXPECT_TRUE(run.outcome.verified.isEmpty()) << "no digest configured, nothing verified";
}

TEST(TransferWorker, ASecondRunFetchesOnlyWhatChangedOrIsNotPinned)
{
    FtpServer server;
    ASSERT_TRUE(server.start());
    const auto sha = [](const QByteArray& bytes) {
        return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
    };
    server.addFile("same.exe", "same program");
    server.addFile("changed.dll", "old library");
    server.addFile("tampered.exe", "published");
    server.addFile("unpinned.txt", "no digest");
    server.addFile("kept.txt", "kept");
    const std::vector<ManifestEntry> items{
        {"same.exe", true}, {"changed.dll", true}, {"tampered.exe", true}, {"unpinned.txt", true}, {"kept.txt", false}};
    QHash<QString, QByteArray> digests{
        {"same.exe", sha("same program")}, {"changed.dll", sha("old library")}, {"tampered.exe", sha("published")}};
    QTemporaryDir target;
    const QString folder = target.path() + "/";
    const WorkerRun first = runWorker(server, folder, items, digests);
    ASSERT_TRUE(first.outcome.ok);
    EXPECT_TRUE(first.upToDate.isEmpty());
    const qsizetype retrBefore = server.commands().filter("RETR").size();
    EXPECT_EQ(retrBefore, 5);

    // The product changes one file; a local copy is altered with its size kept.
    server.addFile("changed.dll", "new library!");
    digests["changed.dll"] = sha("new library!");
    QFile tampered(folder + "tampered.exe");
    ASSERT_TRUE(tampered.open(QIODevice::WriteOnly));
    tampered.write("PUBLISHED");
    tampered.close();

    const WorkerRun second = runWorker(server, folder, items, digests);
    EXPECT_TRUE(second.outcome.ok);
    EXPECT_EQ(second.upToDate, QStringList{"same.exe"});
    QStringList retrieved = server.commands().filter("RETR").mid(retrBefore);
    retrieved.sort();  // several connections: any order
    EXPECT_EQ(retrieved.join(" "), "RETR /changed.dll RETR /tampered.exe RETR /unpinned.txt");
    QFile changed(folder + "changed.dll");
    ASSERT_TRUE(changed.open(QIODevice::ReadOnly));
    EXPECT_EQ(changed.readAll(), "new library!");
    QFile restored(folder + "tampered.exe");
    ASSERT_TRUE(restored.open(QIODevice::ReadOnly));
    EXPECT_EQ(restored.readAll(), "published");
    EXPECT_EQ(QStringList(second.outcome.verified.keys()).size(), 3) << "an unchanged copy counts as verified";
    EXPECT_EQ(second.outcome.verified.value("same.exe"), sha("same program"));

    // The whole run's bytes: everything done in the end, only the fetched files counted as fetched.
    const qint64 total = 12 + 12 + 9 + 9 + 4;
    ASSERT_FALSE(second.runBytes.isEmpty());
    // (Files may be found up to date before the listing tells the whole.)
    EXPECT_EQ(second.runBytes.constFirst()[1], total);
    EXPECT_EQ(second.runBytes.constFirst()[2], 0);
    EXPECT_EQ(second.runBytes.constLast(), (QList<qint64>{total, total, 12 + 9 + 9}));
    for (const auto& report : second.runBytes)
        EXPECT_LE(report[0], report[1]);
}

// Why no connection was made decides what a script does next: fix the
// settings, or try again later.
struct ConnectFailureCase {
    const char* name;
    QStringList faults;
    vyk::ConnectFailure failure;
    const char* reply;  // the start of the run's error
};

class ConnectFailureKind : public ::testing::TestWithParam<ConnectFailureCase> {};

TEST_P(ConnectFailureKind, StopsThePhaseWithTheServersReplyAndSaysWhatKindItIs)
{
    FtpServer server(GetParam().faults);
    ASSERT_TRUE(server.start());
    server.addFile("one.exe", "1");
    QTemporaryDir target;
    QStringList busy;
    const WorkerRun run = runWorker(
        server, target.path() + "/", {{"one.exe", true}}, {}, 0, std::chrono::seconds(5),
        [&](TransferWorker&, TransferRecorder& events) {
            events.onBusy = [&](const QString& reply, int, bool begins) {
                if (begins)
                    busy << reply;
            };
        },
        vyk::ServerSettings::kDefaultConnections, std::chrono::milliseconds(0));
    EXPECT_TRUE(run.outcome.stopped);
    EXPECT_EQ(run.outcome.failure, GetParam().failure);
    EXPECT_TRUE(run.outcome.error.startsWith(GetParam().reply)) << run.outcome.error.toStdString();
    EXPECT_TRUE(run.lines.isEmpty()) << "no \"> to\" line before the connection is open";
    EXPECT_TRUE(busy.isEmpty()) << "a limit of 0 waits for nothing";
    // A refused login is never asked again: one try per connection.
    EXPECT_LE(server.commands().filter("PASS").size(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Servers, ConnectFailureKind,
    ::testing::Values(ConnectFailureCase{"WrongPassword", {"--refuse-login"}, vyk::ConnectFailure::credentials, "530"},
                      ConnectFailureCase{"ClosedBeforeTheGreeting",
                                         {"--close-after", "0"},
                                         vyk::ConnectFailure::unreachable,
                                         "Connection to 127.0.0.1"},
                      ConnectFailureCase{"FullWithoutWaiting",
                                         {"--busy-for", "60"},
                                         vyk::ConnectFailure::busy,
                                         "421 There are too many connected users"}),
    vyk::test::RowName());

// On the day a release ships the server is full for a while: the run waits
// its turn, one connection asking again after growing pauses, and finishes.
struct BusyCase {
    const char* name;
    const char* reply;  // how the server says it is full
};

class BusyServer : public ::testing::TestWithParam<BusyCase> {};

TEST_P(BusyServer, IsAskedAgainByOneConnectionUntilItHasRoomAndTheRunCompletes)
{
    FtpServer server({"--busy-for", "2.5", "--busy-reply", GetParam().reply});
    ASSERT_TRUE(server.start());
    std::vector<ManifestEntry> items;
    for (int i = 0; i < 6; ++i) {
        const QString name = QStringLiteral("file%1.dll").arg(i);
        server.addFile(name, QByteArray(1000 * (i + 1), static_cast<char>('a' + i)));
        items.push_back({name, true});
    }
    QTemporaryDir target;
    const QString folder = target.path() + "/";
    QStringList waits;
    int loggedIn = 0;
    const WorkerRun run = runWorker(server, folder, items, {}, 0, std::chrono::seconds(5),
                                    [&](TransferWorker&, TransferRecorder& events) {
                                        events.onBusy = [&](const QString& reply, int seconds, bool begins) {
                                            if (!begins)
                                                return;
                                            waits << reply;
                                            EXPECT_GE(seconds, 1);
                                            EXPECT_LE(seconds, 30);
                                        };
                                        events.onLoggedIn = [&] { ++loggedIn; };
                                    });

    EXPECT_FALSE(run.outcome.stopped) << run.outcome.error.toStdString();
    EXPECT_TRUE(run.outcome.ok);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(QFileInfo(folder + items[static_cast<size_t>(i)].name).size(), 1000 * (i + 1));
    ASSERT_FALSE(waits.isEmpty()) << "a full server is waited for";
    for (const QString& reply : waits)
        EXPECT_EQ(reply, QString::fromUtf8(GetParam().reply));
    EXPECT_EQ(loggedIn, 1);
    // The four connections are refused at once; after that only one asks,
    // once after each wait (the last time it is let in).
    EXPECT_EQ(server.commands().filter("BUSY").size(), 4 + waits.size() - 1)
        << server.commands().join(" | ").toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Replies, BusyServer,
    ::testing::Values(BusyCase{"Vsftpd421", "421 There are too many connected users, please try later."},
                      BusyCase{"ProftpdMaxClients530",
                               "530 Sorry, the maximum number of clients (4) from your host are already connected."}),
    vyk::test::RowName());

TEST(BusyServer, ACancelEndsTheWaitAtOnce)
{
    FtpServer server({"--busy-for", "600"});
    ASSERT_TRUE(server.start());
    server.addFile("one.exe", "1");
    QTemporaryDir target;
    const WorkerRun run = runWorker(server, target.path() + "/", {{"one.exe", true}}, {}, 0, std::chrono::seconds(5),
                                    [&](TransferWorker& worker, TransferRecorder& events) {
                                        events.onBusy = [&worker](const QString&, int, bool begins) {
                                            if (begins)
                                                worker.cancel();
                                        };
                                    });
    EXPECT_FALSE(run.outcome.stopped) << "a cancel is no failure: " << run.outcome.error.toStdString();
    EXPECT_FALSE(QFileInfo::exists(target.path() + "/one.exe"));
    EXPECT_EQ(server.commands().filter("BUSY").size(), 1)
        << "one file, one connection; nobody asked again after the cancel";
}

TEST(TransferWorker, RemovesOnlyItsOwnStagingLeftoversOfAKilledRun)
{
    FtpServer server;
    ASSERT_TRUE(server.start());
    server.addFile("one.exe", "1");
    QTemporaryDir target;
    const QString folder = target.path() + "/";
    const QStringList ours = {"~$one.exe.0a1b2c3d.tmp", "~$two.txt.ffffffff.tmp"};
    const QStringList others = {"~$report.docx", "~$three.dll.0a1b2c3d.tmp", "~$one.exe.0A1B2C3D.tmp", "two.txt"};
    for (const QString& name : ours + others) {
        QFile file(folder + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("left over");
    }
    // Another installer fills its own staging file in the same folder just now.
    vyk::platform::StagingFile live;
    std::string error;
    ASSERT_TRUE(live.create(target.path().toStdString(), "two.txt", error)) << error;
    const QString liveName = QFileInfo(QString::fromStdString(live.path())).fileName();

    const WorkerRun run = runWorker(server, folder, {{"one.exe", true}, {"two.txt", false}});
    EXPECT_TRUE(run.outcome.ok);
    QStringList expected = others;
    expected << "one.exe" << liveName;
    expected.sort();
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name), expected);
}

// ---- a file is complete only with exactly its listed size -----------------------

struct SizeCase {
    const char* name;
    QStringList faults;
    const char* message;  // %1: the file's size
};

class WrongSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(WrongSize, FailsThatFileOnlyAndReplacesNothing)
{
    const SizeCase& row = GetParam();
    FtpServer server(row.faults);
    ASSERT_TRUE(server.start());
    QByteArray picture(288899, 'j');
    server.addFile("sample.jpg", picture);
    server.addFile("calls.txt", "calls");
    QTemporaryDir target;
    const QString folder = target.path() + "/";
    writeOld(folder + "sample.jpg", "the good old picture");

    const WorkerRun run = runWorker(server, folder, {{"sample.jpg", true}, {"calls.txt", true}});

    ASSERT_EQ(run.lines.size(), 3) << run.lines.join(" | ").toStdString();
    EXPECT_EQ(run.lines[1], "> /sample.jpg");
    EXPECT_EQ(run.lines[2], QString("*>   \"") + QString(row.message).arg(picture.size()) + "\"");
    EXPECT_FALSE(run.outcome.ok);
    QFile kept(folder + "sample.jpg");
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "the good old picture");
    QFile next(folder + "calls.txt");
    ASSERT_TRUE(next.open(QIODevice::ReadOnly)) << "the run goes on with the next file";
    EXPECT_EQ(next.readAll(), "calls");
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

INSTANTIATE_TEST_SUITE_P(Faults, WrongSize,
                         ::testing::Values(SizeCase{"ShortWithSizeInReply",
                                                    {"--truncate", "sample.jpg"},
                                                    "Transfer incomplete: 144449 of %1 bytes received"},
                                           SizeCase{"ShortWithoutSizeInReply",
                                                    {"--truncate", "sample.jpg", "--no-size"},
                                                    "Transfer incomplete: 144449 of %1 bytes received"},
                                           SizeCase{"ShortWithoutListingOrSizeInReply",
                                                    {"--truncate", "sample.jpg", "--no-size", "--no-mlsd"},
                                                    "Transfer incomplete: 144449 of %1 bytes received"},
                                           SizeCase{"LongWithoutSizeInReply",
                                                    {"--pad", "sample.jpg", "--no-size"},
                                                    "Server sent more than the %1 bytes it announced"},
                                           SizeCase{"LongWithoutListingOrSizeInReply",
                                                    {"--pad", "sample.jpg", "--no-size", "--no-mlsd"},
                                                    "Server sent more than the %1 bytes it announced"}),
                         vyk::test::RowName());

// ---- a local failure costs one file ----------------------------------------------

// A row that names a server by its fault options.
struct ServerCase {
    const char* name;
    QStringList faults;
};

class WriteFailure : public ::testing::TestWithParam<ServerCase> {};

// The second connection knows the sizes as the first did: from the listing,
// or from the server file by file.
TEST_P(WriteFailure, CostsThatFileOnlyAndTheRunGoesOnOverANewConnection)
{
    // Files may not grow beyond 64 KiB in this process: the second file meets
    // what a full disk does to a run.
    FtpServer server(GetParam().faults);
    ASSERT_TRUE(server.start());
    server.addFile("one.dll", QByteArray(1000, '1'));
    server.addFile("netkit.dll", QByteArray(300000, 'n'));
    server.addFile("three.txt", QByteArray(2000, '3'));
    QTemporaryDir target;
    const QString folder = target.path() + "/";

    WorkerRun run;
    {
        const vyk::test::FileSizeLimit limit(64 * 1024);
        ASSERT_TRUE(limit.ok());
        run = runWorker(server, folder, {{"one.dll", true}, {"netkit.dll", true}, {"three.txt", true}});
    }

    ASSERT_EQ(run.lines.size(), 3) << run.lines.join(" | ").toStdString();
    EXPECT_EQ(run.lines[1], "> /netkit.dll");
    EXPECT_EQ(run.lines[2],
              "*>   \"Cannot write file \"" + QDir::toNativeSeparators(folder) + "netkit.dll\": File too large\"");
    EXPECT_FALSE(run.outcome.stopped) << run.outcome.error.toStdString();
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), (QStringList{"one.dll", "three.txt"}));
}

INSTANTIATE_TEST_SUITE_P(Servers, WriteFailure,
                         ::testing::Values(ServerCase{"ThatListsSizes", {}},
                                           ServerCase{"WithoutListingOrSizeInReply", {"--no-mlsd", "--no-size"}}),
                         vyk::test::RowName());

// ---- a listing that cannot be had ------------------------------------------------

class ListingFails : public ::testing::TestWithParam<ServerCase> {};

TEST_P(ListingFails, TheRunTakesEachFilesSizeInsteadAndCompletes)
{
    FtpServer server(GetParam().faults);
    ASSERT_TRUE(server.start());
    server.addFile("one.dll", QByteArray(1000, '1'));
    server.addFile("two.txt", QByteArray(300000, '2'));
    QTemporaryDir target;
    const QString folder = target.path() + "/";

    const WorkerRun run = runWorker(server, folder, {{"one.dll", true}, {"two.txt", true}});

    EXPECT_EQ(run.lines, QStringList{"*> to " + folder}) << "the folder first, and no failed file";
    EXPECT_TRUE(run.outcome.ok);
    EXPECT_FALSE(run.outcome.stopped) << run.outcome.error.toStdString();
    QFile two(folder + "two.txt");
    ASSERT_TRUE(two.open(QIODevice::ReadOnly));
    EXPECT_EQ(two.readAll(), QByteArray(300000, '2'));
    EXPECT_EQ(server.commands().filter("MLSD").size(), 1) << "listed once, not again per file";
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ListingFails,
    ::testing::Values(ServerCase{"RefusedWith450", {"--mlsd-fault", "refuse-450"}},
                      ServerCase{"RefusedWith450WithoutSizeInReply", {"--mlsd-fault", "refuse-450", "--no-size"}},
                      ServerCase{"BrokenInTransport", {"--mlsd-fault", "drop"}},
                      ServerCase{"BrokenWithoutSizeInReply", {"--mlsd-fault", "drop", "--no-size"}},
                      ServerCase{"StalledWithoutSizeInReply", {"--mlsd-fault", "stall", "--no-size"}}),
    vyk::test::RowName());

// ---- a data connection that stalls -----------------------------------------------

TEST(TransferWorker, AFileThatStallsEveryTimeFailsAloneAndTheRunGoesOn)
{
    FtpServer server({"--stall", "one.dll"});
    ASSERT_TRUE(server.start());
    server.addFile("one.dll", QByteArray(1000, '1'));
    server.addFile("two.txt", QByteArray(2000, '2'));
    QTemporaryDir target;
    const QString folder = target.path() + "/";
    writeOld(folder + "one.dll", "old");

    // A stall is tried again once; one that brings nothing twice in a row
    // fails the file (it would otherwise cost five reply time-outs).
    const WorkerRun run =
        runWorker(server, folder, {{"one.dll", true}, {"two.txt", true}}, {}, 0, std::chrono::seconds(1));

    EXPECT_EQ(run.lines, (QStringList{"*> to " + folder, "> /one.dll",
                                      "*>   \"No data arrived for /one.dll: less than 100 bytes a second for 1 s\""}));
    EXPECT_FALSE(run.outcome.ok);
    EXPECT_FALSE(run.outcome.stopped) << run.outcome.error.toStdString();
    EXPECT_EQ(server.commands().filter("RETR /one.dll").size(), 2) << "tried again, but not for good";
    const auto read = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    EXPECT_EQ(read(folder + "one.dll"), "old");
    EXPECT_EQ(read(folder + "two.txt"), QByteArray(2000, '2')) << "the next file arrives";
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 2) << "no staging file left";
}

// ---- several connections at once -------------------------------------------------

namespace {

QByteArray content(char fill, int size)
{
    QByteArray bytes(size, fill);
    for (int i = 0; i < size; i += 997)
        bytes[i] = static_cast<char>(i / 997);  // not one byte repeated: an offset error shows
    return bytes;
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

// Every way a file can end, as the value that the front ends say in their
// own words: nothing is read back from a message.
struct OutcomeRow {
    const char* name;
    QStringList faults;  // the server's
    int connections;
    // name -> kind and failure
    QList<std::tuple<QString, vyk::FileOutcome::Kind, vyk::FetchFailure>> expected;
};

class TypedOutcomes : public ::testing::TestWithParam<OutcomeRow> {};

TEST_P(TypedOutcomes, EachFileEndsAsOneKindWithItsBytesAndMessage)
{
    FtpServer server(GetParam().faults);
    ASSERT_TRUE(server.start());
    server.addFile("big.exe", content('b', 5000));
    server.addFile("same.dll", content('s', 4000));
    server.addFile("wrong.dll", content('w', 3000));
    server.addFile("mine.txt", content('m', 2000));
    server.addFile("small.txt", content('t', 1000));
    QTemporaryDir target;
    const QString folder = target.path() + "/";
    writeOld(folder + "same.dll", content('s', 4000));
    writeOld(folder + "mine.txt", "the user's own");
    const auto sha = [](const QByteArray& bytes) {
        return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
    };

    const WorkerRun run = runWorker(server, folder,
                                    {{"big.exe", true},
                                     {"same.dll", true},
                                     {"wrong.dll", true},
                                     {"mine.txt", false},
                                     {"gone.dll", true},
                                     {"small.txt", true}},
                                    {{"same.dll", sha(content('s', 4000))}, {"wrong.dll", sha("something else")}}, 0,
                                    std::chrono::seconds(5), {}, GetParam().connections);

    ASSERT_EQ(run.outcome.files.size(), 6u);
    const QStringList names = {"big.exe", "same.dll", "wrong.dll", "mine.txt", "gone.dll", "small.txt"};
    for (const auto& [name, kind, failure] : GetParam().expected) {
        const vyk::FileOutcome& file = run.outcome.files[static_cast<size_t>(names.indexOf(name))];
        EXPECT_EQ(file.kind, kind) << name.toStdString() << ": " << file.message.toStdString();
        EXPECT_EQ(file.failure, failure) << name.toStdString() << ": " << file.message.toStdString();
        if (kind == vyk::FileOutcome::fetched) {
            EXPECT_EQ(file.bytes, QFileInfo(folder + name).size());
            EXPECT_TRUE(file.source.startsWith("ftp://")) << file.source.toStdString();
        }
        if (kind == vyk::FileOutcome::failed || kind == vyk::FileOutcome::notBegun || kind == vyk::FileOutcome::kept) {
            EXPECT_FALSE(file.message.isEmpty()) << name.toStdString();
        }
    }
    EXPECT_FALSE(run.outcome.ok) << "files with the replace flag failed";
    EXPECT_EQ(readAll(folder + "mine.txt"), "the user's own") << "kept, whatever happened";
}

using Kind = vyk::FileOutcome::Kind;
using vyk::FetchFailure;
INSTANTIATE_TEST_SUITE_P(Rows, TypedOutcomes,
                         ::testing::Values(OutcomeRow{"EveryKindOnAWorkingServer",
                                                      {},
                                                      2,
                                                      {{"big.exe", Kind::fetched, FetchFailure::none},
                                                       {"same.dll", Kind::upToDate, FetchFailure::none},
                                                       {"wrong.dll", Kind::failed, FetchFailure::mismatch},
                                                       {"mine.txt", Kind::kept, FetchFailure::exists},
                                                       {"gone.dll", Kind::failed, FetchFailure::refused},
                                                       {"small.txt", Kind::fetched, FetchFailure::none}}},
                                           // One connection, the largest file first: the server's 421 after the
                                           // first file ends the run; what no connection began says why, and the
                                           // user's own file, present, is kept all the same.
                                           OutcomeRow{"TheServerDropsTheConnection",
                                                      {"--reply-421-after", "1"},
                                                      1,
                                                      {{"big.exe", Kind::fetched, FetchFailure::none},
                                                       {"same.dll", Kind::upToDate, FetchFailure::none},
                                                       {"wrong.dll", Kind::failed, FetchFailure::lost},
                                                       {"mine.txt", Kind::kept, FetchFailure::exists},
                                                       {"gone.dll", Kind::notBegun, FetchFailure::none},
                                                       {"small.txt", Kind::notBegun, FetchFailure::none}}}),
                         vyk::test::RowName());

QStringList stagingFiles(const QString& folder)
{
    QStringList staging;
    for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System))
        for (const ManifestEntry& item : vyk::Manifest::product().entries())
            if (vyk::platform::isStagingName(name.toStdString(), item.name.toStdString()))
                staging << name;
    return staging;
}

}  // namespace

TEST(Connections, LaterFilesThatEndFirstLogAfterTheFilesBeforeThem)
{
    // The first file is large and slow and fails at its end; the files after
    // it end at once, two of them failing.
    // (The server sends two seconds' worth at once, then keeps to the rate.)
    FtpServer server({"--slow", "200000", "--truncate", "big.exe"});
    ASSERT_TRUE(server.start());
    server.addFile("big.exe", content('b', 1200000));
    server.addFile("three.txt", content('3', 100000));
    server.addFile("five.dll", content('5', 5000));
    QTemporaryDir target;
    const QString folder = target.path() + "/";

    const WorkerRun run =
        runWorker(server, folder,
                  {{"big.exe", true}, {"two.dll", true}, {"three.txt", true}, {"four.txt", true}, {"five.dll", true}});

    EXPECT_EQ(run.lines, (QStringList{"*> to " + folder, "> /big.exe",
                                      "*>   \"Transfer incomplete: 600000 of 1200000 bytes received\"", "> /two.dll",
                                      "*>   \"550 No such file or directory.\"", "> /four.txt",
                                      "*>   \"550 No such file or directory.\""}));
    ASSERT_EQ(run.ended.size(), 5);
    EXPECT_EQ(run.ended.last(), 1) << "the others ended while the first was under way";
    EXPECT_EQ(readAll(folder + "three.txt"), content('3', 100000));
    EXPECT_EQ(readAll(folder + "five.dll"), content('5', 5000));
    EXPECT_FALSE(QFile::exists(folder + "big.exe"));
    EXPECT_EQ(server.commands().filter("USER").size(), 4);
    EXPECT_EQ(server.commands().filter("MLSD").size(), 1) << "listed once";
}

class RefusedConnection : public ::testing::TestWithParam<ServerCase> {};

TEST_P(RefusedConnection, CostsNothingAndTheRunCompletes)
{
    FtpServer server(GetParam().faults);
    ASSERT_TRUE(server.start());
    std::vector<ManifestEntry> items;
    for (int i = 0; i < 6; ++i) {
        const QString name = QStringLiteral("file%1.dll").arg(i);
        server.addFile(name, content(static_cast<char>('a' + i), 100000 * (i + 1)));
        items.push_back({name, true});
    }
    QTemporaryDir target;
    const QString folder = target.path() + "/";

    const WorkerRun run = runWorker(server, folder, items);

    EXPECT_EQ(run.lines, QStringList{"*> to " + folder}) << "no line for a refused connection";
    EXPECT_TRUE(run.outcome.ok);
    EXPECT_FALSE(run.outcome.stopped) << run.outcome.error.toStdString();
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(readAll(folder + items[static_cast<size_t>(i)].name),
                  content(static_cast<char>('a' + i), 100000 * (i + 1)));
}

INSTANTIATE_TEST_SUITE_P(Servers, RefusedConnection,
                         ::testing::Values(ServerCase{"OneConnectionPerAddress", {"--per-ip", "1"}},
                                           ServerCase{"OneLogin", {"--logins", "1"}},
                                           ServerCase{"ClosedBeforeTheGreeting", {"--close-after", "1"}},
                                           ServerCase{"TwoConnectionsPerAddress", {"--per-ip", "2"}}),
                         vyk::test::RowName());

class SilentServer : public ::testing::TestWithParam<ServerCase> {};

// With a reply time-out of five minutes, waiting for what the server never
// says would outlast this test's wait for the run's end.
TEST_P(SilentServer, DoesNotHoldUpTheEndOfTheRun)
{
    FtpServer server(GetParam().faults);
    ASSERT_TRUE(server.start());
    server.addFile("one.dll", content('1', 1000));
    server.addFile("two.dll", content('2', 2000));
    QTemporaryDir target;
    const QString folder = target.path() + "/";

    const WorkerRun run =
        runWorker(server, folder, {{"one.dll", true}, {"two.dll", true}}, {}, 0, std::chrono::minutes(5));

    EXPECT_TRUE(run.outcome.ok);
    EXPECT_EQ(run.lines, QStringList{"*> to " + folder});
    EXPECT_EQ(readAll(folder + "two.dll"), content('2', 2000));
}

INSTANTIATE_TEST_SUITE_P(Servers, SilentServer,
                         ::testing::Values(
                             // A connection still being made once no file is left is given up.
                             ServerCase{"NeverGreetingMoreConnections", {"--mute-after", "1"}},
                             // The reply to QUIT is waited for a few seconds only.
                             ServerCase{"NeverAnsweringTheFarewell", {"--ignore-quit"}}),
                         vyk::test::RowName());

TEST(Connections, ADropThatNeverHealsCostsThatFileAloneAndTheOthersArrive)
{
    // Four files under way at 400 KB/s each; the third one's control
    // connection is dropped halfway each time it is fetched (without a
    // digest, each time from its first byte).
    FtpServer server({"--slow", "400000", "--drop-control-during", "file2.dll"});
    ASSERT_TRUE(server.start());
    QTemporaryDir target;
    const QString folder = target.path() + "/";
    std::vector<ManifestEntry> items;
    for (int i = 0; i < 8; ++i) {
        const QString name = QStringLiteral("file%1.dll").arg(i);
        server.addFile(name, content(static_cast<char>('a' + i), 200000));
        writeOld(folder + name, "old");
        items.push_back({name, true});
    }

    const WorkerRun run = runWorker(server, folder, items);

    EXPECT_FALSE(run.outcome.ok);
    EXPECT_FALSE(run.outcome.stopped) << run.outcome.error.toStdString();
    for (int i : {0, 1, 3, 4, 5, 6, 7})
        EXPECT_EQ(readAll(folder + items[size_t(i)].name), content(static_cast<char>('a' + i), 200000)) << "file" << i;
    EXPECT_EQ(readAll(folder + "file2.dll"), "old");
    const QString dropped = QStringLiteral("*>   \"Connection to %1 lost while fetching /file2.dll: the server closed "
                                           "the connection\"")
                                .arg(server.host());
    EXPECT_EQ(run.lines, (QStringList{"*> to " + folder, "> /file2.dll", dropped}))
        << run.lines.join(" | ").toStdString();
    EXPECT_GE(server.commands().filter("RETR /file2.dll").size(), 5) << "made again and tried again";
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 8) << "no staging file left";
}

TEST(Connections, ACancelDuringFourTransfersLeavesNoStagingFile)
{
    FtpServer server({"--slow", "500000"});
    ASSERT_TRUE(server.start());
    QTemporaryDir target;
    const QString folder = target.path() + "/";
    std::vector<ManifestEntry> items;
    for (int i = 0; i < 6; ++i) {
        const QString name = QStringLiteral("file%1.dll").arg(i);
        server.addFile(name, content(static_cast<char>('a' + i), 2000000));
        writeOld(folder + name, "old");
        items.push_back({name, true});
    }

    const WorkerRun run = runWorker(server, folder, items, {}, 4);

    EXPECT_FALSE(run.outcome.ok);
    EXPECT_EQ(run.ended.size(), 4) << "the four under way end; no other begins";
    EXPECT_EQ(stagingFiles(folder), QStringList());
    for (const ManifestEntry& item : items)
        EXPECT_EQ(readAll(folder + item.name), "old") << item.name.toStdString();
}

// ---- the end of a file and of a run -------------------------------------------------

// Every byte of a file of known size arrived and matched its digest; then
// the server's final reply was lost on the way, or a router that had
// forgotten the idle control connection reset it, or (as a TLS server whose
// close never comes) neither the data connection's end nor 226 came. The
// file counts, and nothing waits for the reply time-out.
class LostFinalReply : public ::testing::TestWithParam<ServerCase> {};

TEST_P(LostFinalReply, ACompleteFileStillCountsAndTheLogSaysSo)
{
    FtpServer server(GetParam().faults);
    ASSERT_TRUE(server.start());
    server.addFile("one.dll", content('1', 300000));
    server.addFile("two.dll", content('2', 2000));
    server.addFile("three.dll", content('3', 3000));
    QTemporaryDir target;
    const QString folder = target.path() + "/";
    writeOld(folder + "one.dll", "old");

    const WorkerRun run =
        runWorker(server, folder, {{"one.dll", true}, {"two.dll", true}, {"three.dll", true}},
                  {{"one.dll", QCryptographicHash::hash(content('1', 300000), QCryptographicHash::Sha256).toHex()}}, 0,
                  std::chrono::seconds(20));

    EXPECT_TRUE(run.outcome.ok) << run.lines.join(" | ").toStdString();
    EXPECT_EQ(run.lines, QStringList{"*> to " + folder});
    EXPECT_TRUE(run.outcome.verified.contains("one.dll"));
    EXPECT_EQ(readAll(folder + "one.dll"), content('1', 300000));
    EXPECT_EQ(readAll(folder + "two.dll"), content('2', 2000));
    EXPECT_EQ(readAll(folder + "three.dll"), content('3', 3000));
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 3) << "no staging file left";
    EXPECT_TRUE(run.notes.join("\n").contains("one.dll: complete; the server's final reply did not arrive"))
        << run.notes.join(" | ").toStdString();
}

INSTANTIATE_TEST_SUITE_P(Faults, LostFinalReply,
                         ::testing::Values(ServerCase{"DataConnectionNeverCloses", {"--hold-data-open", "one.dll"}},
                                           ServerCase{"ReplySwallowed", {"--swallow-226", "one.dll"}},
                                           ServerCase{"ControlConnectionReset", {"--reset-after", "one.dll"}}),
                         vyk::test::RowName());

TEST(TransferWorker, AReconnectThatNothingNeedsIsNotMade)
{
    // The last file fails for a reason of ours (more bytes than listed),
    // and a new connection would never be greeted: nothing is left to
    // fetch, so none is made, and the run ends at once.
    FtpServer server({"--pad", "two.dll", "--mute-after", "1"});
    ASSERT_TRUE(server.start());
    // (The larger file goes first.)
    server.addFile("one.dll", content('1', 2000));
    server.addFile("two.dll", content('2', 1000));
    QTemporaryDir target;
    const QString folder = target.path() + "/";

    const WorkerRun run =
        runWorker(server, folder, {{"one.dll", true}, {"two.dll", true}}, {}, 0, std::chrono::minutes(5));

    ASSERT_EQ(run.lines.size(), 3) << run.lines.join(" | ").toStdString();
    EXPECT_EQ(run.lines[1], "> /two.dll");
    EXPECT_TRUE(run.lines[2].startsWith("*>   \"Server sent more than")) << run.lines[2].toStdString();
    EXPECT_EQ(readAll(folder + "one.dll"), content('1', 2000));
    EXPECT_EQ(server.commands().filter("USER").size(), 1);
}

TEST(TransferWorker, ACancelAfterTheLastByteKeepsTheOldCopy)
{
    // Cancelled just after the last byte of a large pinned file arrived: its
    // check and move are still to come, and neither may replace the old copy.
    FtpServer server;
    ASSERT_TRUE(server.start());
    const QByteArray big = content('v', 64 * 1024 * 1024);
    server.addFile("vyk.exe", big);
    QTemporaryDir target;
    const QString folder = target.path() + "/";
    writeOld(folder + "vyk.exe", "old program");

    // 30 ms after the last byte the transfer itself is over on this machine,
    // and the 64 MB are being flushed and checked.
    bool cancelled = false;
    std::thread canceller;
    const WorkerRun run = runWorker(server, folder, {{"vyk.exe", true}},
                                    {{"vyk.exe", QCryptographicHash::hash(big, QCryptographicHash::Sha256).toHex()}}, 0,
                                    std::chrono::seconds(5), [&](TransferWorker& worker, TransferRecorder& events) {
                                        events.onBytes = [&](qint64 done, qint64 total) {
                                            if (done == total && !cancelled) {
                                                cancelled = true;
                                                canceller = std::thread([&worker] {
                                                    std::this_thread::sleep_for(std::chrono::milliseconds(30));
                                                    worker.cancel();
                                                });
                                            }
                                        };
                                    });
    if (canceller.joinable())
        canceller.join();

    ASSERT_TRUE(cancelled);
    EXPECT_FALSE(run.outcome.verified.contains("vyk.exe"));
    EXPECT_EQ(readAll(folder + "vyk.exe"), "old program");
    EXPECT_EQ(stagingFiles(folder), QStringList());
}

TEST(TransferWorker, AThreadThatCannotStartCostsTheFileWithTheSystemsMessage)
{
    FtpServer server;
    ASSERT_TRUE(server.start());
    server.addFile("one.dll", content('1', 1000));
    server.addFile("two.dll", content('2', 2000));
    QTemporaryDir target;
    const QString folder = target.path() + "/";

    vyk::ChunkWriter::threadStartFails = true;
    const WorkerRun run = runWorker(server, folder, {{"one.dll", false}, {"two.dll", false}});
    vyk::ChunkWriter::threadStartFails = false;

    ASSERT_EQ(run.lines.size(), 5) << run.lines.join(" | ").toStdString();
    EXPECT_EQ(run.lines[1], "> /one.dll");
    EXPECT_EQ(run.lines[2],
              "*>   \"Cannot write file \"" + QDir::toNativeSeparators(folder) +
                  "one.dll\": Cannot start a thread to write the file: Resource temporarily unavailable\"");
    EXPECT_FALSE(run.outcome.stopped);
    EXPECT_TRUE(run.outcome.ok) << "neither file has the replace flag";
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList()) << "no staging file left";
}

// The largest file goes first, so that it does not begin last and alone;
// the run still reports in the list's order.
TEST(TransferWorker, HandsTheLargestFileOutFirstAndReportsInTheListsOrder)
{
    FtpServer server;
    ASSERT_TRUE(server.start());
    server.addFile("small.txt", content('s', 100));
    server.addFile("large.dll", content('l', 30000));
    server.addFile("medium.exe", content('m', 5000));
    server.addFile("tiny.ini", content('t', 10));
    QTemporaryDir target;
    QStringList reported;
    const WorkerRun run = runWorker(
        server, target.path() + "/",
        {{"small.txt", true}, {"large.dll", true}, {"medium.exe", true}, {"tiny.ini", true}}, {}, 0,
        std::chrono::seconds(5),
        [&](TransferWorker&, TransferRecorder& events) {
            events.onOutcome = [&](int, const QString& name, const vyk::FileOutcome& outcome) {
                if (outcome.kind == vyk::FileOutcome::fetched)
                    reported << name;
            };
        },
        /*connections=*/1);
    ASSERT_TRUE(run.outcome.ok);
    EXPECT_EQ(server.commands().filter("RETR").join(" "),
              "RETR /large.dll RETR /medium.exe RETR /small.txt RETR /tiny.ini");
    EXPECT_EQ(run.ended, (QList<int>{2, 3, 1, 4})) << "the transfers end in the order they were handed out";
    EXPECT_EQ(reported, (QStringList{"small.txt", "large.dll", "medium.exe", "tiny.ini"}));
}

// A listing that does not come (a server slow to list, or one that stalls
// it) holds no file back: the other connection fetches them meanwhile, and
// the lister, whose listing cost its connection, is not needed again.
TEST(TransferWorker, FilesBeginWhileTheListingIsStillToCome)
{
    FtpServer server({"--mlsd-fault", "stall"});
    ASSERT_TRUE(server.start());
    std::vector<ManifestEntry> items;
    for (const char* name : {"one.dll", "two.dll", "three.exe"}) {
        server.addFile(name, content(name[0], 4000));
        items.push_back({name, true});
    }
    QTemporaryDir target;
    const WorkerRun run = runWorker(server, target.path() + "/", items, {}, 0, std::chrono::seconds(3), {},
                                    /*connections=*/2);
    ASSERT_TRUE(run.outcome.ok) << run.lines.join(" | ").toStdString();
    for (const auto& item : items)
        EXPECT_EQ(readAll(target.path() + "/" + item.name), content(item.name[0].toLatin1(), 4000));
    EXPECT_EQ(server.commands().filter("RETR").size(), 3);
    EXPECT_EQ(server.commands().filter("USER").size(), 2) << "no connection made again for the lister";
}

// A full server is asked again after pauses that double from a quarter of a
// second to four, spread at random by up to half either way.
struct PauseRow {
    const char* name;
    int attempt;
    double spread;
    int milliseconds;
};

class BusyPause : public ::testing::TestWithParam<PauseRow> {};

TEST_P(BusyPause, DoublesToItsLongestAndIsSpread)
{
    EXPECT_EQ(vyk::busyPause(GetParam().attempt, GetParam().spread).count(), GetParam().milliseconds);
}

INSTANTIATE_TEST_SUITE_P(Attempts, BusyPause,
                         ::testing::Values(PauseRow{"FirstShortest", 0, 0.5, 125},
                                           PauseRow{"FirstLongest", 0, 1.5, 375},
                                           PauseRow{"SecondDoubled", 1, 1.0, 500},
                                           PauseRow{"FifthAtTheLongest", 4, 1.0, 4000},
                                           PauseRow{"ManyStayAtTheLongest", 40, 1.5, 6000},
                                           PauseRow{"ASpreadOutOfBoundsIsKeptIn", 2, 9.0, 1500}),
                         vyk::test::RowName{});

// ---- a line that breaks, and goes on ----------------------------------------------

QByteArray sha(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// The REST offsets the server was asked to go on from ("REST 0" is curl's
// probe that comes with asking for a size, not a transfer going on).
QList<qint64> restOffsets(const FtpServer& server)
{
    QList<qint64> offsets;
    for (const QString& command : server.commands().filter(QRegularExpression("^REST [1-9]")))
        offsets << command.mid(5).toLongLong();
    return offsets;
}

// A line breaks once while a pinned file arrives: the connection is made
// again and the file goes on from the bytes already staged (REST), or from
// its first byte where the server cannot go on; it arrives whole and
// verified in the same run.
struct BreakRow {
    const char* name;
    QStringList faults;
    int rest;       // REST commands: a try that went on from the staged bytes
    int retrieved;  // RETR of the file, every try
};

class BrokenLine : public ::testing::TestWithParam<BreakRow> {};

TEST_P(BrokenLine, IsMadeAgainAndTheFileGoesOnWhereItStopped)
{
    FtpServer server(GetParam().faults + QStringList{"--once"});
    ASSERT_TRUE(server.start());
    const QByteArray big = content('b', 600000);
    server.addFile("big.bin", big);
    server.addFile("small.txt", "small");
    QTemporaryDir target;
    const QString folder = target.path() + "/";
    writeOld(folder + "big.bin", "old");

    const WorkerRun run = runWorker(server, folder, {{"big.bin", true}, {"small.txt", true}},
                                    {{"big.bin", sha(big)}, {"small.txt", sha("small")}}, 0, std::chrono::seconds(1));

    ASSERT_TRUE(run.outcome.ok) << run.lines.join(" | ").toStdString();
    EXPECT_EQ(run.outcome.verified.value("big.bin"), sha(big));
    EXPECT_EQ(readAll(folder + "big.bin"), big);
    const QList<qint64> offsets = restOffsets(server);
    ASSERT_EQ(offsets.size(), GetParam().rest) << server.commands().join(" | ").toStdString();
    for (const qint64 offset : offsets) {
        EXPECT_GT(offset, 0) << "the bytes staged by the first try";
        EXPECT_LT(offset, big.size());
    }
    EXPECT_EQ(server.commands().filter("RETR /big.bin").size(), GetParam().retrieved)
        << server.commands().join(" | ").toStdString();
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 2) << "no staging file left";
}

INSTANTIATE_TEST_SUITE_P(
    Breaks, BrokenLine,
    ::testing::Values(BreakRow{"ControlClosedMidFile", {"--drop-control-during", "big.bin"}, 1, 2},
                      BreakRow{"ControlResetMidFile", {"--reset-control-during", "big.bin"}, 1, 2},
                      BreakRow{"DataConnectionResetMidFile", {"--drop-data", "big.bin"}, 1, 2},
                      BreakRow{"StalledBeforeItsFirstByte", {"--stall", "big.bin"}, 0, 2},
                      // Then from the first byte: REST refused, and no RETR from the offset.
                      BreakRow{"AServerThatRefusesRest", {"--drop-data", "big.bin", "--no-rest"}, 1, 2},
                      // The file from its first byte after the staged ones: more than it
                      // holds, so once more from the first byte.
                      BreakRow{"AServerThatIgnoresRest", {"--drop-data", "big.bin", "--ignore-rest"}, 1, 3}),
    vyk::test::RowName{});

// A run that ends early keeps what arrived of a pinned file under a name
// tied to its digest; the next run goes on from there.
TEST(TransferWorker, TheNextRunGoesOnFromWhatACancelledRunStaged)
{
    // The first run over a slow line, cancelled early; the next one over a fast one.
    FtpServer slow({"--slow", "100000"});
    FtpServer server;
    ASSERT_TRUE(slow.start());
    ASSERT_TRUE(server.start());
    const QByteArray big = content('c', 1000000);
    slow.addFile("big.bin", big);
    server.addFile("big.bin", big);
    QTemporaryDir target;
    const QString folder = target.path() + "/";
    const QHash<QString, QByteArray> digests{{"big.bin", sha(big)}};

    const WorkerRun first = runWorker(slow, folder, {{"big.bin", true}}, digests, 0, std::chrono::seconds(5),
                                      [](TransferWorker& worker, TransferRecorder& events) {
                                          events.onBytes = [&worker](qint64 done, qint64) {
                                              if (done >= 100000)
                                                  worker.cancel();
                                          };
                                      });
    ASSERT_FALSE(first.outcome.ok);
    const QString staged = folder + "~$big.bin." + QString::fromLatin1(sha(big).left(16)) + ".tmp";
    const QByteArray prefix = readAll(staged);
    ASSERT_GE(prefix.size(), 100000) << QDir(folder).entryList(QDir::Files | QDir::Hidden).join(' ').toStdString();
    ASSERT_LT(prefix.size(), big.size());
    EXPECT_TRUE(big.startsWith(prefix));

    const WorkerRun second = runWorker(server, folder, {{"big.bin", true}}, digests);
    ASSERT_TRUE(second.outcome.ok) << second.lines.join(" | ").toStdString();
    EXPECT_EQ(restOffsets(server), QList<qint64>{prefix.size()});
    EXPECT_EQ(readAll(folder + "big.bin"), big);
    EXPECT_FALSE(QFile::exists(staged));
}

// What was staged is only a start to go on from while it is one: bytes that
// do not belong to the file are found by its digest, and it is fetched
// again whole; bytes staged for another digest (a new release, another pin)
// or more than the file holds are dropped before anything is fetched.
struct StagedRow {
    const char* name;
    QByteArray staged;      // what the folder's staging file holds
    bool stagedForAnother;  // under another digest's name
    QList<qint64> rest;     // the REST offsets asked for
    int retrieved;          // RETR of the file
};

class StagedStart : public ::testing::TestWithParam<StagedRow> {};

TEST_P(StagedStart, IsUsedOnlyWhereItIsTheFilesStart)
{
    FtpServer server;
    ASSERT_TRUE(server.start());
    const QByteArray file = content('f', 100000);
    server.addFile("file.dll", file);
    QTemporaryDir target;
    const QString folder = target.path() + "/";
    const QByteArray tag = (GetParam().stagedForAnother ? sha("another release") : sha(file)).left(16);
    const QString staged = folder + "~$file.dll." + QString::fromLatin1(tag) + ".tmp";
    writeOld(staged, GetParam().staged);

    const WorkerRun run = runWorker(server, folder, {{"file.dll", true}}, {{"file.dll", sha(file)}});
    ASSERT_TRUE(run.outcome.ok) << run.lines.join(" | ").toStdString();
    EXPECT_EQ(readAll(folder + "file.dll"), file);
    EXPECT_EQ(restOffsets(server), GetParam().rest);
    EXPECT_EQ(server.commands().filter("RETR").size(), GetParam().retrieved);
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"file.dll"}) << "nothing else left";
}

INSTANTIATE_TEST_SUITE_P(Rows, StagedStart,
                         ::testing::Values(StagedRow{"ItsOwnStart", content('f', 40000), false, {40000}, 1},
                                           StagedRow{"AChangedByte", content('f', 39999) + "X", false, {40000}, 2},
                                           StagedRow{"ForAnotherDigest", content('f', 40000), true, {}, 1},
                                           StagedRow{"LongerThanTheFile", content('f', 100001), false, {}, 1}),
                         vyk::test::RowName{});

// A staging file of ours whose tag is no digest's length (cut short) is of
// no use to any run: it goes before anything is fetched. Names that are not
// ours stay.
TEST(TransferWorker, AStagingFileWhoseNameDoesNotParseIsRemoved)
{
    FtpServer server;
    ASSERT_TRUE(server.start());
    server.addFile("file.dll", "the file");
    QTemporaryDir target;
    const QString folder = target.path() + "/";
    for (const char* name :
         {"~$file.dll.d120a35e.tmp", "~$file.dll.d120a35e5f.tmp", "~$file.dll.d120a35e5f0a1b2c3d4e.tmp"})
        writeOld(folder + name, "left by some run");
    for (const char* name : {"~$other.txt.d120a35e5f.tmp", "~$file.dll.D120A35E5F.tmp", "~$file.dll.draft.tmp"})
        writeOld(folder + name, "not one of ours");
    const WorkerRun run = runWorker(server, folder, {{"file.dll", true}});
    ASSERT_TRUE(run.outcome.ok);
    QStringList left = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    left.sort();
    QStringList expected{"file.dll", "~$other.txt.d120a35e5f.tmp", "~$file.dll.D120A35E5F.tmp", "~$file.dll.draft.tmp"};
    expected.sort();
    EXPECT_EQ(left, expected);
}
