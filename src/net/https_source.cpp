/*
 * Fetches files over HTTPS through libcurl, with the requests of all connections of a source run
 * by one shared driver thread. A source hands out connections; connect() or join() prepares one's
 * easy handle, and each request then blocks its caller in the pool until the driver reports the
 * result. Meanwhile the body passes through the header and write callbacks into a memory buffer or
 * a staged file. The callbacks use the connection's fields without a lock, which holds because the
 * caller is waiting at that time. A callback cannot throw through curl, so it leaves its reason in
 * a field and the caller's thread throws it afterwards.
 */
#include "net/https_source.h"

#include "net/curl_handle.h"
#include "net/incoming_file.h"
#include "version.h"

#include <QDateTime>
#include <QLocale>
#include <QThread>
#include <QTimeZone>
#include <QUrl>

#include <condition_variable>
#include <mutex>
#include <vector>

namespace vyk {

// One multi handle for every connection of a source, driven on a thread of
// its own: a request of a connection is an easy handle added to it, and
// the connection waits until it is done. (Every callback of a request runs
// on the driver's thread meanwhile.) Made with the first request: a mirror
// that a run never needs costs nothing.
class HttpPool {
public:
    explicit HttpPool(long maxConnections) : maxConnections_(maxConnections) {}
    // The order matters: the flag is set, the driver is woken and waited for, and then the multi
    // handle is freed, since the driver uses that handle without a lock. A pool that never ran a
    // request has neither handle nor driver, and each step is skipped.
    ~HttpPool()
    {
        {
            const std::lock_guard lock(mutex_);
            stop_ = true;
        }
        // Without the wakeup the driver would notice the flag when its poll runs out, up to 50 ms
        // later.
        if (multi_)
            curl_multi_wakeup(multi_);
        if (driver_)
            driver_->wait();
        if (multi_)
            curl_multi_cleanup(multi_);
    }
    HttpPool(const HttpPool&) = delete;
    HttpPool& operator=(const HttpPool&) = delete;

    // Runs `easy` to its end (a cancel ends it through its progress callback).
    CURLcode run(CURL* easy)
    {
        // Several connections may make the first request at once. The others wait here until the
        // setup is finished, so multi_ and driver_ can be read below without the mutex.
        std::call_once(started_, [this] {
            multi_ = curl_multi_init();
            if (!multi_)
                return;
            // Lets requests to one host share an HTTP/2 connection as parallel streams.
            curl_multi_setopt(multi_, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
            // Requests beyond this number of connections to a host wait inside the multi handle,
            // unless they can share a connection that is already there.
            curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS, maxConnections_);
            driver_.reset(QThread::create([this] { drive(); }));
            driver_->start();
        });
        // A failed setup is not repeated, because call_once counts it as done: every later request
        // fails in the same way.
        if (!multi_ || !driver_)
            return CURLE_FAILED_INIT;
        // The job lives on this stack frame while the driver holds a pointer to it, so run() must
        // not return before done is set.
        Job job{easy};
        {
            const std::lock_guard lock(mutex_);
            queued_.push_back(&job);
        }
        // The driver may be asleep in its poll. A wakeup sent just before the poll begins is not
        // lost: it makes that poll return at once.
        curl_multi_wakeup(multi_);
        std::unique_lock lock(mutex_);
        // One condition variable serves all waiting callers, so a notification may be for another
        // job; the predicate sorts that out, and spurious wakeups too.
        done_.wait(lock, [&] { return job.done; });
        return job.code;
    }

private:
    // One waiting request. done and code are written under the mutex, and once done is seen the
    // caller may destroy the job.
    struct Job {
        CURL* easy;
        bool done = false;
        CURLcode code = CURLE_OK;
    };

