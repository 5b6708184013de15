#include "net/ftp_session.h"

#include "net/chunk_writer.h"
#include "net/ftp_replies.h"
#include "net/incoming_file.h"

#include "platform/files.h"
#include "platform/sha256.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <curl/curl.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace vyk {
namespace {

constexpr long kBufferSize = 256 * 1024;
constexpr qsizetype kMaxListing = 16 * 1024 * 1024;
// A data connection that moves less than this for the reply time-out has
// stalled: nothing, or a line now and then, arrives.
constexpr long kStallBytesPerSecond = 100;
// TCP keep-alive: the first probe after this much silence, then one every so often.
constexpr long kKeepAliveIdleSeconds = 45;
constexpr long kKeepAliveIntervalSeconds = 15;
// How long the reply to QUIT is waited for, at most.
constexpr long kFarewellSeconds = 3;
// How long a data connection that has brought every byte of a file of known
// size may take to close. A server whose close never comes (a TLS close that
// is never sent) costs the control connection, which curl gives up with the
// transfer, not the reply time-out.
constexpr std::chrono::milliseconds kCloseGrace{2000};

// Errors of the network itself, worth naming; anything else after a loss
// (a stale EINPROGRESS, say) says nothing about it.
bool isNetworkError(long code)
{
#ifdef _WIN32
    return code == WSAECONNRESET || code == WSAECONNABORTED || code == WSAETIMEDOUT || code == WSAENETUNREACH ||
           code == WSAEHOSTUNREACH || code == WSAENETDOWN;
#else
    return code == ECONNRESET || code == ECONNABORTED || code == ETIMEDOUT || code == ENETUNREACH ||
           code == EHOSTUNREACH || code == ENETDOWN || code == EPIPE;
#endif
}

void initCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct MultiDeleter {
    void operator()(CURLM* h) const { curl_multi_cleanup(h); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};


} // namespace

struct FtpSession::State {
    QString host;
    QString user = QStringLiteral("files");
    QString password;
    bool tlsRequired = false;
    bool tlsImplicit = false;
    QString proxy;          // empty: direct
    QString proxyPassword;  // never part of a message
    int dataPort = -1;      // the server's passive port of the last data connection
    QString caFile;
    long responseTimeoutMs = 60000;
    const std::atomic_bool* cancel = nullptr;
    std::chrono::milliseconds heldFileWait{10000};
    Waiting waiting;

    // Addresses that stand in for the name's own ("host:port:address,...").
    QStringList resolve;
    std::unique_ptr<curl_slist, SlistDeleter> resolveList;  // outlives the handles
    // The multi handle is declared last so it is destroyed first: its cleanup
    // closes the cached control connection, which sends QUIT.
    std::unique_ptr<CURL, EasyDeleter> easy;
    std::unique_ptr<CURLM, MultiDeleter> multi;

    // Control connection bookkeeping: curl would silently reconnect after a
    // lost connection; we refuse any socket once the control one has gone.
    bool connecting = false;
    bool established = false;  // logged in; a close from now on is a loss
    curl_socket_t controlSocket = CURL_SOCKET_BAD;
    bool controlLost = false;
    QString lossReason;
    bool disconnecting = false;

    // What the server said last during the current request, and whether it
    // opened the data connection.
    QString lastReply;
    bool dataOpened = false;
    QString dataTlsError;  // why a data connection's TLS handshake failed
    qint64 statedSize = -1;
    char errorBuffer[CURL_ERROR_SIZE] = {};

    // What is under way, for messages: "logging in", "fetching vyk.exe".
    QString step;
    // The listing under way.
    QByteArray* listing = nullptr;
    // What `listing` may hold at most, and what it is, for the message; set
    // with it.
    qsizetype listingLimit = kMaxListing;
    QString listingName;

    // Current get.
    IncomingFile* sink = nullptr;
    ChunkWriter::Pool buffers;  // the writers' chunks, kept from file to file
    qint64 expectedSize = -1;   // from the listing; -1 unknown
    bool localFailure = false;  // the last get failed for a reason of ours and lost the connection
    bool broke = false;         // the last get broke off once its data had begun
    qint64 resumedFrom = 0;     // the offset that the last get's last try went on from
    bool aborted = false;       // the last request ended by the cancel flag
    QString sinkError;          // why the bytes (or the listing) could not be taken
    const Progress* progress = nullptr;
    // When the last byte of a file of known size arrived; the transfer is
    // ended by us if its data connection does not close soon after.
    std::optional<std::chrono::steady_clock::time_point> completeSince;
    bool endedByUs = false;

    // The last get's every byte arrived, but the server's final reply did not.
    bool finalReplyLost = false;

    // Every byte of a file of known size came a while ago, and the transfer
    // has not ended: its data connection did not close, or the final reply
    // did not come.
    bool unfinishedAfterLastByte() const
    {
        return completeSince && std::chrono::steady_clock::now() - *completeSince >=
                                    std::min(kCloseGrace, std::chrono::milliseconds(responseTimeoutMs));
    }

    // The size the current file must have: listed, else stated in the 150
    // reply; -1 when neither is known.
    qint64 sizeLimit() const { return expectedSize >= 0 ? expectedSize : statedSize; }

