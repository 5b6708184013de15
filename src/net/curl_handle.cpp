#include "net/curl_handle.h"

#include "net/source.h"

#include <QDir>
#include <QUrl>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>

#ifdef _WIN32
#include <winsock2.h>
#endif

namespace vyk {
namespace {

constexpr long kBufferSize = 256 * 1024;
// TCP keep-alive: the first probe after this much silence, then one every so often.
constexpr long kKeepAliveIdleSeconds = 45;
constexpr long kKeepAliveIntervalSeconds = 15;

void initCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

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

ConnectFailure connectFailureOfCode(CURLcode code)
{
    switch (code) {
    case CURLE_USE_SSL_FAILED:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
        return ConnectFailure::login;
    case CURLE_LOGIN_DENIED:  // the user or the password
        return ConnectFailure::credentials;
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

QStringList certificateNamesOf(const QStringList& fields)
{
    QStringList names;
    QString commonName;
    for (const QString& text : fields) {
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

bool saysTlsTooOld(const QString& detail)
{
    return detail.contains(QLatin1String("protocol version")) ||
           detail.contains(QLatin1String("unsupported protocol")) ||
           detail.contains(QLatin1String("no protocols available"));
}

CurlHandle::CurlHandle() = default;

CurlHandle::~CurlHandle()
{
    close();
}

void CurlHandle::open(bool ownMulti)
{
    initCurlOnce();
    easy_.reset(curl_easy_init());
    if (ownMulti)
        multi_.reset(curl_multi_init());
    if (!easy_ || (ownMulti && !multi_))
        throw SourceError(QStringLiteral("libcurl could not be initialised"));
    CURL* h = easy_.get();
    // curl copies every text it is given. No login, no credentials: an
    // empty pair would go out as "Authorization: Basic Og==", which keeps
    // shared caches from serving the request.
    if (!user.isEmpty() || !password.isEmpty()) {
        curl_easy_setopt(h, CURLOPT_USERNAME, user.toUtf8().constData());
        curl_easy_setopt(h, CURLOPT_PASSWORD, password.toUtf8().constData());
    }
    // A proxy from the environment (ALL_PROXY, ftp_proxy, NO_PROXY) is
    // never taken: the password would go where the settings do not say.
    // Only the settings' own proxy is, always as a tunnel: FTP over an
    // HTTP proxy would hand it the login.
    curl_easy_setopt(h, CURLOPT_PROXY, proxy.toUtf8().constData());
    curl_easy_setopt(h, CURLOPT_NOPROXY, proxy.isEmpty() ? "*" : "");
    curl_easy_setopt(h, CURLOPT_HTTPPROXYTUNNEL, proxy.isEmpty() ? 0L : 1L);
    // TLS 1.2 at least, whatever OpenSSL's configuration would allow.
    curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    // The certificate's names kept for a message that names them.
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
    if (!caFile.isEmpty())
        curl_easy_setopt(h, CURLOPT_CAINFO, QDir::toNativeSeparators(caFile).toUtf8().constData());
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, minimumRate);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, responseTimeoutSeconds());
    // A server that never takes the connection (packets dropped on the
    // way) is given up as late as one that never answers; curl's own
    // limit is five minutes.
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, responseTimeoutMs);
    // Routers, firewalls and load balancers forget a connection that is
    // silent for a few minutes: probes keep it known on the way.
    curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(h, CURLOPT_TCP_KEEPIDLE, kKeepAliveIdleSeconds);
    curl_easy_setopt(h, CURLOPT_TCP_KEEPINTVL, kKeepAliveIntervalSeconds);
    if (!resolve.isEmpty()) {
        curl_slist* list = nullptr;
        for (const QString& entry : resolve)
            if (curl_slist* grown = curl_slist_append(list, entry.toUtf8().constData()))
                list = grown;
        resolveList_.reset(list);
        curl_easy_setopt(h, CURLOPT_RESOLVE, resolveList_.get());
    }
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kBufferSize);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &CurlHandle::xferInfo);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, this);
}

void CurlHandle::close()
{
    multi_.reset();
    easy_.reset();
}