    // The driver's loop: take over queued jobs, let curl work, hand back what is finished, then
    // sleep until something happens. Adding, performing and removing all happen on this thread, as
    // a multi handle must not be used by two threads at once; curl_multi_wakeup is the exception
    // that callers may use.
    void drive()
    {
        std::vector<Job*> running;
        for (;;) {
            {
                const std::lock_guard lock(mutex_);
                // Leaving the loop also releases this lock, which has to happen before the mutex
                // is taken again below.
                if (stop_)
                    break;
                for (Job* job : queued_) {
                    if (curl_multi_add_handle(multi_, job->easy) == CURLM_OK) {
                        running.push_back(job);
                    } else {
                        // A handle that curl would not take never produces a finished message, so
                        // its job is ended here, or its caller would wait for good.
                        job->code = CURLE_FAILED_INIT;
                        job->done = true;
                    }
                }
                queued_.clear();
            }
            // Wakes the callers whose jobs could not be added.
            done_.notify_all();
            int active = 0;
            // Does not wait for the network, and runs the callbacks of the requests. The mutex is
            // free meanwhile, so other callers can queue jobs.
            curl_multi_perform(multi_, &active);
            int left = 0;
            while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
                if (message->msg != CURLMSG_DONE)
                    continue;
                // Both values are copied out first, because removing the handle makes the message
                // invalid.
                CURL* easy = message->easy_handle;
                const CURLcode code = message->data.result;
                // Removed before done is set: from then on the caller may reconfigure, reuse or
                // close the handle.
                curl_multi_remove_handle(multi_, easy);
                const std::lock_guard lock(mutex_);
                for (auto it = running.begin(); it != running.end(); ++it)
                    if ((*it)->easy == easy) {
                        (*it)->code = code;
                        (*it)->done = true;
                        // The iterator is invalid after this, hence the break. There is no second
                        // match to look for, as a connection waits for one request before it makes
                        // another.
                        running.erase(it);
                        break;
                    }
            }
            done_.notify_all();
            curl_multi_poll(multi_, nullptr, 0, 50, nullptr);
        }
        // Nothing waits any more once the source goes; what still runs is ended.
        const std::lock_guard lock(mutex_);
        // The handles leave the multi handle before their callers are released and before the
        // destructor frees it. The callers see the same code as after a cancel.
        for (Job* job : running) {
            curl_multi_remove_handle(multi_, job->easy);
            job->code = CURLE_ABORTED_BY_CALLBACK;
            job->done = true;
        }
        // These were never added to the multi handle, so there is nothing to remove.
        for (Job* job : queued_) {
            job->code = CURLE_ABORTED_BY_CALLBACK;
            job->done = true;
        }
        queued_.clear();
        done_.notify_all();
    }

    long maxConnections_;
    std::once_flag started_;
    CURLM* multi_ = nullptr;
    std::unique_ptr<QThread> driver_;
    std::mutex mutex_;
    std::condition_variable done_;
    // Pointers to jobs on the stacks of waiting callers, guarded by mutex_ like stop_.
    std::vector<Job*> queued_;
    bool stop_ = false;
};

namespace {

// A redirect is followed this often at most, and only to https://.
constexpr long kMaxRedirects = 3;

// HTTP/2 sends no reason phrase with its status, so the words come from this table. For any other
// status the result is empty and the message shows the bare number.
QString statusPhrase(long status)
{
    switch (status) {
    case 400:
        return QStringLiteral("Bad Request");
    case 401:
        return QStringLiteral("Unauthorized");
    case 403:
        return QStringLiteral("Forbidden");
    case 404:
        return QStringLiteral("Not Found");
    case 407:
        return QStringLiteral("Proxy Authentication Required");
    case 410:
        return QStringLiteral("Gone");
    case 416:
        return QStringLiteral("Range Not Satisfiable");
    case 429:
        return QStringLiteral("Too Many Requests");
    case 500:
        return QStringLiteral("Internal Server Error");
    case 502:
        return QStringLiteral("Bad Gateway");
    case 503:
        return QStringLiteral("Service Unavailable");
    case 504:
        return QStringLiteral("Gateway Timeout");
    default:
        return QString();
    }
}

// One easy handle with the state of its current request. After connect() or join() it serves one
// request at a time; what a request is for is told to the callbacks by small_ and sink_.
class HttpsConnection : public SourceConnection {
public:
    // The shared pointer keeps the pool alive while a connection exists, even if the source is
    // gone.
    HttpsConnection(QString base, QString shown, std::shared_ptr<HttpPool> pool)
        : base_(std::move(base)), shown_(std::move(shown)), pool_(std::move(pool))
    {
    }
    ~HttpsConnection() override { curl.close(); }

    // Public so that the source can set proxy, certificates and timeout before connect() or join()
    // opens the handle.
    CurlHandle curl;

