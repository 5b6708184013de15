// The transfer worker against sources in memory: faults at an exact moment
// that the fixture servers cannot show, and waits that a cancel ends.
#include "memory_source.h"
#include "row_name.h"
#include "transfer_recorder.h"

#include "net/transfer_worker.h"
#include "platform/files.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using vyk::test::MemoryServer;
using vyk::test::TransferRecorder;

namespace {

QByteArray sha256(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// Bytes that differ from offset to offset, so that a piece in the wrong place shows.
QByteArray pattern(int size)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + i / 251) & 0xff);
    return bytes;
}

std::shared_ptr<MemoryServer> server(const QString& name, QHash<QString, QByteArray> files = {})
{
    auto made = std::make_shared<MemoryServer>();
    made->name = name;
    made->files = std::move(files);
    return made;
}

vyk::TransferRequest requestFor(const QString& folder, const std::vector<std::shared_ptr<MemoryServer>>& servers,
                                const std::vector<vyk::ManifestEntry>& items, const QHash<QString, QByteArray>& pins,
                                int connections = 1)
{
    vyk::TransferRequest request;
    request.folder = folder;
    request.manifest = vyk::Manifest(items);
    for (const auto& each : servers)
        request.sources.push_back(std::make_shared<vyk::test::MemorySource>(each));
    request.pins = pins;
    request.connections = connections;
    return request;
}

QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The worker's run of `big.bin` (pinned) from `only` into `target`; what it
// tells only the log.
struct BigRun {
    vyk::TransferOutcome outcome;
    QStringList notes;
};

BigRun fetchBig(const std::shared_ptr<MemoryServer>& only, const QTemporaryDir& target, const QByteArray& big)
{
    vyk::TransferWorker worker(
        requestFor(target.path() + "/", {only}, {{"big.bin", true}}, {{"big.bin", sha256(big)}}));
    TransferRecorder events;
    BigRun run{vyk::test::runOnThread(worker, events), events.notes};
    return run;
}

}  // namespace

TEST(MemorySource, ALineThatBreaksAtAnExactByteGoesOnFromThatByte)
{
    const QByteArray big = pattern(200000);
    auto only = server("only", {{"big.bin", big}});
    only->breakFile = "big.bin";
    only->breakAt = 70000;
    QTemporaryDir target;
    const BigRun run = fetchBig(only, target, big);
    const vyk::TransferOutcome& outcome = run.outcome;

    ASSERT_EQ(outcome.files.size(), 1u);
    EXPECT_EQ(outcome.files[0].kind, vyk::FileOutcome::fetched) << outcome.files[0].message.toStdString();
    EXPECT_EQ(contentOf(target.filePath("big.bin")), big);
    const QList<std::pair<QString, qint64>> tries = {{"big.bin", 0}, {"big.bin", 70000}};
    EXPECT_EQ(only->receives, tries) << "the second try asks for the rest only";
    const QString notes = run.notes.join('\n');
    EXPECT_TRUE(notes.contains("big.bin broke off at 70000 bytes (Connection reset by peer)")) << notes.toStdString();
    EXPECT_TRUE(notes.contains("big.bin went on from byte 70000 and arrived whole")) << notes.toStdString();
    EXPECT_EQ(QDir(target.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"big.bin"});
}

TEST(MemorySource, EachOfThreeSourcesServesWhatTheOnesBeforeCouldNot)
{
    const QByteArray one = "the program";
    const QByteArray two = "its library";
    auto down = server("down");
    down->refusal = vyk::ConnectFailure::unreachable;
    auto partial = server("partial", {{"one.exe", one}});
    auto whole = server("whole", {{"one.exe", one}, {"two.dll", two}});
    QTemporaryDir target;
    vyk::TransferWorker worker(requestFor(target.path() + "/", {down, partial, whole},
                                          {{"one.exe", true}, {"two.dll", true}},
                                          {{"one.exe", sha256(one)}, {"two.dll", sha256(two)}}, 2));
    TransferRecorder events;
    const vyk::TransferOutcome outcome = vyk::test::runOnThread(worker, events);

    EXPECT_TRUE(outcome.ok) << events.lines.join(" | ").toStdString();
    ASSERT_EQ(outcome.files.size(), 2u);
    EXPECT_EQ(outcome.files[0].source, "memory://partial");
    EXPECT_EQ(outcome.files[0].sourceIndex, 1);
    EXPECT_EQ(outcome.files[1].source, "memory://whole");
    EXPECT_EQ(outcome.files[1].sourceIndex, 2);
    const QList<std::pair<QString, qint64>> asked = {{"two.dll", 0}};
    EXPECT_EQ(whole->receives, asked) << "the last source is asked only for what the others lacked";
    EXPECT_TRUE(events.lines.filter("two.dll").isEmpty()) << "no failure shown for a file that a later source served";
    EXPECT_EQ(contentOf(target.filePath("two.dll")), two);
}

