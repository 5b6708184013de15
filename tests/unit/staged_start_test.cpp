// A staged start is continued only when it is ours: whatever else has its
// name (another user's file, a second name of a file elsewhere, a FIFO, a
// link) is left alone, and the file arrives whole under a name of its own.
#include "net/incoming_file.h"
#include "platform/files.h"

#include "row_name.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray product()
{
    QByteArray bytes("MZ");
    for (int i = 0; bytes.size() < 100000; ++i)
        bytes.append(char((i * 13 + i / 97) & 0xff));
    return bytes;
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct Planted {
    const char* name;
    // Puts something at `staged` (the start's name); `outside` is a file
    // beyond the folder that it may point at.
    std::function<bool(const QString& staged, const QString& outside, const QByteArray& start)> plant;
    bool needsRoot;     // it takes another user's file
    qint64 goesOnFrom;  // where the fetch begins
    bool leftAlone;     // what was there is there still, as it was
};

class StagedStart : public ::testing::TestWithParam<Planted> {};

TEST_P(StagedStart, IsContinuedOnlyWhenItIsOurs)
{
    if (GetParam().needsRoot && ::geteuid() != 0)
        GTEST_SKIP() << "making a file of another user needs root";
    const QByteArray bytes = product();
    const QByteArray digest = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
    QTemporaryDir folder;
    QTemporaryDir elsewhere;
    const QString staged = folder.filePath(
        QString::fromStdString(vyk::platform::resumableStagingName("netkit.dll", digest.toStdString())));
    const QString outside = elsewhere.filePath("someone-elses.txt");
    ASSERT_TRUE(writeFile(outside, "not to be touched"));
    const QByteArray start = bytes.left(40000);
    ASSERT_TRUE(GetParam().plant(staged, outside, start));
    struct stat before {};
    ASSERT_EQ(::lstat(staged.toLocal8Bit().constData(), &before), 0);

    const QString destination = folder.filePath("netkit.dll");
    vyk::ChunkWriter::Pool buffers;
    {
        vyk::IncomingFile incoming(destination, true, buffers, digest, bytes.size());
        ASSERT_EQ(incoming.offset(), GetParam().goesOnFrom);
        const qint64 from = incoming.offset();
        ASSERT_TRUE(incoming.add(bytes.constData() + from, static_cast<std::size_t>(bytes.size() - from), bytes.size()))
            << incoming.error().toStdString();
        incoming.finishWriting();
        incoming.verify(bytes.size(), digest, "/netkit.dll");
        incoming.commit({});
    }
    EXPECT_EQ(readFile(destination), bytes);
    struct stat placed {};
    ASSERT_EQ(::lstat(destination.toLocal8Bit().constData(), &placed), 0);
    EXPECT_TRUE(S_ISREG(placed.st_mode));
    EXPECT_EQ(placed.st_nlink, 1u);
    EXPECT_EQ(placed.st_uid, ::geteuid());
    EXPECT_EQ(readFile(outside), "not to be touched");
    struct stat after {};
    const bool there = ::lstat(staged.toLocal8Bit().constData(), &after) == 0;
    EXPECT_EQ(there, GetParam().leftAlone);
    if (there && GetParam().leftAlone) {
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_size, before.st_size);
    }
}

bool ownStart(const QString& staged, const QByteArray& start, mode_t mode)
{
    return writeFile(staged, start) && ::chmod(staged.toLocal8Bit().constData(), mode) == 0;
}

INSTANTIATE_TEST_SUITE_P(
    Names, StagedStart,
    ::testing::Values(Planted{"OursGoesOn",
                              [](const QString& staged, const QString&, const QByteArray& start) {
                                  return ownStart(staged, start, 0600);
                              },
                              false, 40000, false},
                      Planted{"OursButWritableByOthersIsFetchedAgain",
                              [](const QString& staged, const QString&, const QByteArray& start) {
                                  return ownStart(staged, start, 0666);
                              },
                              false, 0, false},
                      Planted{"AnotherUsersFileIsLeftAlone",
                              [](const QString& staged, const QString&, const QByteArray& start) {
                                  return ownStart(staged, start, 0666) &&
                                         ::chown(staged.toLocal8Bit().constData(), 65534, 65534) == 0;
                              },
                              true, 0, true},
                      Planted{"ASecondNameOfAFileElsewhereIsLeftAlone",
                              [](const QString& staged, const QString& outside, const QByteArray&) {
                                  return ::link(outside.toLocal8Bit().constData(), staged.toLocal8Bit().constData()) ==
                                         0;
                              },
                              false, 0, true},
                      Planted{"ASymbolicLinkIsLeftAlone",
                              [](const QString& staged, const QString& outside, const QByteArray&) {
                                  return ::symlink(outside.toLocal8Bit().constData(),
                                                   staged.toLocal8Bit().constData()) == 0;
                              },
                              false, 0, true},
                      Planted{"AFifoNeitherBlocksNorIsTaken",
                              [](const QString& staged, const QString&, const QByteArray&) {
                                  return ::mkfifo(staged.toLocal8Bit().constData(), 0600) == 0;
                              },
                              false, 0, true}),
    vyk::test::RowName());

}  // namespace