    // Asks the server for the size of the file at the current URL (SIZE); -1
    // when it does not answer with one.
    qint64 querySize()
    {
        CURL* h = easy.get();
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

    QString hostAndPort() const
    {
        QString hostPart = host.trimmed();
        if (!hostPart.contains(QLatin1Char(':')))
            hostPart += tlsImplicit ? QStringLiteral(":990") : QStringLiteral(":21");
        return hostPart;
    }

    // curl counts the reply time-out in whole seconds.
    long responseTimeoutSeconds() const { return std::max(1L, (responseTimeoutMs + 999) / 1000); }

    QString timeoutMessage() const
    {
        QString message = QStringLiteral("No reply from %1 within %2 s while %3")
                              .arg(hostAndPort())
                              .arg(responseTimeoutSeconds())
                              .arg(step);
        // A server there waits for a TLS handshake instead of greeting.
        if (!established && !tlsImplicit && hostAndPort().endsWith(QLatin1String(":990")))
            message += QStringLiteral(" (port 990 is usually implicit FTPS, where TLS starts at once: set tls=implicit)");
        return message;
    }

    QString redact(QString text) const
    {
        if (password.size() >= 3)
            text.replace(password, QStringLiteral("****"));
        if (proxyPassword.size() >= 3)
            text.replace(proxyPassword, QStringLiteral("****"));
        return text;
    }

    // A reply may echo the password in any encoding it can carry: its UTF-8
    // bytes, its Latin-1 bytes, or percent-encoded.
    QByteArray redactBytes(QByteArray bytes) const
    {
        if (password.size() < 3)
            return bytes;
        const QByteArray percent = QUrl::toPercentEncoding(password);
        const QByteArray forms[] = {password.toUtf8(), password.toLatin1(), percent, percent.toLower()};
        for (const QByteArray& form : forms) {
            // toLatin1 gives "?" for what Latin-1 lacks: that form is no echo.
            if (form.isEmpty() || (&form == &forms[1] && QString::fromLatin1(form) != password))
                continue;
            bytes.replace(form, "****");
        }
        return bytes;
    }

    [[noreturn]] void fail(const QString& message, ConnectFailure failure = ConnectFailure::none) const
    {
        throw FtpError(redact(message), failure);
    }

    // A transfer of `remotePath` that ended with `code` (not a write error
    // of ours). A stalled transfer, or a data connection whose encryption
    // failed, costs this file only: connecting again is sound. So does a data
    // connection that the proxy did not let through: the way out refused it,
    // not the server.
    [[noreturn]] void failTransfer(CURLcode code, const QString& remotePath);

    // What kind of failure a connect that ended with `code` is.
    ConnectFailure connectFailureFor(CURLcode code) const
    {
        // The way out that the settings name refuses this one: a setting or
        // the network's policy, not something that passes.
        if (proxyRefused(code))
            return ConnectFailure::login;
        switch (code) {
        case CURLE_USE_SSL_FAILED:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
            return ConnectFailure::login;
        case CURLE_LOGIN_DENIED:  // the user or the password
            return ConnectFailure::credentials;
        case CURLE_SSL_CONNECT_ERROR:
            // TLS from the first byte at a server that greets first: the
            // setting. A server that speaks only TLS older than 1.2: the
            // server's own setting. Neither passes by trying again.
            if (tlsImplicit || tlsTooOld(code))
                return ConnectFailure::login;
            break;
        default:
            break;
        }
        if (serverRefused()) {
            if (isServerBusyReply(lastReply))
                return ConnectFailure::busy;
            // 530 not logged in, 332 an account asked for
            if (lastReply.startsWith(QLatin1String("530")) || lastReply.startsWith(QLatin1String("332")))
                return ConnectFailure::credentials;
            return ConnectFailure::other;
        }
        switch (code) {
        case CURLE_OK:  // the connection went while logging in
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_SSL_CONNECT_ERROR:
            return ConnectFailure::unreachable;
        default:
            return ConnectFailure::other;
        }
    }

    bool connected() const { return easy && controlSocket != CURL_SOCKET_BAD && !controlLost; }

    void requireConnection() const
    {
        if (!easy)
            fail(QStringLiteral("Not connected"));
        if (controlLost || controlSocket == CURL_SOCKET_BAD)
            fail(lossMessage());
    }

    // The URL's path of a file at `remotePath`: from the root where it starts
    // with "/" (%2F: no CWD needed), percent-encoded.
    static QString filePath(const QString& remotePath)
    {
        if (remotePath.startsWith(QLatin1Char('/')))
            return QStringLiteral("/%2F") + QString::fromLatin1(QUrl::toPercentEncoding(remotePath.mid(1)));
        return QStringLiteral("/") + QString::fromLatin1(QUrl::toPercentEncoding(remotePath));
    }

    QString baseUrl() const { return (tlsImplicit ? QStringLiteral("ftps://") : QStringLiteral("ftp://")) + hostAndPort(); }

    static curl_socket_t openSocket(void* self, curlsocktype, curl_sockaddr* address)
    {
        auto* st = static_cast<State*>(self);
        // While connecting, curl may open a socket for every address of the
        // name (IPv6 and IPv4 raced, then the next address after a refusal);
        // the control connection is the one that logged in. Once it is gone,
        // a socket would be curl reconnecting behind our back.
        if (!st->connecting && st->controlSocket == CURL_SOCKET_BAD)
            return CURL_SOCKET_BAD;
        return ::socket(address->family, address->socktype, address->protocol);
    }

    static int closeSocket(void* self, curl_socket_t fd)
    {
        auto* st = static_cast<State*>(self);
        if (fd == st->controlSocket) {
            st->controlSocket = CURL_SOCKET_BAD;
            if (!st->disconnecting && st->established)
                st->controlLost = true;
        }
#ifdef _WIN32
        return ::closesocket(fd);
#else
        return ::close(fd);
#endif
    }

    static int debug(CURL*, curl_infotype type, char* data, size_t size, void* self)
    {
        auto* st = static_cast<State*>(self);
        // A data connection's TLS handshake that failed; curl then tries
        // PASV after EPSV and ends with a confused reply, or with the
        // handshake's own error.
        if (type == CURLINFO_TEXT && st->established && st->dataTlsError.isEmpty()) {
            const QString text = QString::fromUtf8(data, static_cast<qsizetype>(size)).trimmed();
            if (text.contains(QLatin1String("SSL_connect")))
                st->dataTlsError = text;
        }
        if (type != CURLINFO_HEADER_IN)
            return 0;
        const QString line = QString::fromUtf8(st->redactBytes(QByteArray(data, static_cast<qsizetype>(size)))).trimmed();
        if (line.size() >= 3 && line[0].isDigit() && line[1].isDigit() && line[2].isDigit()) {
            st->lastReply = line;
            if (line.startsWith(QLatin1String("229")) || line.startsWith(QLatin1String("227")))
                st->dataPort = passivePortInReply(line);
            if (line.startsWith(QLatin1String("150")) || line.startsWith(QLatin1String("125"))) {
                st->dataOpened = true;
                const qint64 stated = statedSizeInReply(line);
                if (stated >= 0)
                    st->statedSize = stated;
            }
        }
        return 0;
    }

    static size_t write(char* data, size_t size, size_t count, void* self)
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

    static int xferInfo(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
    {
        auto* st = static_cast<State*>(self);
        if (st->cancel && st->cancel->load())
            return 1;
        // Every byte of the file arrived and its data connection closed,
        // and curl waits for the server's final reply, which a router on
        // the way may have lost: after the grace the transfer is ended here.
        if (st->unfinishedAfterLastByte()) {
            st->endedByUs = true;
            return 1;
        }
        return 0;
    }

    void makeHandles()
    {
        initCurlOnce();
        easy.reset(curl_easy_init());
        multi.reset(curl_multi_init());
        if (!easy || !multi)
            fail(QStringLiteral("libcurl could not be initialised"));
        CURL* h = easy.get();
        const QByteArray userBytes = user.toUtf8();
        const QByteArray passwordBytes = password.toUtf8();
        curl_easy_setopt(h, CURLOPT_USERNAME, userBytes.constData());
        curl_easy_setopt(h, CURLOPT_PASSWORD, passwordBytes.constData());
        // A proxy from the environment (ALL_PROXY, ftp_proxy, NO_PROXY) is
        // never taken: the password would go where the settings do not say.
        // Only the settings' own proxy is, always as a tunnel: FTP over an
        // HTTP proxy would hand it the login.
        const QByteArray proxyBytes = proxy.toUtf8();
        curl_easy_setopt(h, CURLOPT_PROXY, proxyBytes.constData());
        curl_easy_setopt(h, CURLOPT_NOPROXY, proxy.isEmpty() ? "*" : "");
        curl_easy_setopt(h, CURLOPT_HTTPPROXYTUNNEL, proxy.isEmpty() ? 0L : 1L);
        curl_easy_setopt(h, CURLOPT_USE_SSL, tlsRequired || tlsImplicit ? CURLUSESSL_ALL : CURLUSESSL_NONE);
        // TLS 1.2 at least, whatever OpenSSL's configuration would allow.
        curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
        // AUTH TLS first (curl's default asks for SSL first, which some
        // servers answer by closing); the certificate's names kept for a
        // message that names them.
        curl_easy_setopt(h, CURLOPT_FTPSSLAUTH, static_cast<long>(CURLFTPAUTH_TLS));
        curl_easy_setopt(h, CURLOPT_CERTINFO, 1L);
        // A chain is trusted only up to an authority (not a certificate in
        // the middle of a chain that cafile happens to hold).
        long sslOptions = CURLSSLOPT_NO_PARTIALCHAIN;
#ifdef _WIN32
        // The authorities that Windows trusts (its certificate store), unless
        // the settings name the ones to trust instead.
        if (caFile.isEmpty())
            sslOptions |= CURLSSLOPT_NATIVE_CA;
#endif
        curl_easy_setopt(h, CURLOPT_SSL_OPTIONS, sslOptions);
        if (!caFile.isEmpty()) {
            // curl copies the text.
            const QByteArray caPath = QDir::toNativeSeparators(caFile).toUtf8();
            curl_easy_setopt(h, CURLOPT_CAINFO, caPath.constData());
        }
        curl_easy_setopt(h, CURLOPT_FTP_USE_EPSV, 1L);
        curl_easy_setopt(h, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_NOCWD));
        curl_easy_setopt(h, CURLOPT_SERVER_RESPONSE_TIMEOUT, responseTimeoutSeconds());
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, kStallBytesPerSecond);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, responseTimeoutSeconds());
        // A server that never takes the connection (packets dropped on the
        // way) is given up as late as one that never answers; curl's own
        // limit is five minutes.
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, responseTimeoutMs);
        // Routers, firewalls and load balancers forget a connection that is
        // silent for a few minutes, as the control connection is during a
        // long transfer: probes keep it known on the way.
        curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
        curl_easy_setopt(h, CURLOPT_TCP_KEEPIDLE, kKeepAliveIdleSeconds);
        curl_easy_setopt(h, CURLOPT_TCP_KEEPINTVL, kKeepAliveIntervalSeconds);
        if (!resolve.isEmpty()) {
            curl_slist* list = nullptr;
            for (const QString& entry : resolve)
                if (curl_slist* grown = curl_slist_append(list, entry.toUtf8().constData()))
                    list = grown;
            resolveList.reset(list);
            curl_easy_setopt(h, CURLOPT_RESOLVE, resolveList.get());
        }
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kBufferSize);
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
        curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);
        curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, &State::debug);
        curl_easy_setopt(h, CURLOPT_DEBUGDATA, this);
        curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, &State::openSocket);
        curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, this);
        curl_easy_setopt(h, CURLOPT_CLOSESOCKETFUNCTION, &State::closeSocket);
        curl_easy_setopt(h, CURLOPT_CLOSESOCKETDATA, this);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &State::write);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &State::xferInfo);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, this);
        // The size comes from the listing (or the 150 reply): no SIZE command per file.
        curl_easy_setopt(h, CURLOPT_IGNORE_CONTENT_LENGTH, 1L);
    }

    // Closes the connection; `farewell`: with QUIT where it is still open.
    void dropHandles(bool farewell = true)
    {
        disconnecting = true;
        if (farewell && easy && multi && controlSocket != CURL_SOCKET_BAD && !controlLost) {
            // The farewell (QUIT) is sent when the multi handle closes the
            // connection, and its reply is waited for as long as the last
            // handle added to it allowed: a few seconds, not the reply
            // time-out, as nothing hangs on it.
            curl_easy_setopt(easy.get(), CURLOPT_SERVER_RESPONSE_TIMEOUT,
                             std::min(kFarewellSeconds, responseTimeoutSeconds()));
            curl_multi_add_handle(multi.get(), easy.get());
            curl_multi_remove_handle(multi.get(), easy.get());
        }
        multi.reset();
        easy.reset();
        disconnecting = false;
        established = false;
        controlSocket = CURL_SOCKET_BAD;
    }

    // Runs the prepared request on our own multi handle: curl_easy_perform
    // can stall a second before the data connection.
    CURLcode perform()
    {
        lastReply.clear();
        dataOpened = false;
        dataTlsError.clear();
        errorBuffer[0] = '\0';
        completeSince.reset();
        endedByUs = false;
        CURLM* m = multi.get();
        curl_multi_add_handle(m, easy.get());
        int running = 1;
        bool cancelled = false;
        while (running) {
            // Also where curl asks no progress callback (while connecting).
            if (cancel && cancel->load()) {
                cancelled = true;
                break;
            }
            if (unfinishedAfterLastByte()) {
                endedByUs = true;
                break;
            }
            if (curl_multi_perform(m, &running) != CURLM_OK)
                break;
            if (running)
                curl_multi_poll(m, nullptr, 0, 50, nullptr);
        }
        CURLcode result = CURLE_OK;
        int queued = 0;
        while (CURLMsg* msg = curl_multi_info_read(m, &queued))
            if (msg->msg == CURLMSG_DONE)
                result = msg->data.result;
        if (cancelled && result == CURLE_OK)
            result = CURLE_ABORTED_BY_CALLBACK;
        // Ended by us after the last byte: not a cancel.
        if (endedByUs && !cancelled && result == CURLE_ABORTED_BY_CALLBACK)
            result = CURLE_OK;
        // The control connection is the one that logged in, known only
        // while the handle is still on the multi handle that keeps it.
        curl_socket_t active = CURL_SOCKET_BAD;
        if (connecting && result == CURLE_OK &&
            curl_easy_getinfo(easy.get(), CURLINFO_ACTIVESOCKET, &active) == CURLE_OK)
            controlSocket = active;
        // A transfer that curl has not finished closes its control
        // connection as it is removed: after every byte arrived, that is
        // our doing, not a loss.
        disconnecting = endedByUs;
        curl_multi_remove_handle(m, easy.get());
        disconnecting = false;
        aborted = result == CURLE_ABORTED_BY_CALLBACK;
        noteLoss(result);
        return result;
    }

    // The message of a failed request: the server's refusal where it gave one,
    // else curl's description.
    QString messageFor(CURLcode code) const
    {
        if (code == CURLE_ABORTED_BY_CALLBACK)
            return QStringLiteral("Transfer cancelled");
        if (!proxy.isEmpty() && (code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_PROXY)) {
            // curl connects to nothing but the proxy.
            return QStringLiteral("The proxy %1 cannot be reached while %2: %3").arg(proxyShown(), step, curlDetail(code));
        }
        if (proxyRefused(code)) {
            const QString detail = curlDetail(code);
            if (!established) {
                QString message = QStringLiteral("The proxy %1 refused the connection to %2: %3")
                                      .arg(proxyShown(), hostAndPort(), detail);
                if (detail.contains(QLatin1String("407")))
                    message += QStringLiteral(" (it asks for a user and password: proxy=http://user:password@host:port)");
                return message;
            }
            return QStringLiteral("The proxy %1 refused the connection to the server's data port %2 while %3: %4 "
                                  "(many proxies let tunnels through only to port 443: ask for the FTP server's "
                                  "passive ports to be allowed)")
                .arg(proxyShown(), dataPort > 0 ? QString::number(dataPort) : QStringLiteral("(unknown)"), step, detail);
        }
        if (dataTlsFailed(code)) {
            const QString detail = !dataTlsError.isEmpty() ? dataTlsError : curlDetail(code);
            QString message = QStringLiteral("The encrypted data connection of %1 failed while %2: %3")
                                  .arg(hostAndPort(), step, detail);
            if (serverRefused())
                message += QStringLiteral(" (the server answered: %1)").arg(lastReply);
            return message;
        }
        if (code == CURLE_USE_SSL_FAILED) {
            QString message = QStringLiteral("The server %1 does not offer TLS, which the settings require").arg(hostAndPort());
            if (!lastReply.isEmpty())
                message += QStringLiteral(" (it answered: %1)").arg(lastReply);
            return message;
        }
        if (tlsTooOld(code))
            return QStringLiteral("The server %1 speaks only TLS older than version 1.2, which is not safe any more "
                                  "and is refused: %2 (the server's TLS must be brought up to date)")
                .arg(hostAndPort(), curlDetail(code));
        if (code == CURLE_SSL_CONNECT_ERROR && !established && tlsImplicit) {
            const QString detail = curlDetail(code);
            return QStringLiteral("The TLS handshake with %1 failed: %2 (with tls=implicit the server must speak TLS "
                                  "from its first byte, usually on port 990; a server that greets first wants "
                                  "tls=required)")
                .arg(hostAndPort(), detail);
        }
        if (code == CURLE_PEER_FAILED_VERIFICATION || code == CURLE_SSL_CACERT_BADFILE) {
            const QString detail = curlDetail(code);
            QString message = QStringLiteral("The certificate of %1 cannot be trusted: %2").arg(hostAndPort(), detail);
            const QStringList names = certificateNames();
            if (detail.contains(QLatin1String("subject name")) || detail.contains(QLatin1String("does not match"))) {
                // The shared-hosting case: the certificate is the provider's.
                if (!names.isEmpty())
                    message += QStringLiteral(". The certificate is made out to %1: use one of these names as the "
                                              "host in the settings")
                                   .arg(names.join(QStringLiteral(", ")));
            } else if (code == CURLE_PEER_FAILED_VERIFICATION) {
                message += QStringLiteral(". A server with a certificate of its own (self-signed) or of a private "
                                          "authority is trusted once cafile= in the settings names that certificate "
                                          "or its authority (PEM)");
            }
            return message;
        }
        if (serverRefused())
            return lastReply;
        if (code == CURLE_OPERATION_TIMEDOUT)
            return timeoutMessage();
        if (controlLost)
            return lossMessage();
        long osError = 0;
        if (curl_easy_getinfo(easy.get(), CURLINFO_OS_ERRNO, &osError) != CURLE_OK)
            osError = 0;
        // A connection that ends before the server said anything of it.
        if (code == CURLE_RECV_ERROR || code == CURLE_SEND_ERROR || code == CURLE_GOT_NOTHING)
            return QStringLiteral("Connection to %1 lost while %2: %3")
                .arg(hostAndPort(), step,
                     isNetworkError(osError) ? qt_error_string(static_cast<int>(osError))
                                             : QStringLiteral("the server closed the connection"));
        QString detail = curlDetail(code);
        // curl names the failure; the system's own words come from its errno.
        if (osError != 0) {
            const QString system = qt_error_string(static_cast<int>(osError));
            if (!detail.contains(system))
                detail += QStringLiteral(" (") + system + QLatin1Char(')');
        }
        return QStringLiteral("%1 (%2, while %3)").arg(detail, hostAndPort(), step);
    }

    // The names that the server's certificate is made out to (its subject
    // alternative names, else its common name), as curl gathered them.
    QStringList certificateNames() const
    {
        curl_certinfo* info = nullptr;
        if (!easy || curl_easy_getinfo(easy.get(), CURLINFO_CERTINFO, &info) != CURLE_OK || !info ||
            info->num_of_certs < 1)
            return {};
        QStringList names;
        QString commonName;
        for (curl_slist* field = info->certinfo[0]; field; field = field->next) {
            const QString text = QString::fromUtf8(field->data);
            if (text.startsWith(QLatin1String("X509v3 Subject Alternative Name:"))) {
                for (QString name : text.section(QLatin1Char(':'), 1).split(QLatin1Char(','))) {
                    name = name.trimmed();
                    for (const char* kind : {"DNS:", "IP Address:", "IP:"})
                        if (name.startsWith(QLatin1String(kind)))
                            names << name.mid(static_cast<qsizetype>(std::strlen(kind))).trimmed();
                }
            } else if (text.startsWith(QLatin1String("Subject:"))) {
                const qsizetype at = text.indexOf(QLatin1String("CN = ")) >= 0 ? text.indexOf(QLatin1String("CN = ")) + 5
                                     : text.indexOf(QLatin1String("CN=")) >= 0 ? text.indexOf(QLatin1String("CN=")) + 3
                                                                               : -1;
                if (at >= 0)
                    commonName = text.mid(at).section(QLatin1Char(','), 0, 0).trimmed();
            }
        }
        if (names.isEmpty() && !commonName.isEmpty())
            names << commonName;
        names.removeDuplicates();
        return names;
    }

    // The TLS handshake of a data connection failed (once logged in, every
    // handshake is a data connection's): the server refused it, or the two
    // sides found no common ground. curl gives up the control connection with it.
    // The proxy refused a tunnel (an HTTP status, a SOCKS refusal).
    bool proxyRefused(CURLcode code) const
    {
        if (proxy.isEmpty() || code == CURLE_OK || code == CURLE_ABORTED_BY_CALLBACK)
            return false;
        long status = 0;
        if (easy && curl_easy_getinfo(easy.get(), CURLINFO_HTTP_CONNECTCODE, &status) == CURLE_OK && status >= 300)
            return true;
        const QString detail = QString::fromUtf8(errorBuffer);
        return code == CURLE_PROXY || detail.startsWith(QLatin1String("CONNECT tunnel failed")) ||
               detail.contains(QLatin1String("SOCKS5"), Qt::CaseInsensitive);
    }

    // curl's own words for a failure: its error buffer, else its text for the code.
    // The handshake failed on the TLS version: the server offers none from
    // 1.2 on (OpenSSL's words, as curl passes them on).
    bool tlsTooOld(CURLcode code) const
    {
        if (code != CURLE_SSL_CONNECT_ERROR)
            return false;
        const QString detail = curlDetail(code);
        return detail.contains(QLatin1String("protocol version")) ||
               detail.contains(QLatin1String("unsupported protocol")) ||
               detail.contains(QLatin1String("no protocols available"));
    }

    QString curlDetail(CURLcode code) const
    {
        QString detail = QString::fromUtf8(errorBuffer);
        if (detail.isEmpty())
            detail = QString::fromUtf8(curl_easy_strerror(code));
        return detail;
    }

    // The proxy as a message names it: without its user and password.
    QString proxyShown() const
    {
        const QUrl url(proxy);
        return url.port() > 0 ? QStringLiteral("%1:%2").arg(url.host()).arg(url.port()) : url.host();
    }

    bool dataTlsFailed(CURLcode code) const
    {
        return code != CURLE_OK && code != CURLE_ABORTED_BY_CALLBACK && established &&
               (code == CURLE_SSL_CONNECT_ERROR || !dataTlsError.isEmpty());
    }

    // After a data connection's failed handshake curl may still hold the
    // control connection, out of step with the server: it is given up
    // without a farewell, to be made again.
    void dropAfterDataTlsFailure()
    {
        dropHandles(false);  // no QUIT on a connection in that state
        localFailure = true;
    }

    bool serverRefused() const
    {
        return !lastReply.isEmpty() && (lastReply[0] == QLatin1Char('4') || lastReply[0] == QLatin1Char('5'));
    }

    // A data connection that opened and then stalled, which curl ends as a
    // time-out (and closes the control connection with it).
    bool stalled(CURLcode code) const { return code == CURLE_OPERATION_TIMEDOUT && dataOpened; }

    QString stallMessage(const QString& what) const
    {
        return QStringLiteral("No data arrived for %1: less than %2 bytes a second for %3 s")
            .arg(what)
            .arg(kStallBytesPerSecond)
            .arg(responseTimeoutSeconds());
    }

    QString lossMessage() const
    {
        return lossReason.isEmpty() ? QStringLiteral("Connection to the server lost") : lossReason;
    }

    void setUrl(const QString& path)
    {
        const QByteArray url = (baseUrl() + path).toUtf8();
        curl_easy_setopt(easy.get(), CURLOPT_URL, url.constData());
    }

    void noteLoss(CURLcode code)
    {
        if (!controlLost || !lossReason.isEmpty())
            return;
        if ((code == CURLE_WRITE_ERROR && !sinkError.isEmpty()) || dataTlsFailed(code)) {
            // One file's failure ended the transfer and curl closed the connection.
            lossReason = QStringLiteral("Connection closed after a failed file");
            return;
        }
        lossReason = QStringLiteral("Connection to the server lost: ");
        long osError = 0;
        if (!lastReply.isEmpty() && lastReply[0] == QLatin1Char('4'))
            lossReason += lastReply;
        else if (code == CURLE_OPERATION_TIMEDOUT)
            lossReason += timeoutMessage();
        else if (QString::fromUtf8(errorBuffer).startsWith(QLatin1String("Too large response")))
            // A reply of continuation lines without end, cut off by curl.
            lossReason += QStringLiteral("the reply of %1 while %2 did not end (%3)")
                              .arg(hostAndPort(), step, QString::fromUtf8(errorBuffer));
        else if (curl_easy_getinfo(easy.get(), CURLINFO_OS_ERRNO, &osError) == CURLE_OK && isNetworkError(osError))
            lossReason += qt_error_string(static_cast<int>(osError));
        else
            lossReason += QStringLiteral("the server closed the connection");
    }
};