    void setCancelFlag(const std::atomic_bool* cancel) override { curl.cancel = cancel; }

    // Asks for the folder's headers without its body. For example, 403 or 404 counts as connected,
    // 503 is busy, 500 is unreachable and 401 is a failure of kind other.
    void connect() override
    {
        open();
        step_ = QStringLiteral("connecting");
        // The folder itself: any answer of the server's (even 403 or 404 for
        // a folder without an index) says it is there; a full one or a fault says not now.
        curl_easy_setopt(curl.easy(), CURLOPT_NOBODY, 1L);
        const CURLcode code = request(base_);
        // Turned off again, or the fetches that follow on this handle would bring no body.
        curl_easy_setopt(curl.easy(), CURLOPT_NOBODY, 0L);
        if (code != CURLE_OK) {
            // Message and kind are worked out while the handle is still open.
            const QString message = messageFor(code);
            const ConnectFailure failure = curl.proxyRefused(code) ? ConnectFailure::login : connectFailureOfCode(code);
            curl.close();
            throw SourceError(curl.redact(message), failure);
        }
        if (httpBusyStatus(status_) || status_ >= 500 || status_ == 401 || status_ == 407) {
            const QString message = httpRefusalText(status_, base_, retryAfter_);
            curl.close();
            // A mirror is given no login: a 401 or 407 is its server's own
            // refusal, not the settings' user or password.
            throw SourceError(message, httpBusyStatus(status_) ? ConnectFailure::busy
                                       : status_ >= 500        ? ConnectFailure::unreachable
                                                               : ConnectFailure::other);
        }
        connected_ = true;
    }
    // Becomes ready without any request; whether the server answers shows with the first fetch.
    void join() override
    {
        open();
        connected_ = true;
    }
    void setMinimumRate(qint64 bytesPerSecond) override { curl.setMinimumRate(static_cast<long>(bytesPerSecond)); }
    // Means ready for requests, not that a socket is open: the pool's multi handle opens and
    // reuses those as needed.
    bool connected() const override { return connected_ && curl.isOpen(); }
    void disconnect() override
    {
        curl.close();
        connected_ = false;
    }

    // No listing is asked for over HTTPS; sizes come from the answers themselves or from sizeOf().
    std::optional<QHash<QString, qint64>> listSizes() override { return std::nullopt; }

    // Reads a whole file into memory: write() appends to the local body through small_ and refuses
    // it once it would pass the limit.
    QByteArray fetchSmall(const QString& name, qsizetype limit) override
    {
        require();
        const QString url = urlOf(name);
        step_ = QStringLiteral("fetching ") + url;
        QByteArray body;
        small_ = &body;
        smallLimit_ = limit;
        const CURLcode code = request(url);
        // Cleared before anything can throw, since it points at a local variable.
        small_ = nullptr;
        if (code == CURLE_WRITE_ERROR && !sinkError_.isEmpty())
            throw SourceError(sinkError_, ConnectFailure::none, FetchFailure::ours);
        // Nothing of a small file is staged, so `begun` is false: at the ordinary rate limit a
        // timeout counts as lost, not as broken.
        fail(code, url, false);
        return body;
    }

    // Fetches the file from the staged offset on. A first field of true in the result asks the
    // caller to start again from byte 0; otherwise the last field is the size the server stated,
    // or -1. Every other failure throws.
    Received receive(const QString& name, IncomingFile& incoming, qint64 expectedSize,
                     const Progress& progress) override
    {
        require();
        const QString url = urlOf(name);
        step_ = QStringLiteral("fetching ") + url;
        const qint64 offset = incoming.offset();
        sink_ = &incoming;
        expectedSize_ = expectedSize;
        progress_ = &progress;
        stated_ = -1;
        // Range from the staged bytes on; the digest tells later whether
        // what was staged belongs to this file.
        curl_easy_setopt(curl.easy(), CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(offset));
        const CURLcode code = request(url);
        // The handle is reused, so a leftover offset would cut the start off the next file.
        curl_easy_setopt(curl.easy(), CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(0));
        // Both pointers belong to the caller and must not outlive this call.
        sink_ = nullptr;
        progress_ = nullptr;
        // A server that sends the whole file instead of the rest: once more
        // from the first byte.
        if (offset > 0 && (code == CURLE_RANGE_ERROR || code == CURLE_BAD_DOWNLOAD_RESUME || status_ == 416))
            return {true, QStringLiteral("%1 cannot go on from byte %2").arg(url).arg(offset), -1};
        // write() stopped the transfer, and its own reason says more than curl's general write
        // error. An encoded answer is the server's doing, too many bytes mean a different file,
        // and the rest, such as a failed write to disk, is local.
        if (code == CURLE_WRITE_ERROR && !sinkError_.isEmpty()) {
            throw SourceError(sinkError_, ConnectFailure::none,
                              !encoding_.isEmpty()    ? FetchFailure::refused
                              : incoming.overflowed() ? FetchFailure::mismatch
                                                      : FetchFailure::ours);
        }
        fail(code, url, incoming.received() > offset);
        // stated_ is set when the first bytes arrive, so an empty file leaves it at -1, as does an
        // answer without a length.
        return {false, {}, stated_};
    }