int CurlHandle::xferInfo(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto* handle = static_cast<CurlHandle*>(self);
    if (handle->cancel && handle->cancel->load())
        return 1;
    // Every byte arrived and the transfer is not over (a final word that a
    // router on the way lost): after its grace it is ended here.
    if (handle->endNow_ && *handle->endNow_ && (*handle->endNow_)()) {
        handle->endedByUs_ = true;
        return 1;
    }
    return 0;
}

CurlHandle::Performed CurlHandle::perform(const std::function<bool()>& endNow,
                                          const std::function<void(const Performed&)>& attached)
{
    errorBuffer[0] = '\0';
    endedByUs_ = false;
    endNow_ = &endNow;
    Performed performed;
    CURLM* m = multi_.get();
    curl_multi_add_handle(m, easy_.get());
    int running = 1;
    while (running) {
        // Also where curl asks no progress callback (while connecting).
        if (cancel && cancel->load()) {
            performed.cancelled = true;
            break;
        }
        if (endNow && endNow()) {
            endedByUs_ = true;
            break;
        }
        if (curl_multi_perform(m, &running) != CURLM_OK)
            break;
        if (running)
            curl_multi_poll(m, nullptr, 0, 50, nullptr);
    }
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(m, &queued))
        if (msg->msg == CURLMSG_DONE)
            performed.code = msg->data.result;
    if (performed.cancelled && performed.code == CURLE_OK)
        performed.code = CURLE_ABORTED_BY_CALLBACK;
    performed.endedByUs = endedByUs_;
    // Ended by us after the last byte: not a cancel.
    if (performed.endedByUs && !performed.cancelled && performed.code == CURLE_ABORTED_BY_CALLBACK)
        performed.code = CURLE_OK;
    if (attached)
        attached(performed);
    curl_multi_remove_handle(m, easy_.get());
    endNow_ = nullptr;
    return performed;
}

QString CurlHandle::detail(CURLcode code) const
{
    QString text = QString::fromUtf8(errorBuffer);
    if (text.isEmpty())
        text = QString::fromUtf8(curl_easy_strerror(code));
    return redact(text);
}

long CurlHandle::osError() const
{
    long error = 0;
    if (!easy_ || curl_easy_getinfo(easy_.get(), CURLINFO_OS_ERRNO, &error) != CURLE_OK)
        return 0;
    return error;
}

bool CurlHandle::proxyRefused(CURLcode code) const
{
    if (proxy.isEmpty() || code == CURLE_OK || code == CURLE_ABORTED_BY_CALLBACK)
        return false;
    long status = 0;
    if (easy_ && curl_easy_getinfo(easy_.get(), CURLINFO_HTTP_CONNECTCODE, &status) == CURLE_OK && status >= 300)
        return true;
    const QString text = QString::fromUtf8(errorBuffer);
    return code == CURLE_PROXY || text.startsWith(QLatin1String("CONNECT tunnel failed")) ||
           text.contains(QLatin1String("SOCKS5"), Qt::CaseInsensitive);
}

QString CurlHandle::proxyShown() const
{
    const QUrl url(proxy);
    return url.port() > 0 ? QStringLiteral("%1:%2").arg(url.host()).arg(url.port()) : url.host();
}

QStringList CurlHandle::certificateNames() const
{
    curl_certinfo* info = nullptr;
    if (!easy_ || curl_easy_getinfo(easy_.get(), CURLINFO_CERTINFO, &info) != CURLE_OK || !info ||
        info->num_of_certs < 1)
        return {};
    QStringList fields;
    for (curl_slist* field = info->certinfo[0]; field; field = field->next)
        fields << QString::fromUtf8(field->data);
    return certificateNamesOf(fields);
}

std::optional<QString> CurlHandle::proxyUnreachableMessage(CURLcode code, const QString& step) const
{
    // curl connects to nothing but the proxy.
    if (proxy.isEmpty() || (code != CURLE_COULDNT_CONNECT && code != CURLE_COULDNT_RESOLVE_PROXY))
        return std::nullopt;
    return QStringLiteral("The proxy %1 cannot be reached while %2: %3").arg(proxyShown(), step, detail(code));
}

