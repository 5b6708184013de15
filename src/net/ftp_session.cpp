#include "net/ftp_session.h"

#include "core/language.h"
#include "net/ftp_control.h"
#include "net/ftp_replies.h"
#include "net/incoming_file.h"

namespace vyk {

FtpSession::FtpSession() : s_(std::make_unique<State>())
{
    s_->curl.user = QStringLiteral("files");
}

FtpSession::~FtpSession()
{
    s_->dropHandles();
}

void FtpSession::setHost(const QString& host)
{
    s_->host = host;
}
void FtpSession::setUser(const QString& user)
{
    s_->curl.user = user;
}
void FtpSession::setPassword(const QString& password)
{
    s_->curl.password = password;
}
void FtpSession::setTlsRequired(bool required)
{
    s_->tlsRequired = required;
}
void FtpSession::setTlsImplicit(bool implicit)
{
    s_->tlsImplicit = implicit;
}
void FtpSession::setProxy(const QString& url)
{
    s_->curl.proxy = url;
}
void FtpSession::setCaFile(const QString& path)
{
    s_->curl.caFile = path;
}
void FtpSession::setAddresses(const QStringList& entries)
{
    s_->curl.resolve = entries;
}
void FtpSession::setResponseTimeout(std::chrono::milliseconds timeout)
{
    s_->curl.responseTimeoutMs = static_cast<long>(timeout.count());
}
void FtpSession::setCancelFlag(const std::atomic_bool* cancel)
{
    s_->curl.cancel = cancel;
}
void FtpSession::setHeldFileWait(std::chrono::milliseconds total, Waiting waiting)
{
    s_->heldFileWait = total;
    s_->waiting = std::move(waiting);
}
bool FtpSession::connected() const
{
    return s_->connected();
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
    return s_->curl.redact(s_->lossMessage());
}
bool FtpSession::finalReplyLost() const
{
    return s_->finalReplyLost;
}

void FtpSession::connect()
{
    if (s_->curl.isOpen())
        s_->fail(alreadyConnectedText());
    if (s_->host.trimmed().isEmpty())
        s_->fail(QStringLiteral("No FTP server host is configured"));
    s_->makeHandles();
    s_->lossReason.clear();
    s_->control = State::Control::loggingIn;
    s_->localFailure = false;
    s_->step = QStringLiteral("logging in");
    curl_easy_setopt(s_->curl.easy(), CURLOPT_NOBODY, 1L);
    s_->setUrl(QStringLiteral("/"));
    const CURLcode code = s_->perform();
    curl_easy_setopt(s_->curl.easy(), CURLOPT_NOBODY, 0L);
    if (code != CURLE_OK || !connected()) {
        const QString message = code != CURLE_OK ? s_->messageFor(code) : s_->lossMessage();
        const ConnectFailure failure = s_->connectFailureFor(code);
        s_->dropHandles();
        s_->fail(message, failure);
    }
    s_->control = State::Control::loggedIn;
}

void FtpSession::changeDir(const QString& folder)
{
    s_->requireConnection();
    s_->step = QStringLiteral("changing to the folder ") + folder;
    const QByteArray command = "CWD " + folder.toUtf8();
    curl_slist* quote = curl_slist_append(nullptr, command.constData());
    CURL* h = s_->curl.easy();
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(h, CURLOPT_QUOTE, quote);
    s_->setUrl(QStringLiteral("/"));
    const CURLcode code = s_->perform();
    curl_easy_setopt(h, CURLOPT_QUOTE, nullptr);
    curl_easy_setopt(h, CURLOPT_NOBODY, 0L);
    curl_slist_free_all(quote);
    if (code != CURLE_OK)
        s_->fail(s_->messageFor(code));
}

void FtpSession::binary()
{
    s_->requireConnection();
    // curl sends TYPE I once, before the first transfer, and keeps it.
    curl_easy_setopt(s_->curl.easy(), CURLOPT_TRANSFERTEXT, 0L);
}

std::optional<QHash<QString, qint64>> FtpSession::listSizes(const QString& folder)
{
    s_->requireConnection();
    s_->localFailure = false;
    s_->step = QStringLiteral("listing the folder ") + folder;
    QByteArray body;
    s_->listing = &body;
    s_->listingLimit = ftp_control::kMaxListing;
    s_->listingName = QStringLiteral("The server's listing of the folder");
    s_->sinkError.clear();
    curl_easy_setopt(s_->curl.easy(), CURLOPT_CUSTOMREQUEST, "MLSD");
    QString path = folder;
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    s_->setUrl(path.startsWith(QLatin1Char('/')) ? QStringLiteral("/%2F") + path.mid(1) : QStringLiteral("/") + path);
    const CURLcode code = s_->perform();
    curl_easy_setopt(s_->curl.easy(), CURLOPT_CUSTOMREQUEST, nullptr);
    s_->listing = nullptr;
    // Refused, broken, stalled or too large: the sizes come from each file's
    // 150 reply or SIZE instead. A connection that went with a listing that
    // stalled, was too large or whose encryption failed went for a reason of
    // ours, and may be made again; one that the server dropped fails the
    // files that follow, as any lost connection does.
    if (code != CURLE_OK) {
        s_->localFailure = (s_->stalled(code) || !s_->sinkError.isEmpty()) && !connected();
        if (s_->dataTlsFailed(code) || s_->curl.proxyRefused(code))
            s_->dropAfterDataTlsFailure();
        return std::nullopt;
    }
    return parseMlsdSizes(body);
}

QByteArray FtpSession::fetchSmall(const QString& name, qsizetype limit)
{
    const QString remotePath = name.startsWith(QLatin1Char('/')) ? name : root_ + name;
    s_->aborted = false;
    s_->requireConnection();
    s_->localFailure = false;
    s_->broke = false;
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
            throw FtpError(s_->sinkError, ConnectFailure::none, FetchFailure::ours);
        }
        s_->failTransfer(code, remotePath);
    }
    return body;
}

