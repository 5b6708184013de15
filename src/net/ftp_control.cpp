#include "net/ftp_control.h"

#include "net/ftp_replies.h"
#include "net/incoming_file.h"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace vyk {

using ftp_control::kFarewellSeconds;
using Control = FtpSession::State::Control;

curl_socket_t FtpSession::State::openSocket(void* self, curlsocktype, curl_sockaddr* address)
{
    auto* st = static_cast<State*>(self);
    // While connecting, curl may open a socket for every address of the
    // name (IPv6 and IPv4 raced, then the next address after a refusal);
    // the control connection is the one that logged in. Once it is gone,
    // a socket would be curl reconnecting behind our back.
    if (st->control != Control::loggingIn && st->controlSocket == CURL_SOCKET_BAD)
        return CURL_SOCKET_BAD;
    return ::socket(address->family, address->socktype, address->protocol);
}

int FtpSession::State::closeSocket(void* self, curl_socket_t fd)
{
    auto* st = static_cast<State*>(self);
    if (fd == st->controlSocket) {
        st->controlSocket = CURL_SOCKET_BAD;
        if (!st->disconnecting && st->control == Control::loggedIn)
            st->control = Control::lost;
    }
#ifdef _WIN32
    return ::closesocket(fd);
#else
    return ::close(fd);
#endif
}

int FtpSession::State::debug(CURL*, curl_infotype type, char* data, size_t size, void* self)
{
    auto* st = static_cast<State*>(self);
    // A data connection's TLS handshake that failed; curl then tries PASV
    // after EPSV and ends with a confused reply, or with the handshake's own error.
    if (type == CURLINFO_TEXT && st->established() && st->dataTlsError.isEmpty()) {
        const QString text = QString::fromUtf8(data, static_cast<qsizetype>(size)).trimmed();
        if (text.contains(QLatin1String("SSL_connect")))
            st->dataTlsError = text;
    }
    if (type != CURLINFO_HEADER_IN)
        return 0;
    const QString line =
        QString::fromUtf8(st->curl.redactBytes(QByteArray(data, static_cast<qsizetype>(size)))).trimmed();
    if (line.size() >= 3 && line[0].isDigit() && line[1].isDigit() && line[2].isDigit()) {
        st->lastReply = line;
        if (line.startsWith(QLatin1String("229")) || line.startsWith(QLatin1String("227")))
            st->dataPort = passivePortInReply(line);
        if (line.startsWith(QLatin1String("150")) || line.startsWith(QLatin1String("125"))) {
            st->dataOpened = true;
            if (const qint64 stated = statedSizeInReply(line); stated >= 0)
                st->statedSize = stated;
        }
    }
    return 0;
}

size_t FtpSession::State::write(char* data, size_t size, size_t count, void* self)
{
    auto* st = static_cast<State*>(self);
    const size_t bytes = size * count;
    if (st->listing) {
        if (st->listing->size() + static_cast<qsizetype>(bytes) > st->listingLimit) {
            st->sinkError = QStringLiteral("%1 exceeds %2 bytes").arg(st->listingName).arg(st->listingLimit);
            return 0;
        }
        st->listing->append(data, static_cast<qsizetype>(bytes));
        return bytes;
    }
    if (!st->sink)
        return bytes;
    const qint64 limit = st->sizeLimit();
    if (!st->sink->add(data, bytes, limit)) {
        st->sinkError = st->sink->error();
        return 0;
    }
    if (limit >= 0 && st->sink->received() == limit && !st->completeSince)
        st->completeSince = std::chrono::steady_clock::now();
    if (st->progress && *st->progress)
        (*st->progress)(st->sink->received(), st->statedSize);
    return bytes;
}

void FtpSession::State::makeHandles()
{
    curl.open();
    CURL* h = curl.easy();
    curl_easy_setopt(h, CURLOPT_USE_SSL, tlsRequired || tlsImplicit ? CURLUSESSL_ALL : CURLUSESSL_NONE);
    // AUTH TLS first (curl's default asks for SSL first, which some servers
    // answer by closing).
    curl_easy_setopt(h, CURLOPT_FTPSSLAUTH, static_cast<long>(CURLFTPAUTH_TLS));
    curl_easy_setopt(h, CURLOPT_FTP_USE_EPSV, 1L);
    curl_easy_setopt(h, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_NOCWD));
    curl_easy_setopt(h, CURLOPT_SERVER_RESPONSE_TIMEOUT, curl.responseTimeoutSeconds());
    curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, &State::debug);
    curl_easy_setopt(h, CURLOPT_DEBUGDATA, this);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, &State::openSocket);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, this);
    curl_easy_setopt(h, CURLOPT_CLOSESOCKETFUNCTION, &State::closeSocket);
    curl_easy_setopt(h, CURLOPT_CLOSESOCKETDATA, this);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &State::write);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, this);
    // The size comes from the listing (or the 150 reply): no SIZE command per file.
    curl_easy_setopt(h, CURLOPT_IGNORE_CONTENT_LENGTH, 1L);
}

