#include "net/download_run.h"
#include "net/ftp_session.h"
#include "platform/files.h"
#include "platform/sha256.h"

#include <QDir>
#include <QFileInfo>

namespace vyk {
namespace {

// More than any disk holds (1 EB): a listing that claims more says nothing.
constexpr qint64 kMaxRunBytes = qint64(1) << 60;

} // namespace

const std::vector<DownloadItem>& downloadList()
{
    static const std::vector<DownloadItem> list = {
        {QStringLiteral("vyk.exe"), true},
        {QStringLiteral("tlscore.dll"), true},
        {QStringLiteral("tlsproto.dll"), true},
        {QStringLiteral("vykreg.exe"), true},
        {QStringLiteral("ratetool.exe"), true},
        {QStringLiteral("rates.txt"), false},
        {QStringLiteral("netkit.dll"), true},
        {QStringLiteral("docview.exe"), true},
        {QStringLiteral("diffview.exe"), true},
        {QStringLiteral("sample.jpg"), true},
        {QStringLiteral("pagestyle.txt"), true},
        {QStringLiteral("vyk.ico"), true},
        {QStringLiteral("globe.ico"), true},
        {QStringLiteral("start.ini"), false},
        {QStringLiteral("calls.txt"), true},
        {QStringLiteral("picks.txt"), false},
        {QStringLiteral("webedit-1.0-win32-installer-de.exe"), true},
    };
    return list;
}

TransferWorker::TransferWorker(ServerSettings settings, QString targetFolder, std::vector<DownloadItem> items)
    : settings_(std::move(settings)), target_(std::move(targetFolder)), items_(std::move(items))
{
    qRegisterMetaType<vyk::TransferOutcome>();
}

bool TransferWorker::upToDate(const DownloadItem& item, qint64 size, const QByteArray& digest) const
{
    // Only a pinned digest proves a copy unchanged; a file without the
    // replace flag is never touched anyway.
    if (!item.replace || digest.isEmpty())
        return false;
    const QFileInfo local(target_ + item.name);
    if (local.isSymLink() || !local.isFile() || (size >= 0 && local.size() != size))
        return false;
    platform::Sha256 hash;
    const bool read = platform::readFileSharedRead(QDir::toNativeSeparators(local.absoluteFilePath()).toStdString(),
                                                   [&](const char* bytes, std::size_t count) { hash.add(bytes, count); });
    return read && QByteArray::fromStdString(hash.hexDigest()) == digest.toLower();
}

void TransferWorker::fetchFile(FtpSession& ftp, const QString& remoteFolder, const DownloadItem& item,
                               qint64 size, TransferOutcome& outcome, int number, int count)
{
    const QString source = remoteFolder + item.name;
    const QByteArray digest = settings_.sha256.value(item.name).toLower();
    const qint64 runBase = runDone_;
    const auto reportRun = [this](qint64 done, qint64 fetched) {
        if (runTotal_ >= 0)
            emit runBytes(done, runTotal_, fetched);
    };
    // Progress goes out every 256 KiB and at the end, not for every packet.
    qint64 received = 0;
    qint64 reported = -1;
    const auto progress = [&](qint64 done, qint64 total) {
        received = done;
        if (reported < 0 || done - reported >= 256 * 1024 || done == total) {
            reported = done;
            emit bytesReceived(done, total);
            reportRun(runBase + done, runFetched_ + done);
        }
    };
    // Done or not, the file's bytes count as done for the whole run afterwards.
    // (Counted only where the run's total is known: its sizes add up.)
    const auto finish = [&] {
        if (runTotal_ < 0)
            return;
        runFetched_ += received;
        runDone_ = runBase + std::max<qint64>(size, 0);
        reportRun(runDone_, runFetched_);
    };
    if (upToDate(item, size, digest)) {
        emit fileUpToDate(number, count, item.name);
        outcome.verified.insert(item.name, digest);
        finish();
        return;
    }
    emit fileStarted(number, count, item.name);
    try {
        if (!reconnectError_.isEmpty())
            throw FtpError(reconnectError_);
        ftp.get(source, target_ + item.name, item.replace, digest, progress, size);
        if (!digest.isEmpty())
            outcome.verified.insert(item.name, digest);
        finish();
    } catch (const FtpError& error) {
        finish();
        emit fileFailed(item.name, error.message());
        emit logLine(QStringLiteral("> ") + source, false);
        emit logLine(QStringLiteral(">   \"") + error.message() + QLatin1Char('"'), true);
        if (item.replace)
            outcome.ok = false;
        // A failure of ours (a full disk, too many bytes, a stall) costs
        // this file only.
        reconnectAfterLocalFailure(ftp);
    }
}

void TransferWorker::reconnectAfterLocalFailure(FtpSession& ftp)
{
    // When a failure of ours took the connection along, connect again for
    // what follows. A connection that the server dropped stays dropped, and
    // so does one that cannot be made again: the files that follow fail
    // with the reason, as after any lost connection: it is tried once.
    if (!reconnectError_.isEmpty() || !ftp.lostByLocalFailure())
        return;
    try {
        connectServer(ftp);
    } catch (const FtpError& reconnect) {
        ftp.disconnect();
        reconnectError_ = QStringLiteral("Connecting again failed: ") + reconnect.message();
    }
}

void TransferWorker::connectServer(FtpSession& ftp)
{
    ftp.disconnect();
    ftp.setHost(settings_.host);
    ftp.setUser(settings_.user);
    ftp.setPassword(settings_.password);
    ftp.setTlsRequired(settings_.tlsRequired);
    ftp.setCaFile(settings_.caFile);
    ftp.connect();
    if (ftp.connected()) {
        ftp.changeDir(QStringLiteral("/"));
        ftp.binary();
    }
}

void TransferWorker::removeStagingLeftovers() const
{
    // Staging files of a run that was killed; nothing but exactly our own
    // names, and none that another installer is filling right now.
    const QDir folder(target_);
    const QStringList entries = folder.entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& entry : entries) {
        const std::string fileName = entry.toStdString();
        for (const DownloadItem& item : items_)
            if (platform::isStagingName(fileName, item.name.toStdString()))
                platform::removeUnusedStagingFile(QDir::toNativeSeparators(folder.filePath(entry)).toStdString());
    }
}