void FtpSession::get(const QString& remotePath, const QString& localPath, bool replace,
                     const QByteArray& expectedSha256, const Progress& progress, qint64 expectedSize)
{
    FetchRequest request{remotePath.startsWith(QLatin1Char('/')) ? remotePath.mid(1) : remotePath,
                         localPath,
                         replace,
                         expectedSha256,
                         expectedSize,
                         progress};
    FetchPlacing placing;
    placing.buffers = &s_->buffers;
    placing.heldFileWait = s_->heldFileWait;
    placing.waiting = s_->waiting;
    placing.cancel = s_->curl.cancel;
    fetchFile(*this, request, placing);
}

SourceConnection::Received FtpSession::receive(const QString& name, IncomingFile& incoming, qint64 expectedSize,
                                               const Progress& progress)
{
    const QString remotePath = root_ + name;
    s_->aborted = false;
    s_->requireConnection();
    s_->localFailure = false;
    s_->broke = false;
    s_->step = QStringLiteral("fetching ") + remotePath;
    const qint64 offset = incoming.offset();
    s_->sink = &incoming;
    s_->sinkError.clear();
    s_->statedSize = -1;
    s_->expectedSize = expectedSize;
    s_->progress = &progress;
    s_->finalReplyLost = false;
    CURL* h = s_->curl.easy();
    // curl sends REST only once SIZE has told it the file's size.
    curl_easy_setopt(h, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(offset));
    curl_easy_setopt(h, CURLOPT_IGNORE_CONTENT_LENGTH, offset > 0 ? 0L : 1L);
    s_->setUrl(State::filePath(remotePath));
    CURLcode code = s_->perform();
    curl_easy_setopt(h, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(0));
    curl_easy_setopt(h, CURLOPT_IGNORE_CONTENT_LENGTH, 1L);
    s_->sink = nullptr;
    s_->progress = nullptr;
    // The server cannot go on from the offset (curl may have given the
    // connection up with it).
    if (offset > 0 && (code == CURLE_FTP_COULDNT_USE_REST || code == CURLE_BAD_DOWNLOAD_RESUME))
        return {true, s_->curl.redact(s_->messageFor(code)), -1};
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
    if (code == CURLE_OK)
        return {false, {}, s_->statedSize};
    if (code == CURLE_WRITE_ERROR && !s_->sinkError.isEmpty()) {
        // Ours, not the server's: connecting again is sound. (More than the
        // file holds after REST: a server that sent it from its first byte
        // all the same; a new try begins there.)
        s_->localFailure = !connected();
        s_->broke = offset > 0 && incoming.overflowed();
        throw FtpError(s_->sinkError, ConnectFailure::none,
                       s_->broke               ? FetchFailure::broken
                       : incoming.overflowed() ? FetchFailure::mismatch
                                               : FetchFailure::ours);
    }
    // The transfer broke off once its data had begun: what arrived stays
    // staged (with a digest), and a new try goes on from there.
    s_->broke = (s_->dataOpened || incoming.received() > offset) && !s_->dataTlsFailed(code) &&
                !s_->curl.proxyRefused(code) && !(s_->curl.cancel && s_->curl.cancel->load());
    s_->failTransfer(code, remotePath);
}