void FtpSession::State::failTransfer(CURLcode code, const QString& remotePath)
{
    if (dataTlsFailed(code) || proxyRefused(code)) {
        const QString message = messageFor(code);
        dropAfterDataTlsFailure();
        fail(message);
    }
    if (stalled(code)) {
        localFailure = !connected();
        fail(stallMessage(remotePath));
    }
    fail(messageFor(code));
}

FtpSession::FtpSession() : s_(std::make_unique<State>()) {}

FtpSession::~FtpSession()
{
    s_->dropHandles();
}

void FtpSession::setHost(const QString& host) { s_->host = host; }
void FtpSession::setUser(const QString& user) { s_->user = user; }
void FtpSession::setPassword(const QString& password) { s_->password = password; }
void FtpSession::setTlsRequired(bool required) { s_->tlsRequired = required; }
void FtpSession::setTlsImplicit(bool implicit) { s_->tlsImplicit = implicit; }
void FtpSession::setProxy(const QString& url)
{
    s_->proxy = url;
    s_->proxyPassword = QUrl(url).password();
}
void FtpSession::setCaFile(const QString& path) { s_->caFile = path; }
void FtpSession::setAddresses(const QStringList& entries) { s_->resolve = entries; }
void FtpSession::setResponseTimeout(std::chrono::milliseconds timeout)
{
    s_->responseTimeoutMs = static_cast<long>(timeout.count());
}
void FtpSession::setCancelFlag(const std::atomic_bool* cancel) { s_->cancel = cancel; }