    // Asks for the headers alone and reads the length from them. A failed request, a status from
    // 300 up and an unstated length all give -1 instead of an exception.
    qint64 sizeOf(const QString& name) override
    {
        curl_easy_setopt(curl.easy(), CURLOPT_NOBODY, 1L);
        const CURLcode code = request(urlOf(name));
        curl_easy_setopt(curl.easy(), CURLOPT_NOBODY, 0L);
        curl_off_t length = -1;
        if (code != CURLE_OK || status_ >= 300 ||
            curl_easy_getinfo(curl.easy(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK)
            return -1;
        return length;
    }

    // fail() leaves connected_ as it is, so a failed transfer does not cost the connection.
    bool lostByLocalFailure() const override { return false; }
    // HTTP has no separate reply after the body, as FTP does, that could go missing.
    bool finalReplyLost() const override { return false; }
    bool cancelled() const override { return aborted_; }
    QString lossMessage() const override { return lastMessage_; }

private:
    void open()
    {
        // The handle gets no multi handle of its own, because the pool adds it to the shared one
        // for each request.
        curl.open(/*ownMulti=*/false);
        CURL* h = curl.easy();
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
        // Keeps a redirect from leading to an unencrypted address; curl then fails with the
        // unsupported protocol code that messageFor() explains.
        curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
        curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
        // While a first connection to the host is being set up, further requests wait to see
        // whether they can share it instead of opening their own at once.
        curl_easy_setopt(h, CURLOPT_PIPEWAIT, 1L);
        curl_easy_setopt(h, CURLOPT_USERAGENT, "vykInst/" VYKINST_FILE_VERSION);
        // The files' own bytes, exactly: no encoding to be undone.
        curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, nullptr);
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &HttpsConnection::header);
        // The callbacks get this object's address, so it must not move while the handle is open.
        curl_easy_setopt(h, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &HttpsConnection::write);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, this);
    }

    void require() const
    {
        if (!connected())
            throw SourceError(QStringLiteral("Not connected to %1").arg(shown_), ConnectFailure::none,
                              FetchFailure::lost);
    }

    // (A content address is a path: its slashes stay.)
    QString urlOf(const QString& name) const
    {
        // Characters with a meaning in a URL are escaped, or a "#" would cut the name short: "a
        // b/c#1.txt" becomes "a%20b/c%231.txt".
        return base_ + QString::fromLatin1(QUrl::toPercentEncoding(name, QByteArrayLiteral("/")));
    }

    // Runs one request to its end on the pool. Results of the one before are cleared first, so
    // that an old status or reason is not taken for the new one's.
    CURLcode request(const QString& url)
    {
        status_ = 0;
        retryAfter_.clear();
        sinkError_.clear();
        aborted_ = false;
        // curl copies the string, so the temporary may go at the end of the line.
        curl_easy_setopt(curl.easy(), CURLOPT_URL, url.toUtf8().constData());
        // curl need not write here on every failure, and an old text would then be shown for the
        // new one.
        curl.errorBuffer[0] = '\0';
        // A cancel that is already set ends the request without queueing it.
        if (curl.cancel && curl.cancel->load()) {
            aborted_ = true;
            return CURLE_ABORTED_BY_CALLBACK;
        }
        const CURLcode code = pool_->run(curl.easy());
        // The pool also gives this code to requests that it ends while shutting down, so those
        // count as cancelled too.
        aborted_ = code == CURLE_ABORTED_BY_CALLBACK;
        // Stays 0 when no answer came at all.
        long status = 0;
        if (curl_easy_getinfo(curl.easy(), CURLINFO_RESPONSE_CODE, &status) == CURLE_OK)
            status_ = status;
        return code;
    }