void FtpSession::State::dropHandles(bool farewell)
{
    disconnecting = true;
    if (farewell && curl.isOpen() && controlSocket != CURL_SOCKET_BAD && control != Control::lost) {
        // The farewell (QUIT) is sent when the multi handle closes the
        // connection, and its reply is waited for as long as the last handle
        // added to it allowed: a few seconds, not the reply time-out.
        curl_easy_setopt(curl.easy(), CURLOPT_SERVER_RESPONSE_TIMEOUT,
                         std::min(kFarewellSeconds, curl.responseTimeoutSeconds()));
        curl_multi_add_handle(curl.multi(), curl.easy());
        curl_multi_remove_handle(curl.multi(), curl.easy());
    }
    curl.close();
    disconnecting = false;
    control = Control::closed;
    controlSocket = CURL_SOCKET_BAD;
}

CURLcode FtpSession::State::perform()
{
    lastReply.clear();
    dataOpened = false;
    dataTlsError.clear();
    completeSince.reset();
    const CurlHandle::Performed performed =
        curl.perform([this] { return unfinishedAfterLastByte(); },
                     [this](const CurlHandle::Performed& result) {
                         // The control connection is the one that logged in, known only
                         // while the handle is still on the multi handle that keeps it.
                         curl_socket_t active = CURL_SOCKET_BAD;
                         if (control == Control::loggingIn && result.code == CURLE_OK &&
                             curl_easy_getinfo(curl.easy(), CURLINFO_ACTIVESOCKET, &active) == CURLE_OK)
                             controlSocket = active;
                         // A transfer that curl has not finished closes its control
                         // connection as it is removed: after every byte arrived, that is
                         // our doing, not a loss.
                         disconnecting = result.endedByUs;
                     });
    disconnecting = false;
    endedByUs = performed.endedByUs;
    aborted = performed.code == CURLE_ABORTED_BY_CALLBACK;
    noteLoss(performed.code);
    return performed.code;
}

qint64 FtpSession::State::querySize()
{
    CURL* h = curl.easy();
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(h, CURLOPT_IGNORE_CONTENT_LENGTH, 0L);
    const CURLcode code = perform();
    curl_easy_setopt(h, CURLOPT_IGNORE_CONTENT_LENGTH, 1L);
    curl_easy_setopt(h, CURLOPT_NOBODY, 0L);
    curl_off_t length = -1;
    if (code != CURLE_OK || curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK)
        return -1;
    return length;
}

QString FtpSession::State::messageFor(CURLcode code) const
{
    if (code == CURLE_ABORTED_BY_CALLBACK)
        return QStringLiteral("Transfer cancelled");
    if (const std::optional<QString> message = curl.proxyUnreachableMessage(code, step))
        return *message;
    if (curl.proxyRefused(code)) {
        const QString detail = curl.detail(code);
        if (!established()) {
            QString message = QStringLiteral("The proxy %1 refused the connection to %2: %3")
                                  .arg(curl.proxyShown(), hostAndPort(), detail);
            if (detail.contains(QLatin1String("407")))
                message += QStringLiteral(" (it asks for a user and password: proxy=http://user:password@host:port)");
            return message;
        }
        return QStringLiteral("The proxy %1 refused the connection to the server's data port %2 while %3: %4 "
                              "(many proxies let tunnels through only to port 443: ask for the FTP server's "
                              "passive ports to be allowed)")
            .arg(curl.proxyShown(), dataPort > 0 ? QString::number(dataPort) : QStringLiteral("(unknown)"), step,
                 detail);
    }
    if (dataTlsFailed(code)) {
        QString message = QStringLiteral("The encrypted data connection of %1 failed while %2: %3")
                              .arg(hostAndPort(), step, !dataTlsError.isEmpty() ? dataTlsError : curl.detail(code));
        if (serverRefused())
            message += QStringLiteral(" (the server answered: %1)").arg(lastReply);
        return message;
    }
    if (code == CURLE_USE_SSL_FAILED) {
        QString message =
            QStringLiteral("The server %1 does not offer TLS, which the settings require").arg(hostAndPort());
        if (!lastReply.isEmpty())
            message += QStringLiteral(" (it answered: %1)").arg(lastReply);
        return message;
    }
    if (const std::optional<QString> message = curl.tlsMessage(code, hostAndPort()))
        return *message;
    if (code == CURLE_SSL_CONNECT_ERROR && !established() && tlsImplicit)
        return QStringLiteral("The TLS handshake with %1 failed: %2 (with tls=implicit the server must speak TLS "
                              "from its first byte, usually on port 990; a server that greets first wants "
                              "tls=required)")
            .arg(hostAndPort(), curl.detail(code));
    if (serverRefused())
        return lastReply;
    if (code == CURLE_OPERATION_TIMEDOUT)
        return timeoutMessage();
    if (control == Control::lost)
        return lossMessage();
    if (const std::optional<QString> message = curl.lostMessage(code, hostAndPort(), step))
        return *message;
    return curl.genericMessage(code, hostAndPort(), step);
}