void FtpSession::setHeldFileWait(std::chrono::milliseconds total, Waiting waiting)
{
    s_->heldFileWait = total;
    s_->waiting = std::move(waiting);
}

bool FtpSession::connected() const
{
    return s_->connected();
}

void FtpSession::connect()
{
    if (s_->easy)
        s_->fail(QStringLiteral("Verbindung besteht bereits."));
    if (s_->host.trimmed().isEmpty())
        s_->fail(QStringLiteral("No FTP server host is configured"));
    s_->makeHandles();
    s_->controlLost = false;
    s_->lossReason.clear();
    s_->connecting = true;
    s_->localFailure = false;
    s_->step = QStringLiteral("logging in");
    curl_easy_setopt(s_->easy.get(), CURLOPT_NOBODY, 1L);
    s_->setUrl(QStringLiteral("/"));
    const CURLcode code = s_->perform();
    s_->connecting = false;
    curl_easy_setopt(s_->easy.get(), CURLOPT_NOBODY, 0L);
    if (code != CURLE_OK || !connected()) {
        const QString message = code != CURLE_OK ? s_->messageFor(code) : s_->lossMessage();
        const ConnectFailure failure = s_->connectFailureFor(code);
        s_->dropHandles();
        s_->fail(message, failure);
    }
    s_->established = true;
}

