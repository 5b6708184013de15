#pragma once
// One FTP control connection for a whole installation run, over libcurl:
// a source of the files (connect with login, the listing, a file's bytes
// from an offset with REST), and get() for a whole file. Every failure
// throws FtpError with the server's reply or the system's message; the
// password never appears in one.
#include "net/fetch_file.h"
#include "net/server_settings.h"
#include "net/source.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace vyk {

// The FTP session's name for a source's failure.
using FtpError = SourceError;

class FtpSession : public SourceConnection {
public:
    FtpSession();
    ~FtpSession() override;  // closes the connection (with the protocol's farewell)
    FtpSession(const FtpSession&) = delete;
    FtpSession& operator=(const FtpSession&) = delete;

    // "host" or "host:port"; the port defaults to 21.
    void setHost(const QString& host);
    void setUser(const QString& user);
    void setPassword(const QString& password);
    void setTlsRequired(bool required);
    // TLS from the first byte (implicit FTPS, port 990 by default) instead
    // of asked for after the greeting.
    void setTlsImplicit(bool implicit);
    // Every connection through this proxy (socks5h://, socks5:// or
    // http://, a tunnel; user:password@ where it asks); empty: direct.
    void setProxy(const QString& url);
    // A file of certificates (PEM) to trust instead of the system's: for a
    // server with a private certificate. Certificate and host name are
    // checked either way.
    void setCaFile(const QString& path);
    // Addresses that stand in for what the name resolves to, as curl takes
    // them ("name:port:address,address"), every one tried as the name's
    // own would be: for tests of names with several addresses.
    void setAddresses(const QStringList& entries);
    // How long a reply on the control connection may take (default 60 s).
    void setResponseTimeout(std::chrono::milliseconds timeout);
    // Set from another thread to abort what is under way.
    void setCancelFlag(const std::atomic_bool* cancel) override;
    // A file that get() fetches whose old copy or staging file another
    // program holds for a moment (a virus scanner, a sync client) is waited
    // for up to `total` (default 10 s) before it fails; `waiting` is told the
    // file's name and the system's reason before each pause.
    using Waiting = std::function<void(const QString& name, const QString& reason)>;
    void setHeldFileWait(std::chrono::milliseconds total, Waiting waiting = {});

    // Connects and logs in; a failure's FtpError says what kind it is.
    void connect() override;
    bool connected() const override;
    void changeDir(const QString& folder);
    void binary();
    // Says goodbye and closes the connection; nothing when it is not open.
    void disconnect() override;

    // The size of every file in `folder` from one machine-readable listing
    // (MLSD). Nothing when the listing cannot be had, whatever the reason
    // (refused, broken, too large); then every get takes its size from the
    // server's 150 reply or asks for it (SIZE).
    std::optional<QHash<QString, qint64>> listSizes(const QString& folder);
    std::optional<QHash<QString, qint64>> listSizes() override { return listSizes(root_); }
    // The folder that the files are in, from the root, with "/" at both
    // ends (default "/"): receive, fetchSmall and sizeOf take names in it.
    void setRoot(const QString& folder) { root_ = folder; }

    // A small file (at most `limit` bytes) into memory, for a look before
    // anything is fetched into the folder: `name` in the files' folder, or a
    // path from it. Throws FtpError with the server's reply (550 where it is
    // not there) or the system's message.
    QByteArray fetchSmall(const QString& name, qsizetype limit) override;

    // Fetches remotePath into localPath as fetchFile() does (staged, checked
    // against `expectedSize` and `expectedSha256`, going on from what an
    // earlier try staged with REST).
    void get(const QString& remotePath, const QString& localPath, bool replace, const QByteArray& expectedSha256 = {},
             const Progress& progress = {}, qint64 expectedSize = -1);

    // One RETR of `name` (in the files' folder) into `file` from its offset
    // (REST), and SIZE.
    Received receive(const QString& name, IncomingFile& file, qint64 expectedSize, const Progress& progress) override;
    qint64 sizeOf(const QString& name) override;
    void setMinimumRate(qint64 bytesPerSecond) override;

    // Whether the last get or listing ended for a reason of ours (a write
    // error, too many bytes, a data connection that stalled, or one that did
    // not close after the file's last byte) that cost the control
    // connection. Connecting again is then sound; after a loss that the
    // server caused it is not.
    bool lostByLocalFailure() const override;
    // Whether the last get's file arrived whole (and was put in place) but
    // the server's final reply did not come: lost on the way, or the
    // control connection broke after the last byte.
    bool finalReplyLost() const override;
    // Whether the last request ended because the cancel flag was set.
    bool cancelled() const override;
    // Why the connection is gone, after the server closed or dropped it.
    QString lossMessage() const override;

    struct State;

private:
    std::unique_ptr<State> s_;
    QString root_ = QStringLiteral("/");
};

// The server of the settings as a source: each connection an FtpSession
// with the settings' host, login, TLS, certificates and proxy.
class FtpSource : public Source {
public:
    FtpSource(ServerSettings settings, std::chrono::milliseconds responseTimeout);
    // A mirror: its host, folder, TLS and login (anonymous where it names none).
    FtpSource(const Mirror& mirror, const ServerSettings& settings, std::chrono::milliseconds responseTimeout);
    QString describe() const override;
    std::unique_ptr<SourceConnection> open() const override;

private:
    ServerSettings settings_;
    QString root_ = QStringLiteral("/");
    QString shownUser_;  // a mirror's own user, for describe()
    std::chrono::milliseconds responseTimeout_;
};

}  // namespace vyk