std::optional<QString> CurlHandle::tlsMessage(CURLcode code, const QString& where) const
{
    if (tlsTooOld(code))
        return QStringLiteral("The server %1 speaks only TLS older than version 1.2, which is not safe any more "
                              "and is refused: %2 (the server's TLS must be brought up to date)")
            .arg(where, detail(code));
    if (code != CURLE_PEER_FAILED_VERIFICATION && code != CURLE_SSL_CACERT_BADFILE)
        return std::nullopt;
    const QString text = detail(code);
    QString message = QStringLiteral("The certificate of %1 cannot be trusted: %2").arg(where, text);
    const QStringList names = certificateNames();
    if (text.contains(QLatin1String("subject name")) || text.contains(QLatin1String("does not match"))) {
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

std::optional<QString> CurlHandle::lostMessage(CURLcode code, const QString& where, const QString& step) const
{
    // A connection that ends before the server said anything of it.
    if (code != CURLE_RECV_ERROR && code != CURLE_SEND_ERROR && code != CURLE_GOT_NOTHING)
        return std::nullopt;
    const long error = osError();
    return QStringLiteral("Connection to %1 lost while %2: %3")
        .arg(where, step,
             isNetworkError(error) ? qt_error_string(static_cast<int>(error))
                                   : QStringLiteral("the server closed the connection"));
}

QString CurlHandle::genericMessage(CURLcode code, const QString& where, const QString& step) const
{
    QString text = detail(code);
    // curl names the failure; the system's own words come from its errno.
    if (const long error = osError(); error != 0) {
        const QString system = qt_error_string(static_cast<int>(error));
        if (!text.contains(system))
            text += QStringLiteral(" (") + system + QLatin1Char(')');
    }
    return QStringLiteral("%1 (%2, while %3)").arg(text, where, step);
}

namespace {

bool wordCharacter(QChar c)
{
    return c.isLetterOrNumber();
}
bool wordCharacter(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) != 0;
}

// Every occurrence of `secret` in `text` blanked out, whatever its length;
// one shorter than three characters where it stands as a word of its own,
// so that a message stays readable around it.
template<typename Text>
Text blankOut(Text text, const Text& secret, const Text& mask)
{
    if (secret.isEmpty())
        return text;
    const bool whole = secret.size() < 3;
    for (qsizetype at = text.indexOf(secret); at >= 0; at = text.indexOf(secret, at)) {
        const qsizetype end = at + secret.size();
        if (whole && ((at > 0 && wordCharacter(text[at - 1])) || (end < text.size() && wordCharacter(text[end])))) {
            at = end;
            continue;
        }
        text.replace(at, secret.size(), mask);
        at += mask.size();
    }
    return text;
}

}  // namespace

void CurlHandle::setMinimumRate(long bytesPerSecond)
{
    minimumRate = std::max(bytesPerSecond, kStallBytesPerSecond);
    if (easy_)
        curl_easy_setopt(easy_.get(), CURLOPT_LOW_SPEED_LIMIT, minimumRate);
}

QString CurlHandle::redact(QString text) const
{
    const QString mask = QStringLiteral("****");
    const QString proxyPassword = proxy.isEmpty() ? QString() : QUrl(proxy).password();
    for (const QString& secret : {password, proxyPassword}) {
        if (secret.isEmpty())
            continue;
        // As it is, and as a URL carries it (an echo of a command, say).
        const QString percent = QString::fromLatin1(QUrl::toPercentEncoding(secret));
        for (const QString& form : {secret, percent, percent.toLower()})
            text = blankOut(text, form, mask);
    }
    return text;
}

QByteArray CurlHandle::redactBytes(QByteArray bytes) const
{
    if (password.isEmpty())
        return bytes;
    const QByteArray percent = QUrl::toPercentEncoding(password);
    const QByteArray forms[] = {password.toUtf8(), password.toLatin1(), percent, percent.toLower()};
    for (const QByteArray& form : forms) {
        // toLatin1 gives "?" for what Latin-1 lacks: that form is no echo.
        if (form.isEmpty() || (&form == &forms[1] && QString::fromLatin1(form) != password))
            continue;
        bytes = blankOut(bytes, form, QByteArrayLiteral("****"));
    }
    return bytes;
}

}  // namespace vyk