void FtpSession::changeDir(const QString& folder)
{
    s_->requireConnection();
    s_->step = QStringLiteral("changing to the folder ") + folder;
    const QByteArray command = "CWD " + folder.toUtf8();
    std::unique_ptr<curl_slist, SlistDeleter> quote(curl_slist_append(nullptr, command.constData()));
    CURL* h = s_->easy.get();
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(h, CURLOPT_QUOTE, quote.get());
    s_->setUrl(QStringLiteral("/"));
    const CURLcode code = s_->perform();
    curl_easy_setopt(h, CURLOPT_QUOTE, nullptr);
    curl_easy_setopt(h, CURLOPT_NOBODY, 0L);
    if (code != CURLE_OK)
        s_->fail(s_->messageFor(code));
}

void FtpSession::binary()
{
    s_->requireConnection();
    // curl sends TYPE I once, before the first transfer, and keeps it.
    curl_easy_setopt(s_->easy.get(), CURLOPT_TRANSFERTEXT, 0L);
}

std::optional<QHash<QString, qint64>> FtpSession::listSizes(const QString& folder)
{
    s_->requireConnection();
    s_->localFailure = false;
    s_->step = QStringLiteral("listing the folder ") + folder;
    QByteArray body;
    CURL* h = s_->easy.get();
    s_->listing = &body;
    s_->listingLimit = kMaxListing;
    s_->listingName = QStringLiteral("The server's listing of the folder");
    s_->sinkError.clear();
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "MLSD");
    QString path = folder;
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    s_->setUrl(path.startsWith(QLatin1Char('/')) ? QStringLiteral("/%2F") + path.mid(1) : QStringLiteral("/") + path);
    const CURLcode code = s_->perform();
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, nullptr);
    s_->listing = nullptr;
    // Refused, broken, stalled or too large: the sizes come from each file's
    // 150 reply or SIZE instead. A connection that went with a listing that
    // stalled, was too large or whose encryption failed went for a reason of
    // ours, and may be made again; one that the server dropped fails the files that follow, as any
    // lost connection does.
    if (code != CURLE_OK) {
        s_->localFailure = (s_->stalled(code) || !s_->sinkError.isEmpty()) && !connected();
        if (s_->dataTlsFailed(code) || s_->proxyRefused(code))
            s_->dropAfterDataTlsFailure();
        return std::nullopt;
    }
    return parseMlsdSizes(body);
}