void FtpSession::setMinimumRate(qint64 bytesPerSecond)
{
    s_->curl.setMinimumRate(static_cast<long>(bytesPerSecond));
}

qint64 FtpSession::sizeOf(const QString& name)
{
    s_->setUrl(State::filePath(root_ + name));
    return s_->querySize();
}

void FtpSession::disconnect()
{
    s_->dropHandles();
}

FtpSource::FtpSource(ServerSettings settings, std::chrono::milliseconds responseTimeout)
    : settings_(std::move(settings)), responseTimeout_(responseTimeout)
{
}

FtpSource::FtpSource(const Mirror& mirror, const ServerSettings& settings, std::chrono::milliseconds responseTimeout)
    : settings_(settings), root_(mirror.path), responseTimeout_(responseTimeout)
{
    settings_.host = mirror.host;
    // Never the server's password to another server.
    settings_.user = mirror.user.isEmpty() ? QStringLiteral("anonymous") : mirror.user;
    settings_.password = mirror.user.isEmpty() ? QStringLiteral("anonymous@") : mirror.password;
    settings_.tlsRequired = mirror.scheme == Mirror::ftpes || mirror.scheme == Mirror::ftps;
    settings_.tlsImplicit = mirror.scheme == Mirror::ftps;
    // Two mirrors on one host and port, each with a login of its own, are
    // told apart by their users (never their passwords).
    shownUser_ = mirror.user;
}

QString FtpSource::describe() const
{
    const QString host = ftp_control::hostAndPort(settings_.host, settings_.tlsImplicit);
    const QString scheme = settings_.tlsImplicit   ? QStringLiteral("ftps://")
                           : settings_.tlsRequired ? QStringLiteral("ftpes://")
                                                   : QStringLiteral("ftp://");
    const QString user =
        shownUser_.isEmpty() ? QString() : QString::fromLatin1(QUrl::toPercentEncoding(shownUser_)) + QLatin1Char('@');
    return scheme + user + host + (root_ == QLatin1String("/") ? QString() : root_);
}

std::unique_ptr<SourceConnection> FtpSource::open() const
{
    auto ftp = std::make_unique<FtpSession>();
    ftp->setHost(settings_.host);
    ftp->setUser(settings_.user);
    ftp->setPassword(settings_.password);
    ftp->setTlsRequired(settings_.tlsRequired);
    ftp->setTlsImplicit(settings_.tlsImplicit);
    ftp->setProxy(settings_.proxy);
    ftp->setCaFile(settings_.caFile);
    ftp->setResponseTimeout(responseTimeout_);
    ftp->setRoot(root_);
    return ftp;
}

}  // namespace vyk