void TransferWorker::run()
{
    TransferOutcome outcome;
    removeStagingLeftovers();
    // The session lives on this thread only; leaving this scope closes it on
    // every path, so the next run can connect again.
    FtpSession ftp;
    ftp.setCancelFlag(&cancel_);
    ftp.setResponseTimeout(responseTimeout_);
    ftp.setHeldFileWait(heldFileWait_,
                        [this](const QString& name, const QString& reason) { emit fileWaiting(name, reason); });
    try {
        connectServer(ftp);
        if (ftp.connected()) {
            emit logLine(QStringLiteral("> to ") + target_, true);
            // Every file's size, once: a file is complete only with exactly as many bytes.
            const QHash<QString, qint64> sizes = ftp.listSizes(QStringLiteral("/")).value_or(QHash<QString, qint64>());
            reconnectAfterLocalFailure(ftp);
            runDone_ = runFetched_ = 0;
            runTotal_ = 0;
            // A size that is not known, or a sum past any disk (a server's
            // absurd listing), leaves the whole run's bytes unknown.
            for (const DownloadItem& item : items_) {
                const qint64 size = sizes.value(item.name, -1);
                runTotal_ = runTotal_ >= 0 && size >= 0 && size <= kMaxRunBytes - runTotal_ ? runTotal_ + size : -1;
            }
            if (runTotal_ > 0)
                emit runBytes(0, runTotal_, 0);
            const int count = static_cast<int>(items_.size());
            for (int i = 0; i < count && !cancel_; ++i) {
                const DownloadItem& item = items_[static_cast<size_t>(i)];
                const qint64 size = sizes.value(item.name, -1);
                fetchFile(ftp, QStringLiteral("/"), item, size, outcome, i + 1, count);
            }
            ftp.disconnect();
        }
    } catch (const VykError& error) {
        outcome.stopped = true;
        outcome.error = error.message();
    }
    ftp.disconnect();
    emit finished(outcome);
}

} // namespace vyk
