#pragma once
// A source of the files in memory, for what a real server cannot show on
// cue: a line that breaks at an exact byte, a connection that goes with the
// last byte, a source that is full, unreachable or silent until a cancel.
// Every connection shares the source's files and faults; what the
// connections did is counted under a lock.
#include "net/incoming_file.h"
#include "net/source.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

namespace vyk::test {

struct MemoryServer {
    QString name;                                   // "memory://<name>" in the log
    QHash<QString, QByteArray> files;               // what it serves
    ConnectFailure refusal = ConnectFailure::none;  // every connect refused so
    bool silent = false;                            // connect answers only once cancelled
    // The line breaks once, `breakAt` bytes into `breakFile` (from the first byte).
    QString breakFile;
    qint64 breakAt = -1;
    // The connection goes with every file's last byte (as curl gives one up
    // that it ended itself): judged later, on a connection that is no more.
    bool dropAfterEachFile = false;

    std::mutex mutex;
    int connects = 0;
    QList<std::pair<QString, qint64>> receives;  // each receive's file and offset
};

class MemoryConnection : public SourceConnection {
public:
    explicit MemoryConnection(std::shared_ptr<MemoryServer> server) : server_(std::move(server)) {}

    void setCancelFlag(const std::atomic_bool* cancel) override { cancel_ = cancel; }
    void connect() override
    {
        {
            const std::lock_guard lock(server_->mutex);
            ++server_->connects;
        }
        if (server_->silent) {
            while (!(cancel_ && *cancel_))
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            throw SourceError(QStringLiteral("No reply from %1").arg(server_->name), ConnectFailure::unreachable);
        }
        if (server_->refusal == ConnectFailure::busy)
            throw SourceError(QStringLiteral("421 Too many users, try later"), ConnectFailure::busy);
        if (server_->refusal != ConnectFailure::none)
            throw SourceError(QStringLiteral("Connection to %1 refused").arg(server_->name), server_->refusal);
        connected_ = true;
    }
    bool connected() const override { return connected_; }
    void disconnect() override { connected_ = false; }
    std::optional<QHash<QString, qint64>> listSizes() override
    {
        QHash<QString, qint64> sizes;
        for (auto it = server_->files.cbegin(); it != server_->files.cend(); ++it)
            sizes.insert(it.key(), it.value().size());
        return sizes;
    }
    QByteArray fetchSmall(const QString& name, qsizetype) override
    {
        if (!server_->files.contains(name))
            throw SourceError(QStringLiteral("550 %1: not there").arg(name), ConnectFailure::none,
                              FetchFailure::refused);
        return server_->files.value(name);
    }
    Received receive(const QString& name, IncomingFile& file, qint64 expectedSize, const Progress& progress) override
    {
        if (!connected_)
            throw SourceError(QStringLiteral("Not connected"), ConnectFailure::none, FetchFailure::lost);
        const qint64 offset = file.offset();
        bool breaks = false;
        {
            const std::lock_guard lock(server_->mutex);
            server_->receives.append({name, offset});
            breaks = name == server_->breakFile && server_->breakAt > offset;
        }
        if (!server_->files.contains(name))
            throw SourceError(QStringLiteral("550 %1: not there").arg(name), ConnectFailure::none,
                              FetchFailure::refused);
        const QByteArray& bytes = server_->files[name];
        const qint64 end = breaks ? server_->breakAt : bytes.size();
        for (qint64 at = offset; at < end;) {
            const qint64 count = std::min<qint64>(16384, end - at);
            if (!file.add(bytes.constData() + at, static_cast<std::size_t>(count), expectedSize))
                throw SourceError(file.error(), ConnectFailure::none, FetchFailure::ours);
            at += count;
            if (progress)
                progress(file.received(), bytes.size());
        }
        if (breaks) {
            const std::lock_guard lock(server_->mutex);
            server_->breakAt = -1;
            connected_ = false;
            throw SourceError(QStringLiteral("Connection reset by peer"), ConnectFailure::none, FetchFailure::broken);
        }
        if (server_->dropAfterEachFile)
            connected_ = false;
        return {false, {}, bytes.size()};
    }
    qint64 sizeOf(const QString& name) override { return server_->files.value(name).size(); }
    bool lostByLocalFailure() const override { return !connected_; }
    bool finalReplyLost() const override { return false; }
    bool cancelled() const override { return cancel_ && *cancel_; }
    QString lossMessage() const override { return QStringLiteral("Connection to %1 lost").arg(server_->name); }

private:
    std::shared_ptr<MemoryServer> server_;
    const std::atomic_bool* cancel_ = nullptr;
    bool connected_ = false;
};

class MemorySource : public Source {
public:
    explicit MemorySource(std::shared_ptr<MemoryServer> server) : server_(std::move(server)) {}
    QString describe() const override { return QStringLiteral("memory://") + server_->name; }
    std::unique_ptr<SourceConnection> open() const override { return std::make_unique<MemoryConnection>(server_); }

private:
    std::shared_ptr<MemoryServer> server_;
};

}  // namespace vyk::test
