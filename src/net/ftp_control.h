#pragma once
// The FTP session's control connection as libcurl keeps it: the socket
// guard (no connection made again behind our back), the replies watched as
// they come, the file or listing under way, and the FTP conversation's own
// words for a failure. Only ftp_session.cpp and ftp_control.cpp see it.
#include "net/curl_handle.h"
#include "net/ftp_session.h"

#include <QUrl>

#include <chrono>
#include <optional>

namespace vyk {
namespace ftp_control {

constexpr qsizetype kMaxListing = 16 * 1024 * 1024;
// How long the reply to QUIT is waited for, at most.
constexpr long kFarewellSeconds = 3;
// How long a data connection that has brought every byte of a file of known
// size may take to close. A server whose close never comes (a TLS close that
// is never sent) costs the control connection, which curl gives up with the
// transfer, not the reply time-out.
constexpr std::chrono::milliseconds kCloseGrace{2000};

// "host:port" for a host as the settings name it: the port is 21, or 990
// with TLS from the first byte, where none is given.
inline QString hostAndPort(const QString& host, bool implicit)
{
    QString hostPart = host.trimmed();
    if (!hostPart.contains(QLatin1Char(':')))
        hostPart += implicit ? QStringLiteral(":990") : QStringLiteral(":21");
    return hostPart;
}

}  // namespace ftp_control

struct FtpSession::State {
    CurlHandle curl;
    QString host;
    bool tlsRequired = false;
    bool tlsImplicit = false;
    int dataPort = -1;  // the server's passive port of the last data connection
    std::chrono::milliseconds heldFileWait{10000};
    Waiting waiting;
    ChunkWriter::Pool buffers;  // the writers' chunks, kept from file to file

    // The control connection's phase: curl would silently reconnect after a
    // lost connection; we refuse any socket once the control one has gone.
    enum class Control {
        closed,     // no connection (or one we closed)
        loggingIn,  // curl may open a socket for every address of the name
        loggedIn,   // a close from now on is a loss
        lost,       // it closed without our doing: nothing more goes over it
    };
    Control control = Control::closed;
    // Logged in, whether the connection is still there or was lost since.
    bool established() const { return control == Control::loggedIn || control == Control::lost; }
    curl_socket_t controlSocket = CURL_SOCKET_BAD;
    QString lossReason;
    // We are closing the connection (a farewell, a transfer we ended): its
    // close is no loss.
    bool disconnecting = false;

    // What the server said last during the current request, and whether it
    // opened the data connection.
    QString lastReply;
    bool dataOpened = false;
    QString dataTlsError;  // why a data connection's TLS handshake failed
    qint64 statedSize = -1;
    QString step;  // what is under way, for messages: "logging in", "fetching /vyk.exe"

    // The small file or listing under way: where it goes, what it may hold
    // at most, and what it is, for the message.
    QByteArray* listing = nullptr;
    qsizetype listingLimit = ftp_control::kMaxListing;
    QString listingName;

    // The file under way.
    IncomingFile* sink = nullptr;
    qint64 expectedSize = -1;   // known before; -1 unknown
    bool localFailure = false;  // the last request failed for a reason of ours and lost the connection
    bool broke = false;         // the last file broke off once its data had begun
    bool aborted = false;       // the last request ended by the cancel flag
    QString sinkError;          // why the bytes (or the listing) could not be taken
    const Progress* progress = nullptr;
    // When the last byte of a file of known size arrived; the transfer is
    // ended by us if its data connection does not close soon after.
    std::optional<std::chrono::steady_clock::time_point> completeSince;
    bool endedByUs = false;
    bool finalReplyLost = false;  // the last file's every byte arrived, the final reply did not

