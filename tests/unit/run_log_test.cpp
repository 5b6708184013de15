// The run's log on its own: its place, the runs it keeps, its cap, and what
// it never writes.
#include "run/run_log.h"

#include "row_name.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

namespace {

struct PlaceRow {
    const char* name;
    const char* state;  // XDG_STATE_HOME; nullptr: not set
    const char* home;
    const char* expected;  // empty: no place
};

class LogPlace : public testing::TestWithParam<PlaceRow> {};

TEST_P(LogPlace, FollowsTheBaseDirectoryRules)
{
    const PlaceRow& row = GetParam();
    QProcessEnvironment environment;
    if (row.state)
        environment.insert("XDG_STATE_HOME", row.state);
    environment.insert("HOME", row.home);
    EXPECT_EQ(vyk::runLogFolder(environment), QString::fromUtf8(row.expected));
}

INSTANTIATE_TEST_SUITE_P(Rows, LogPlace,
                         testing::Values(PlaceRow{"StateHomeSet", "/var/state", "/home/a", "/var/state/vykInst"},
                                         PlaceRow{"StateHomeUnset", nullptr, "/home/a", "/home/a/.local/state/vykInst"},
                                         PlaceRow{"RelativeStateHomeIsIgnored", "state", "/home/a",
                                                  "/home/a/.local/state/vykInst"},
                                         PlaceRow{"NoHomeNoPlace", nullptr, "", ""}),
                         vyk::test::RowName{});

QString read(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

TEST(RunLog, KeepsTheNewestRunsAndOnlyItsOwnFiles)
{
    QTemporaryDir root;
    const QString folder = root.filePath("state/vykInst");
    QStringList paths;
    for (int i = 0; i < 5; ++i) {
        vyk::RunLog log;
        ASSERT_TRUE(log.open(folder, nullptr, 3));
        log.write(QStringLiteral("run %1").arg(i));
        paths << log.path();
        QThread::msleep(2);  // the names carry milliseconds
    }
    QFile other(folder + "/notes.txt");
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.close();
    vyk::RunLog last;
    ASSERT_TRUE(last.open(folder, nullptr, 3));
    const QStringList left = QDir(folder).entryList(QDir::Files, QDir::Name);
    EXPECT_EQ(left.size(), 4) << left.join(", ").toStdString();  // three runs and the stranger
    EXPECT_TRUE(left.contains("notes.txt"));
    EXPECT_TRUE(QFile::exists(paths[3]) && QFile::exists(paths[4])) << "the newest runs stay";
    EXPECT_FALSE(QFile::exists(paths[2]));
#ifndef _WIN32
    EXPECT_EQ(QFile::permissions(last.path()) & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions())
        << "a log is for its user only";
#endif
}

TEST(RunLog, NeverDropsTheLogOfARunThatIsStillGoingOn)
{
    QTemporaryDir root;
    const QString folder = root.filePath("vykInst");
    vyk::RunLog running;  // an hour-long run, begun first
    ASSERT_TRUE(running.open(folder, nullptr, 2));
    running.write("still fetching");
    QStringList ended;
    for (int i = 0; i < 4; ++i) {
        QThread::msleep(2);
        vyk::RunLog log;
        ASSERT_TRUE(log.open(folder, nullptr, 2));
        ended << log.path();
    }
    EXPECT_TRUE(QFile::exists(running.path())) << "the oldest, but its run goes on";
    EXPECT_FALSE(QFile::exists(ended[0]));
    EXPECT_FALSE(QFile::exists(ended[1]));
    EXPECT_TRUE(QFile::exists(ended[3]));
    running.write("done");
    EXPECT_TRUE(read(running.path()).contains("done"));
}

// A few refused runs (a typo in the settings, a missing folder) do not push
// out the logs of the installations, the ones a user sends to support.
TEST(RunLog, RunsThatChangedNothingDoNotPushOutThoseThatChangedTheFolder)
{
    QTemporaryDir root;
    const QString folder = root.filePath("vykInst");
    QStringList installations;
    for (int i = 0; i < 2; ++i) {
        QThread::msleep(2);
        vyk::RunLog log;
        ASSERT_TRUE(log.open(folder, nullptr, 3));
        log.write("Fetched vyk.exe: 32 bytes in 0.01 s, verified");
        installations << log.path();
    }
    QStringList refused;
    for (int i = 0; i < 5; ++i) {
        QThread::msleep(2);
        vyk::RunLog log;
        ASSERT_TRUE(log.open(folder, nullptr, 3));
        log.write("End: nothing done: the settings are not usable (exit status 2)");
        log.markUnchanged();
        refused << log.path();
    }
    EXPECT_TRUE(QFile::exists(installations[0]) && QFile::exists(installations[1])) << "both installations stay";
    EXPECT_FALSE(QFile::exists(refused[0]));
    EXPECT_FALSE(QFile::exists(refused[1]));
    EXPECT_TRUE(QFile::exists(refused[2]) && QFile::exists(refused[3]) && QFile::exists(refused[4]))
        << "the newest refused runs stay, of their own kind";
}

TEST(RunLog, StopsAtItsCapSayingSoAndWritesEachEventOnOneLine)
{
    QTemporaryDir root;
    vyk::RunLog log;
    ASSERT_TRUE(log.open(root.path()));
    log.setMaxBytes(2000);
    log.write("530 Login refused\r\nsecond line");
    for (int i = 0; i < 100; ++i)
        log.write(QStringLiteral("event %1 with some words to fill the line").arg(i));
    const QString text = read(log.path());
    const QStringList lines = text.split('\n', Qt::SkipEmptyParts);
    EXPECT_LE(text.toUtf8().size(), 2000 + 200);
    EXPECT_TRUE(lines.first().endsWith("530 Login refused  second line")) << lines.first().toStdString();
    EXPECT_TRUE(lines.last().endsWith("The log is full: what follows is not written.")) << lines.last().toStdString();
    EXPECT_FALSE(text.contains("event 99"));
}

TEST(RunLog, AFolderThatCannotBeMadeSaysWhyAndTheRunGoesOnWithoutALog)
{
    QTemporaryDir root;
    QFile blocker(root.filePath("file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    vyk::RunLog log;
    QString error;
    EXPECT_FALSE(log.open(root.filePath("file/vykInst"), &error));
    EXPECT_FALSE(error.isEmpty());
    log.write("nothing happens");
    EXPECT_FALSE(log.isOpen());
}

}  // namespace
