// The transfer phase on its worker thread against a real server.
#include "net/download_run.h"

#include "ftp_server.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

using vyk::DownloadItem;
using vyk::TransferOutcome;
using vyk::TransferWorker;
using vyk::test::FtpServer;

namespace {

struct WorkerRun {
    QStringList lines;  // "*" marks a line that was selected
    TransferOutcome outcome;
};

WorkerRun runWorker(const FtpServer& server, const QString& target, std::vector<DownloadItem> items,
              QHash<QString, QByteArray> digests = {})
{
    vyk::ServerSettings settings;
    settings.host = server.host();
    settings.password = server.password();
    settings.sha256 = std::move(digests);
    QThread thread;
    TransferWorker worker(settings, target, std::move(items));
    worker.setResponseTimeout(std::chrono::seconds(5));
    worker.moveToThread(&thread);
    WorkerRun run;
    QObject::connect(&worker, &TransferWorker::logLine, &worker,
                     [&](const QString& line, bool select) { run.lines << (select ? "*" : "") + line; },
                     Qt::DirectConnection);
    QSignalSpy finished(&worker, &TransferWorker::finished);
    QObject::connect(&thread, &QThread::started, &worker, &TransferWorker::run);
    thread.start();
    EXPECT_TRUE(finished.wait(60000));
    thread.quit();
    thread.wait();
    if (!finished.isEmpty())
        run.outcome = finished.at(0).at(0).value<TransferOutcome>();
    return run;
}

} // namespace

TEST(TransferWorker, DownloadListHasTheSeventeenFilesInOrder)
{
    const auto& list = vyk::downloadList();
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

    const WorkerRun run = runWorker(server, folder,
                              {{"one.exe", true}, {"two.dll", true}, {"three.txt", false}, {"four.txt", false}},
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
    EXPECT_EQ(run.outcome.verified, QSet<QString>{"one.exe"});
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

TEST(TransferWorker, LoginFailureStopsThePhaseWithTheServersReply)
{
    FtpServer server({"--refuse-login"});
    ASSERT_TRUE(server.start());
    QTemporaryDir target;
    const WorkerRun run = runWorker(server, target.path() + "/", {{"one.exe", true}});
    EXPECT_TRUE(run.outcome.stopped);
    EXPECT_TRUE(run.outcome.error.startsWith("530")) << run.outcome.error.toStdString();
    EXPECT_TRUE(run.lines.isEmpty()) << "no \"> to\" line before the connection is open";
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
    const WorkerRun run = runWorker(server, folder, {{"one.exe", true}, {"two.txt", false}});
    EXPECT_TRUE(run.outcome.ok);
    QStringList expected = others;
    expected << "one.exe";
    expected.sort();
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name), expected);
}