    // Throws what went wrong with the request of `url`, if anything did;
    // `begun`: bytes of the file had arrived.
    void fail(CURLcode code, const QString& url, bool begun)
    {
        if (code == CURLE_OK && status_ >= 200 && status_ < 300)
            return;
        if (code == CURLE_OK || (code == CURLE_HTTP_RETURNED_ERROR && status_ >= 300)) {
            // A refusal is told by the server's status, with its Retry-After where it is busy,
            // rather than by curl's own text.
            lastMessage_ = httpRefusalText(status_, url, retryAfter_);
            throw SourceError(lastMessage_, ConnectFailure::none, FetchFailure::refused);
        }
        // Far below the rate that the run asks of a source that others
        // stand behind: the next one goes on from what came.
        if (code == CURLE_OPERATION_TIMEDOUT && curl.minimumRate > kStallBytesPerSecond && !aborted_) {
            // Needs a minimum rate above the ordinary stall limit; without one, a timeout is
            // handled further down.
            lastMessage_ = QStringLiteral("%1 sent less than %2 bytes a second for %3 s")
                               .arg(url)
                               .arg(curl.minimumRate)
                               .arg(curl.responseTimeoutSeconds());
            throw SourceError(lastMessage_, ConnectFailure::none, FetchFailure::slow);
        }
        lastMessage_ = curl.redact(messageFor(code));
        // A stream that the server reset (HTTP/2's RST_STREAM, before or
        // after its first byte) is a line that broke: tried again.
        const bool reset = code == CURLE_HTTP2_STREAM || code == CURLE_HTTP2;
        const bool stalled = code == CURLE_OPERATION_TIMEDOUT && begun;
        // The first match decides, so a cancel wins over everything else. A timeout after 4096 new
        // bytes is broken and also marked as stalled; the same timeout before the first byte is
        // lost; a failed certificate check before any byte is refused.
        const FetchFailure kind = aborted_         ? FetchFailure::cancelled
                                  : begun || reset ? FetchFailure::broken
                                  : code == CURLE_OPERATION_TIMEDOUT || code == CURLE_COULDNT_CONNECT ||
                                          code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_RECV_ERROR ||
                                          code == CURLE_SEND_ERROR || code == CURLE_GOT_NOTHING
                                      ? FetchFailure::lost
                                      : FetchFailure::refused;
        SourceError error(lastMessage_, ConnectFailure::none, kind);
        if (stalled)
            error.markStalled();
        throw error;
    }

    // Goes from the special to the general. The proxy comes first, so that its failures are not
    // blamed on the server; curl's generic text is the last resort.
    QString messageFor(CURLcode code) const
    {
        if (code == CURLE_ABORTED_BY_CALLBACK)
            return QStringLiteral("Transfer cancelled");
        if (const std::optional<QString> message = curl.proxyUnreachableMessage(code, step_))
            return *message;
        if (curl.proxyRefused(code))
            return QStringLiteral("The proxy %1 refused the connection to %2: %3")
                .arg(curl.proxyShown(), shown_, curl.detail(code));
        if (code == CURLE_UNSUPPORTED_PROTOCOL || code == CURLE_TOO_MANY_REDIRECTS)
            return QStringLiteral("%1 sent the transfer elsewhere, where it is not followed (only to https://, at "
                                  "most %2 times): %3")
                .arg(shown_)
                .arg(kMaxRedirects)
                .arg(curl.detail(code));
        if (const std::optional<QString> message = curl.tlsMessage(code, shown_))
            return *message;
        if (code == CURLE_OPERATION_TIMEDOUT)
            return QStringLiteral("No answer from %1 within %2 s while %3")
                .arg(shown_)
                .arg(curl.responseTimeoutSeconds())
                .arg(step_);
        if (const std::optional<QString> message = curl.lostMessage(code, shown_, step_))
            return *message;
        // The line dropped before the file's last byte, or its stream was reset.
        if (code == CURLE_PARTIAL_FILE || code == CURLE_HTTP2_STREAM || code == CURLE_HTTP2)
            return QStringLiteral("Connection to %1 lost while %2: %3").arg(shown_, step_, curl.detail(code));
        return curl.genericMessage(code, shown_, step_);
    }