QByteArray FtpSession::fetchSmall(const QString& remotePath, qsizetype limit)
{
    s_->aborted = false;
    s_->requireConnection();
    s_->localFailure = false;
    s_->step = QStringLiteral("fetching ") + remotePath;
    QByteArray body;
    s_->listing = &body;
    s_->listingLimit = limit;
    s_->listingName = QStringLiteral("The server's ") + remotePath;
    s_->sinkError.clear();
    s_->statedSize = -1;
    s_->expectedSize = -1;
    s_->setUrl(State::filePath(remotePath));
    const CURLcode code = s_->perform();
    s_->listing = nullptr;
    if (code != CURLE_OK) {
        if (code == CURLE_WRITE_ERROR && !s_->sinkError.isEmpty()) {
            s_->localFailure = !connected();
            throw FtpError(s_->sinkError);
        }
        s_->failTransfer(code, remotePath);
    }
    return body;
}

bool FtpSession::lostByLocalFailure() const
{
    return s_->localFailure;
}

bool FtpSession::cancelled() const
{
    return s_->aborted;
}

QString FtpSession::lossMessage() const
{
    return s_->redact(s_->lossMessage());
}

void FtpSession::get(const QString& remotePath, const QString& localPath, bool replace,
                     const QByteArray& expectedSha256, const Progress& progress, qint64 expectedSize)
{
    s_->aborted = false;
    s_->requireConnection();
    s_->localFailure = false;
    s_->broke = false;
    s_->resumedFrom = 0;
    s_->step = QStringLiteral("fetching ") + remotePath;

    // The bytes grow in a staging file beside the destination; with a
    // digest, one that keeps what an earlier try or run left.
    IncomingFile incoming(localPath, replace, s_->buffers, expectedSha256, expectedSize);

    // From where the staged bytes end (REST); where the server cannot go on
    // from there, or what was staged proves not to be this file, once more
    // from the first byte.
    for (;;) {
        const qint64 offset = incoming.offset();
        s_->resumedFrom = offset;
        s_->sink = &incoming;
        s_->sinkError.clear();
        s_->statedSize = -1;
        s_->expectedSize = expectedSize;
        s_->progress = &progress;
        // curl sends REST only once SIZE has told it the file's size.
        curl_easy_setopt(s_->easy.get(), CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(offset));
        curl_easy_setopt(s_->easy.get(), CURLOPT_IGNORE_CONTENT_LENGTH, offset > 0 ? 0L : 1L);
        s_->setUrl(State::filePath(remotePath));
        s_->finalReplyLost = false;
        CURLcode code = s_->perform();
        curl_easy_setopt(s_->easy.get(), CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(0));
        curl_easy_setopt(s_->easy.get(), CURLOPT_IGNORE_CONTENT_LENGTH, 1L);
        s_->sink = nullptr;
        if (offset > 0 && (code == CURLE_FTP_COULDNT_USE_REST || code == CURLE_BAD_DOWNLOAD_RESUME)) {
            s_->progress = nullptr;
            if (connected()) {
                incoming.restart();
                continue;
            }
            // curl gave the connection up with it: the next try, on a new
            // one, begins at the first byte.
            incoming.forget();
            s_->broke = true;
            s_->fail(s_->messageFor(code));
        }
        // Every byte came, and the data connection did not close or the final
        // reply did not come: we ended the transfer, and curl gave up the
        // control connection with it.
        if (s_->endedByUs) {
            s_->localFailure = !connected();
            s_->finalReplyLost = true;
        }
        // Every byte of a file of known size came, and then the control
        // connection broke (reset by a router that had forgotten it, or the
        // server gone) before the final reply. The file is judged by its size
        // (and digest) as any other; the connection is lost as ever. A refusal
        // after the bytes ("426 transfer aborted") is the server's word: the
        // file fails.
        if (code != CURLE_OK && code != CURLE_ABORTED_BY_CALLBACK && code != CURLE_WRITE_ERROR &&
            !s_->dataTlsFailed(code) && s_->completeSince && !s_->serverRefused()) {
            if (code == CURLE_OPERATION_TIMEDOUT)
                s_->localFailure = !connected();
            s_->finalReplyLost = true;
            code = CURLE_OK;
        }
        s_->progress = nullptr;
        // The last bytes reach the file before anything is judged.
        if (code == CURLE_OK)
            incoming.finishWriting();

        qint64 size = s_->sizeLimit();
        // A cancel that came with the last bytes still keeps the old copy: it
        // is looked at up to the move itself.
        const auto stopIfCancelled = [&] {
            if (s_->cancel && s_->cancel->load()) {
                s_->aborted = true;
                s_->fail(s_->messageFor(CURLE_ABORTED_BY_CALLBACK));
            }
        };
        if (code == CURLE_OK)
            stopIfCancelled();
        if (code != CURLE_OK) {
            if (code == CURLE_WRITE_ERROR && !s_->sinkError.isEmpty()) {
                // Ours, not the server's: connecting again is sound. What was
                // staged is not worth going on from. (More than the file
                // holds after REST: a server that sent it from its first
                // byte all the same. A new try begins there too.)
                incoming.forget();
                s_->localFailure = !connected();
                s_->broke = offset > 0 && incoming.overflowed();
                throw FtpError(s_->sinkError);
            }
            // The transfer broke off once its data had begun: what arrived
            // stays staged (with a digest), and a new try goes on from there.
            s_->broke = (s_->dataOpened || incoming.received() > offset) && !s_->dataTlsFailed(code) &&
                        !s_->proxyRefused(code) && !(s_->cancel && s_->cancel->load());
            s_->failTransfer(code, remotePath);
        }
        // Neither listed nor stated (no listing, or one without this file, as
        // curl takes a listing refused with 450 for an empty one): the server
        // tells the size now, after the bytes. (What a server states on a
        // transfer that goes on from an offset may be what is left only.)
        if (size < 0 || (offset > 0 && expectedSize < 0))
            size = s_->querySize();
        try {
            incoming.verify(size, expectedSha256, remotePath);
        } catch (const FtpError&) {
            // Bytes that an earlier try left did not belong to this file after
            // all (another release, a byte changed): once more, whole.
            if (offset > 0 && connected()) {
                incoming.restart();
                continue;
            }
            // Short of its size, what came is a start to go on from; any
            // other fault leaves nothing worth keeping.
            if (size < 0 || incoming.received() >= size)
                incoming.forget();
            throw;
        }
        stopIfCancelled();
        break;
    }
    platform::HeldFileWait wait;
    wait.total = s_->heldFileWait;
    wait.waiting = [&](const std::string& reason) {
        if (s_->cancel && *s_->cancel)
            return false;
        if (s_->waiting)
            s_->waiting(incoming.fileName(), QString::fromStdString(reason));
        return true;
    };
    incoming.commit(wait);
}

bool FtpSession::transferBroke() const
{
    return s_->broke;
}

qint64 FtpSession::resumedFrom() const
{
    return s_->resumedFrom;
}

bool FtpSession::finalReplyLost() const
{
    return s_->finalReplyLost;
}

void FtpSession::disconnect()
{
    s_->dropHandles();
    s_->controlLost = false;
}

} // namespace vyk