// A staged start whose bytes are not the file's is fetched again whole,
// also where the connection went with the last byte (every time, not by
// the timing of a close).
TEST(MemorySource, AWrongStagedStartIsFetchedAgainWholeEvenWhenTheConnectionWentWithTheBytes)
{
    const QByteArray big = pattern(100000);
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        auto only = server("only", {{"big.bin", big}});
        only->dropAfterEachFile = true;
        QTemporaryDir target;
        QByteArray staged = big.left(40000);
        staged[123] = char(staged[123] ^ 0x01);
        QFile start(target.filePath(
            QString::fromStdString(vyk::platform::resumableStagingName("big.bin", sha256(big).toStdString()))));
        ASSERT_TRUE(start.open(QIODevice::WriteOnly));
        start.write(staged);
        start.close();
        const vyk::TransferOutcome outcome = fetchBig(only, target, big).outcome;

        ASSERT_EQ(outcome.files.size(), 1u);
        EXPECT_EQ(outcome.files[0].kind, vyk::FileOutcome::fetched) << outcome.files[0].message.toStdString();
        EXPECT_EQ(contentOf(target.filePath("big.bin")), big);
        const QList<std::pair<QString, qint64>> tries = {{"big.bin", 40000}, {"big.bin", 0}};
        EXPECT_EQ(only->receives, tries);
    }
}

// Once the sizes are known, the run checks that the folder's drive has room
// for what it will write (less what staging holds) before the files begin;
// too little ends it with nothing fetched and the staged bytes kept.
struct RoomRow {
    const char* name;
    qint64 free;
    qint64 staged;  // bytes of a staged start already in the folder
    bool fetches;
};

class RoomForTheFiles : public ::testing::TestWithParam<RoomRow> {};

TEST_P(RoomForTheFiles, IsCheckedBeforeTheFilesBegin)
{
    const QByteArray big = pattern(200000);
    auto only = server("only", {{"big.bin", big}});
    QTemporaryDir target;
    const QString start = target.filePath(
        QString::fromStdString(vyk::platform::resumableStagingName("big.bin", sha256(big).toStdString())));
    if (GetParam().staged > 0) {
        QFile file(start);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(big.left(GetParam().staged));
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    }
    vyk::TransferRequest request =
        requestFor(target.path() + "/", {only}, {{"big.bin", true}}, {{"big.bin", sha256(big)}});
    request.freeSpace = [free = GetParam().free](const std::string&) {
        vyk::platform::DiskSpace space;
        space.ok = true;
        space.freeBytes = free;
        return space;
    };
    vyk::TransferWorker worker(std::move(request));
    TransferRecorder events;
    const vyk::TransferOutcome outcome = vyk::test::runOnThread(worker, events);

    EXPECT_EQ(outcome.noRoom, !GetParam().fetches) << outcome.error.toStdString();
    EXPECT_EQ(contentOf(target.filePath("big.bin")) == big, GetParam().fetches);
    if (!GetParam().fetches) {
        EXPECT_TRUE(only->receives.isEmpty()) << "nothing fetched";
        EXPECT_TRUE(outcome.error.contains("needed")) << outcome.error.toStdString();
        if (GetParam().staged > 0) {
            EXPECT_EQ(QFileInfo(start).size(), GetParam().staged) << "the staged bytes stay";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, RoomForTheFiles,
                         ::testing::Values(RoomRow{"EnoughRoom", 10 * 1000 * 1000, 0, true},
                                           RoomRow{"TooLittleRoom", 150000, 0, false},
                                           RoomRow{"TheStagedBytesNeedNoMoreRoom", 60000, 150000, true},
                                           RoomRow{"TooLittleEvenWithTheStagedBytes", 20000, 150000, false}),
                         vyk::test::RowName());

// A cancel ends every kind of wait at once, long before the wait would
// have ended by itself.
struct CancelledWait {
    const char* name;
    int sources;     // every one of them full, or the only one silent
    bool silent;     // the source answers only once the run is cancelled
    int busyEvents;  // the cancel comes with this busy event (0: once connecting)
};

class CancelDuringWait : public ::testing::TestWithParam<CancelledWait> {};

TEST_P(CancelDuringWait, EndsTheRunAtOnce)
{
    std::vector<std::shared_ptr<MemoryServer>> servers;
    for (int i = 0; i < GetParam().sources; ++i) {
        auto each = server(QStringLiteral("full%1").arg(i), {{"one.exe", "1"}});
        each->refusal = vyk::ConnectFailure::busy;
        each->silent = GetParam().silent;
        servers.push_back(each);
    }
    QTemporaryDir target;
    vyk::TransferWorker worker(requestFor(target.path() + "/", servers, {{"one.exe", true}}, {}));
    TransferRecorder events;
    QElapsedTimer sinceCancel;
    int busy = 0;
    // Late in the growing pauses: each one is seconds long by then.
    events.onBusy = [&](const QString&, int, bool begins) {
        if (begins && ++busy == GetParam().busyEvents) {
            sinceCancel.start();
            worker.cancel();
        }
    };
    if (GetParam().silent) {
        std::thread canceller([&] {
            while (true) {
                {
                    const std::lock_guard lock(servers[0]->mutex);
                    if (servers[0]->connects > 0)
                        break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            sinceCancel.start();
            worker.cancel();
        });
        vyk::test::runOnThread(worker, events);
        canceller.join();
    } else {
        vyk::test::runOnThread(worker, events);
    }
    ASSERT_TRUE(sinceCancel.isValid());
    EXPECT_LT(sinceCancel.elapsed(), 1000) << "the wait ended with the cancel, not by itself";
    EXPECT_TRUE(events.lines.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Waits, CancelDuringWait,
                         ::testing::Values(CancelledWait{"TheOnlySourceIsFull", 1, false, 6},
                                           CancelledWait{"EverySourceIsFull", 2, false, 6},
                                           CancelledWait{"ASourceThatAnswersOnlyAfterACancel", 1, true, 0}),
                         vyk::test::RowName());