    // curl calls this for each header line, including those of redirects.
    static size_t header(char* data, size_t size, size_t count, void* self)
    {
        auto* connection = static_cast<HttpsConnection*>(self);
        // The data has no terminating zero, so its length is passed along; trimming takes off the
        // line end.
        const QByteArray line = QByteArray(data, static_cast<qsizetype>(size * count)).trimmed();
        if (line.startsWith("HTTP/")) {
            // A status line begins a new answer. What an earlier one said, such as the
            // Content-Encoding of a redirect, must not be applied to the file that follows.
            connection->retryAfter_.clear();
            connection->encoding_.clear();
            connection->stated_ = -1;
        } else if (line.toLower().startsWith("retry-after:")) {
            // 12 is the length of "retry-after:", as 17 is that of "content-encoding:" below. The
            // cut to 64 characters keeps a long value from filling the messages.
            connection->retryAfter_ = QString::fromLatin1(line.mid(12).trimmed()).left(64);
        } else if (line.toLower().startsWith("content-encoding:")) {
            const QString encoding = QString::fromLatin1(line.mid(17).trimmed()).left(64);
            if (encoding.compare(QLatin1String("identity"), Qt::CaseInsensitive) != 0)
                connection->encoding_ = encoding;
        }
        return size * count;
    }

