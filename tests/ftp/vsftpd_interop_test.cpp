// The whole download list from vsftpd, as a second, independent server.
#include "net/download_run.h"

#include "vsftpd.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

TEST(Vsftpd, FetchesTheDownloadListWithTwoCommandsPerFileAndOneListing)
{
    if (!vyk::test::Vsftpd::available())
        GTEST_SKIP() << "needs root and vsftpd (scripts/test installs it)";
    QTemporaryDir served;
    QHash<QString, QByteArray> digests;
    int index = 0;
    for (const auto& item : vyk::downloadList()) {
        ++index;
        const QByteArray content = QByteArray(1000 + 977 * index, static_cast<char>('a' + index));
        QFile file(served.filePath(item.name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther | QFile::ReadGroup);
        digests.insert(item.name, QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex());
    }
    vyk::test::Vsftpd server(served.path());
    ASSERT_TRUE(server.start()) << server.error().toStdString();

    QTemporaryDir target;
    vyk::ServerSettings settings;
    settings.host = server.host();
    settings.user = server.user();
    settings.password = server.password();
    settings.sha256 = digests;
    QThread thread;
    vyk::TransferWorker worker(settings, target.path() + "/");
    worker.moveToThread(&thread);
    qint64 lastTotal = 0;
    QObject::connect(&worker, &vyk::TransferWorker::bytesReceived, &worker,
                     [&](qint64, qint64 total) { lastTotal = total; }, Qt::DirectConnection);
    QSignalSpy finished(&worker, &vyk::TransferWorker::finished);
    QObject::connect(&thread, &QThread::started, &worker, &vyk::TransferWorker::run);
    thread.start();
    ASSERT_TRUE(finished.wait(60000));
    thread.quit();
    thread.wait();
    const auto outcome = finished.at(0).at(0).value<vyk::TransferOutcome>();
    EXPECT_TRUE(outcome.ok);
    EXPECT_FALSE(outcome.stopped) << outcome.error.toStdString();
    EXPECT_EQ(outcome.verified.size(), 17);
    EXPECT_EQ(lastTotal, 1000 + 977 * 17) << "vsftpd states the size in its 150 reply";

    const QStringList commands = server.commands();
    EXPECT_EQ(commands.filter("RETR ").size(), 17);
    EXPECT_EQ(commands.filter("EPSV").size(), 17 + 1) << "one per file, one for the listing";
    EXPECT_EQ(commands.filter("MLSD").size(), 1);
    EXPECT_EQ(commands.filter("SIZE").size(), 0);
    EXPECT_EQ(commands.filter("USER").size(), 1);
    EXPECT_EQ(commands.last(), "QUIT");
}
