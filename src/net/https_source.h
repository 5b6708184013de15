#pragma once
// A folder on an HTTPS server (a mirror, a content delivery network) as a
// source of the files: HTTP/2 where the server has it (HTTP/1.1 else), TLS
// 1.2 at least with the certificate checked as for FTPS, redirects followed
// only to https:// and only a few times, the settings' proxy as a tunnel
// (CONNECT to the server's port), and Range to go on from staged bytes, the
// file's digest guarding what was staged. Its refusals (404, 403, a fault of
// the server, a full one with Retry-After) each say what they mean.
#include "net/server_settings.h"
#include "net/source.h"

#include <chrono>
#include <memory>

namespace vyk {

// The words for an HTTP status that refuses a file or the server: "404 Not
// Found: https://cdn.example/vyk/vyk.exe is not on this server". A status
// that says the server is full (429, 503) names when to come back
// (`retryAfter`, the header's text, where it came).
QString httpRefusalText(long status, const QString& url, const QString& retryAfter);
// Whether a status says the server is full for now (429, 503).
bool httpBusyStatus(long status);
// The seconds in a Retry-After header (a number or an HTTP date, as of
// `now`); -1 where it says neither.
qint64 retryAfterSeconds(const QString& text, const QDateTime& now);

class HttpPool;

class HttpsSource : public Source {
public:
    // `host` "name" or "name:port", `path` from the root with "/" at both
    // ends. Its connections' requests share one multi handle: with HTTP/2
    // they are streams of one connection to the server, with HTTP/1.1 they
    // take at most `connections` of the settings.
    HttpsSource(QString host, QString path, const ServerSettings& settings, std::chrono::milliseconds responseTimeout);
    ~HttpsSource() override;
    QString describe() const override;
    std::unique_ptr<SourceConnection> open() const override;
    // Every file at once: a stream costs the server no connection.
    int parallel(int) const override { return kMaxStreams; }
    // Its streams share one connection: one probe answers for all.
    bool probesOnce() const override { return true; }
    static constexpr int kMaxStreams = 32;

private:
    QString host_;
    QString path_;
    QString proxy_;
    QString caFile_;
    std::chrono::milliseconds responseTimeout_;
    std::shared_ptr<HttpPool> pool_;
};

}  // namespace vyk