    bool unfinishedAfterLastByte() const
    {
        return completeSince &&
               std::chrono::steady_clock::now() - *completeSince >=
                   std::min(ftp_control::kCloseGrace, std::chrono::milliseconds(curl.responseTimeoutMs));
    }
    // The size the current file must have: known before, else stated in the 150 reply.
    qint64 sizeLimit() const { return expectedSize >= 0 ? expectedSize : statedSize; }
    QString hostAndPort() const { return ftp_control::hostAndPort(host, tlsImplicit); }
    QString timeoutMessage() const
    {
        QString message = QStringLiteral("No reply from %1 within %2 s while %3")
                              .arg(hostAndPort())
                              .arg(curl.responseTimeoutSeconds())
                              .arg(step);
        // A server there waits for a TLS handshake instead of greeting.
        if (!established() && !tlsImplicit && hostAndPort().endsWith(QLatin1String(":990")))
            message +=
                QStringLiteral(" (port 990 is usually implicit FTPS, where TLS starts at once: set tls=implicit)");
        return message;
    }
    [[noreturn]] void fail(const QString& message, ConnectFailure connect = ConnectFailure::none,
                           FetchFailure fetch = FetchFailure::none) const
    {
        throw FtpError(curl.redact(message), connect, fetch);
    }
    bool serverRefused() const
    {
        return !lastReply.isEmpty() && (lastReply[0] == QLatin1Char('4') || lastReply[0] == QLatin1Char('5'));
    }
    // A data connection that opened and then stalled, which curl ends as a
    // time-out (and closes the control connection with it).
    bool stalled(CURLcode code) const { return code == CURLE_OPERATION_TIMEDOUT && dataOpened; }
    // The TLS handshake of a data connection failed (once logged in, every
    // handshake is a data connection's). curl gives up the control connection with it.
    bool dataTlsFailed(CURLcode code) const
    {
        return code != CURLE_OK && code != CURLE_ABORTED_BY_CALLBACK && established() &&
               (code == CURLE_SSL_CONNECT_ERROR || !dataTlsError.isEmpty());
    }
    // After a data connection's failed handshake curl may still hold the
    // control connection, out of step with the server: it is given up
    // without a farewell, to be made again.
    void dropAfterDataTlsFailure()
    {
        dropHandles(false);
        localFailure = true;
    }
    bool connected() const { return curl.isOpen() && controlSocket != CURL_SOCKET_BAD && control != Control::lost; }
    void requireConnection() const
    {
        if (!curl.isOpen())
            fail(QStringLiteral("Not connected"));
        if (control == Control::lost || controlSocket == CURL_SOCKET_BAD)
            fail(lossMessage(), ConnectFailure::none, FetchFailure::lost);
    }
    QString lossMessage() const
    {
        return lossReason.isEmpty() ? QStringLiteral("Connection to the server lost") : lossReason;
    }
    // The URL's path of a file at `remotePath`: from the root where it starts
    // with "/" (%2F: no CWD needed), percent-encoded.
    static QString filePath(const QString& remotePath)
    {
        // (A content address is a path: its slashes stay.)
        if (remotePath.startsWith(QLatin1Char('/')))
            return QStringLiteral("/%2F") +
                   QString::fromLatin1(QUrl::toPercentEncoding(remotePath.mid(1), QByteArrayLiteral("/")));
        return QStringLiteral("/") + QString::fromLatin1(QUrl::toPercentEncoding(remotePath, QByteArrayLiteral("/")));
    }
    void setUrl(const QString& path)
    {
        const QByteArray url =
            ((tlsImplicit ? QStringLiteral("ftps://") : QStringLiteral("ftp://")) + hostAndPort() + path).toUtf8();
        curl_easy_setopt(curl.easy(), CURLOPT_URL, url.constData());
    }

    void makeHandles();
    void dropHandles(bool farewell = true);
    CURLcode perform();
    qint64 querySize();
    QString messageFor(CURLcode code) const;
    ConnectFailure connectFailureFor(CURLcode code) const;
    [[noreturn]] void failTransfer(CURLcode code, const QString& remotePath);
    void noteLoss(CURLcode code);
    static curl_socket_t openSocket(void* self, curlsocktype, curl_sockaddr* address);
    static int closeSocket(void* self, curl_socket_t fd);
    static int debug(CURL*, curl_infotype type, char* data, size_t size, void* self);
    static size_t write(char* data, size_t size, size_t count, void* self);
};

}  // namespace vyk