    // Takes body bytes on the driver's thread. Returning the full count accepts them, even where
    // they are dropped; returning 0 makes curl end the request with CURLE_WRITE_ERROR.
    static size_t write(char* data, size_t size, size_t count, void* self)
    {
        auto* connection = static_cast<HttpsConnection*>(self);
        const size_t bytes = size * count;
        long status = 0;
        // Asked of curl directly, because status_ is filled in after the request has ended.
        curl_easy_getinfo(connection->curl.easy(), CURLINFO_RESPONSE_CODE, &status);
        // A refusal's page is not the file.
        if (status < 200 || status >= 300)
            return bytes;
        // None was asked for: bytes in an encoding are not the file's own,
        // and would be judged as a changed file (or a forged signature).
        if (!connection->encoding_.isEmpty()) {
            connection->sinkError_ = QStringLiteral("%1 sent the file encoded (Content-Encoding: %2), not as its own "
                                                    "bytes; its server must serve files as they are")
                                         .arg(connection->shown_, connection->encoding_);
            return 0;
        }
        if (connection->small_) {
            // Checked before appending: with a limit of 1000 and 900 bytes held, a block of 200 is
            // refused whole.
            if (connection->small_->size() + static_cast<qsizetype>(bytes) > connection->smallLimit_) {
                connection->sinkError_ = QStringLiteral("The file at %1 is larger than %2 bytes")
                                             .arg(connection->shown_)
                                             .arg(connection->smallLimit_);
                return 0;
            }
            connection->small_->append(data, static_cast<qsizetype>(bytes));
            return bytes;
        }
        IncomingFile* sink = connection->sink_;
        if (!sink)
            return bytes;
        if (connection->stated_ < 0) {
            // The size the server states: what is left of it after a Range.
            curl_off_t length = -1;
            // With 2000 bytes staged of a file of 5000, the answer states 3000, and stated_
            // becomes 5000.
            if (curl_easy_getinfo(connection->curl.easy(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
                length >= 0)
                connection->stated_ = sink->offset() + static_cast<qint64>(length);
        }
        // The size the caller expects goes before the one the server states; with neither known
        // the limit is -1.
        const qint64 limit = connection->expectedSize_ >= 0 ? connection->expectedSize_ : connection->stated_;
        if (!sink->add(data, bytes, limit)) {
            connection->sinkError_ = sink->error();
            return 0;
        }
        // Runs on the driver's thread, so a slow callback holds up every request of the pool. The
        // total is -1 while the size is unknown.
        if (connection->progress_ && *connection->progress_)
            (*connection->progress_)(sink->received(), connection->stated_);
        return bytes;
    }

    QString base_;   // https://host:port/path/
    QString shown_;  // the same, for messages
    std::shared_ptr<HttpPool> pool_;
    QString step_;
    bool connected_ = false;
    bool aborted_ = false;
    long status_ = 0;
    QString encoding_;  // the Content-Encoding of the answer, where not the bytes' own
    QString retryAfter_;
    QString lastMessage_;
    QString sinkError_;
    // small_ and sink_ choose where write() puts the body: memory first, then the staged file, and
    // nowhere when both are null.
    QByteArray* small_ = nullptr;
    qsizetype smallLimit_ = 0;
    IncomingFile* sink_ = nullptr;
    qint64 expectedSize_ = -1;
    qint64 stated_ = -1;
    const Progress* progress_ = nullptr;
};

}  // namespace

bool httpBusyStatus(long status)
{
    return status == 429 || status == 503;
}

// Reads both forms of Retry-After, seconds or a date, and gives -1 for anything else. "120" gives
// 120, while "-5" and an empty text give -1.
qint64 retryAfterSeconds(const QString& text, const QDateTime& now)
{
    bool number = false;
    const qint64 seconds = text.trimmed().toLongLong(&number);
    if (number)
        return seconds >= 0 ? seconds : -1;
    // "Wed, 21 Oct 2026 07:28:00 GMT"
    QDateTime when = QLocale::c().toDateTime(text.trimmed(), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
    if (!when.isValid())
        return -1;
    // The zone was matched as plain text, so the time was read as local. This keeps the clock
    // reading and declares it UTC.
    when.setTimeZone(QTimeZone::utc());
    // With now at 07:27:30 and a date of 07:28:00 the result is 30; a date in the past gives 0,
    // not a negative wait.
    return std::max<qint64>(0, now.secsTo(when));
}

QString httpRefusalText(long status, const QString& url, const QString& retryAfter)
{
    const QString phrase = statusPhrase(status);
    const QString code = phrase.isEmpty() ? QString::number(status) : QStringLiteral("%1 %2").arg(status).arg(phrase);
    // Comes before the test for 500 and above, which would otherwise claim 503 as a fault of the
    // server.
    if (httpBusyStatus(status)) {
        const qint64 seconds = retryAfterSeconds(retryAfter, QDateTime::currentDateTimeUtc());
        return seconds >= 0 ? QStringLiteral("%1: %2 is busy and asks to come back in %3 s").arg(code, url).arg(seconds)
                            : QStringLiteral("%1: %2 is busy for now").arg(code, url);
    }
    if (status == 404 || status == 410)
        return QStringLiteral("%1: %2 is not on this server").arg(code, url);
    if (status == 401 || status == 403)
        return QStringLiteral("%1: %2 may not be fetched from this server").arg(code, url);
    if (status >= 500)
        return QStringLiteral("%1: the server of %2 has a fault of its own; try again later").arg(code, url);
    return QStringLiteral("%1: the server refused %2").arg(code, url);
}

// The number of connections is held to at least 1, because curl takes a limit of 0 as no limit.
HttpsSource::HttpsSource(QString host, QString path, const ServerSettings& settings,
                         std::chrono::milliseconds responseTimeout)
    : host_(std::move(host)), path_(std::move(path)), proxy_(settings.proxy), caFile_(settings.caFile),
      responseTimeout_(responseTimeout),
      pool_(std::make_shared<HttpPool>(std::clamp(settings.connections, 1, ServerSettings::kMaxConnections)))
{
}

HttpsSource::~HttpsSource() = default;

// The path is left unescaped for reading; open() escapes it for the requests.
QString HttpsSource::describe() const
{
    return QStringLiteral("https://") + host_ + path_;
}

// Makes no contact with the server. The settings are put in place here because connect() and
// join() open the handle later.
std::unique_ptr<SourceConnection> HttpsSource::open() const
{
    const QString base = QStringLiteral("https://") + host_ + QString::fromLatin1(QUrl::toPercentEncoding(path_, "/"));
    auto connection = std::make_unique<HttpsConnection>(base, describe(), pool_);
    connection->curl.proxy = proxy_;
    connection->curl.caFile = caFile_;
    connection->curl.responseTimeoutMs = static_cast<long>(responseTimeout_.count());
    return connection;
}

}  // namespace vyk
