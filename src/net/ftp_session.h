#pragma once
// One FTP control connection for a whole installation run, over libcurl.
// Operations mirror what the run needs: connect (with login), change folder,
// binary, get and disconnect. Every failure throws FtpError with the server's
// reply or the system's message; the password never appears in one.
#include "error.h"
#include "net/ftp_replies.h"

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

// Why a connection could not be made: what the run does next depends on it.
enum class ConnectFailure {
    none,         // not a failure to connect
    busy,         // the server is full for now ("421 ...", "530 ... too many ..."): try again later
    login,        // the login's TLS or the proxy refused us (the certificate, the proxy's login): the settings
    credentials,  // the server refused the user or the password: the settings
    unreachable,  // the name not found, the connection refused or lost, no reply in time: try again later
    other,        // any other refusal
};

class FtpError : public VykError {
public:
    explicit FtpError(const QString& message, ConnectFailure failure = ConnectFailure::none)
        : VykError(message), failure_(failure)
    {
    }
    ConnectFailure connectFailure() const { return failure_; }

private:
    ConnectFailure failure_;
};

// The failure of a get without the replace flag whose local file exists: the
// file is left as it is and nothing is transferred.
inline const QString kTargetExists = QStringLiteral("Die Zieldatei existiert bereits.");


class FtpSession {
public:
    FtpSession();
    ~FtpSession();  // closes the connection (with the protocol's farewell)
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
    void setCancelFlag(const std::atomic_bool* cancel);
    // A fetched file whose old copy or staging file another program holds
    // for a moment (a virus scanner, a sync client) is waited for up to
    // `total` (default 10 s) before it fails; `waiting` is told the file's
    // name and the system's reason before each pause.
    using Waiting = std::function<void(const QString& name, const QString& reason)>;
    void setHeldFileWait(std::chrono::milliseconds total, Waiting waiting = {});

    // Connects and logs in; a failure's FtpError says what kind it is.
    void connect();
    bool connected() const;
    void changeDir(const QString& folder);
    void binary();

    // The size of every file in `folder` from one machine-readable listing
    // (MLSD). Nothing when the listing cannot be had, whatever the reason
    // (refused, broken, too large); then every get takes its size from the
    // server's 150 reply or asks for it (SIZE).
    std::optional<QHash<QString, qint64>> listSizes(const QString& folder);

    // A small file (at most `limit` bytes) into memory, for a look before
    // anything is fetched into the folder. Throws FtpError with the server's
    // reply (550 where it is not there) or the system's message.
    QByteArray fetchSmall(const QString& remotePath, qsizetype limit);

    // Progress of one get: bytes so far and the file's size (-1 unknown).
    using Progress = std::function<void(qint64 done, qint64 total)>;
    // Fetches remotePath into localPath. The bytes go to a staging file
    // beside localPath, which is moved into place only when complete (exactly
    // `expectedSize` bytes where it is known, else the size the server
    // states) and, with an expected SHA-256, matching it. Without `replace` an
    // existing local file is never touched: "Die Zieldatei existiert bereits."
    // and no transfer. With an expected SHA-256 the staging file is kept
    // when the transfer breaks off, and the next get of it goes on from
    // where it ended (REST); where the server cannot, or what was staged
    // does not match, it begins again from the first byte.
    void get(const QString& remotePath, const QString& localPath, bool replace,
             const QByteArray& expectedSha256 = {}, const Progress& progress = {}, qint64 expectedSize = -1);

    // Whether the last get or listing ended for a reason of ours (a write
    // error, too many bytes, a data connection that stalled, or one that did
    // not close after the file's last byte) that cost the control
    // connection. Connecting again is then sound; after a loss that the
    // server caused it is not.
    bool lostByLocalFailure() const;
    // Whether the last get broke off after its data had begun (a connection
    // reset or closed, a data connection aborted, a stall): a new try goes
    // on from what was staged (where a digest was given), unlike a refusal
    // before any data (550) or a failure of ours.
    bool transferBroke() const;
    // Where the last get's last try went on from (REST), 0 from the start.
    qint64 resumedFrom() const;
    // Whether the last get's file arrived whole (and was put in place) but
    // the server's final reply did not come: lost on the way, or the
    // control connection broke after the last byte.
    bool finalReplyLost() const;
    // Whether the last request ended because the cancel flag was set.
    bool cancelled() const;
    // Why the connection is gone, after the server closed or dropped it.
    QString lossMessage() const;

    // Says goodbye and closes the connection; nothing when it is not open.
    void disconnect();

    struct State;

private:
    std::unique_ptr<State> s_;
};


} // namespace vyk