ConnectFailure FtpSession::State::connectFailureFor(CURLcode code) const
{
    // The way out that the settings name refuses this one: a setting or the
    // network's policy, not something that passes. So is TLS from the first
    // byte at a server that greets first, and a server that speaks only TLS
    // older than 1.2.
    if (curl.proxyRefused(code) || (code == CURLE_SSL_CONNECT_ERROR && (tlsImplicit || curl.tlsTooOld(code))))
        return ConnectFailure::login;
    const ConnectFailure failure = connectFailureOfCode(code);
    if (failure == ConnectFailure::login || failure == ConnectFailure::credentials || !serverRefused())
        return failure;
    if (isServerBusyReply(lastReply))
        return ConnectFailure::busy;
    // 530 not logged in, 332 an account asked for
    if (lastReply.startsWith(QLatin1String("530")) || lastReply.startsWith(QLatin1String("332")))
        return ConnectFailure::credentials;
    return ConnectFailure::other;
}

void FtpSession::State::failTransfer(CURLcode code, const QString& remotePath)
{
    // A data connection whose encryption failed, or that the proxy did not
    // let through, costs this file only: connecting again is sound.
    if (dataTlsFailed(code) || curl.proxyRefused(code)) {
        const QString message = messageFor(code);
        dropAfterDataTlsFailure();
        fail(message, ConnectFailure::none, FetchFailure::ours);
    }
    // The server's refusal of this file leaves the connection; a refusal
    // that closes it (421) is a loss like any other.
    const FetchFailure kind = aborted           ? FetchFailure::cancelled
                              : broke           ? FetchFailure::broken
                              : !connected()    ? FetchFailure::lost
                              : serverRefused() ? FetchFailure::refused
                                                : FetchFailure::lost;
    // A stalled transfer costs this file only as well.
    if (stalled(code)) {
        localFailure = !connected();
        // Far below the rate that the run asks of a source that others
        // stand behind: the next one goes on from what came.
        if (curl.minimumRate > kStallBytesPerSecond)
            fail(QStringLiteral("%1 sent less than %2 bytes a second for %3 s")
                     .arg(remotePath)
                     .arg(curl.minimumRate)
                     .arg(curl.responseTimeoutSeconds()),
                 ConnectFailure::none, FetchFailure::slow);
        throw FtpError(curl.redact(QStringLiteral("No data arrived for %1: less than %2 bytes a second for %3 s")
                                       .arg(remotePath)
                                       .arg(kStallBytesPerSecond)
                                       .arg(curl.responseTimeoutSeconds())),
                       ConnectFailure::none, broke ? FetchFailure::broken : FetchFailure::ours)
            .markStalled();
    }
    fail(messageFor(code), ConnectFailure::none, kind);
}

void FtpSession::State::noteLoss(CURLcode code)
{
    if (control != Control::lost || !lossReason.isEmpty())
        return;
    if ((code == CURLE_WRITE_ERROR && !sinkError.isEmpty()) || dataTlsFailed(code)) {
        // One file's failure ended the transfer and curl closed the connection.
        lossReason = QStringLiteral("Connection closed after a failed file");
        return;
    }
    lossReason = QStringLiteral("Connection to the server lost: ");
    if (!lastReply.isEmpty() && lastReply[0] == QLatin1Char('4'))
        lossReason += lastReply;
    else if (code == CURLE_OPERATION_TIMEDOUT)
        lossReason += timeoutMessage();
    else if (QString::fromUtf8(curl.errorBuffer).startsWith(QLatin1String("Too large response")))
        // A reply of continuation lines without end, cut off by curl.
        lossReason += QStringLiteral("the reply of %1 while %2 did not end (%3)")
                          .arg(hostAndPort(), step, QString::fromUtf8(curl.errorBuffer));
    else if (isNetworkError(curl.osError()))
        lossReason += qt_error_string(static_cast<int>(curl.osError()));
    else
        lossReason += QStringLiteral("the server closed the connection");
}

}  // namespace vyk
