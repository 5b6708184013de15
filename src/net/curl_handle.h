#pragma once
// What is libcurl's and the same for every protocol: the easy and multi
// handles and their life, the way out (the settings' proxy and none from
// the environment), TLS 1.2 at least with the certificate and the host name
// checked, the time-outs and keep-alive, running a request with cancel, and
// curl's own words for a failure, with the password never in them.
#include "core/outcomes.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace vyk {

// A connection that moves less than this for the reply time-out has
// stalled: nothing, or a line now and then, arrives.
constexpr long kStallBytesPerSecond = 100;

// Errors of the network itself (a reset, a time-out, no route), worth
// naming; anything else after a loss (a stale EINPROGRESS, say) says
// nothing about it.
bool isNetworkError(long osError);

// What kind of failure to connect curl's `code` is, where nothing else
// (a server's reply, a setting) says more: the name, the connection or the
// time-out mean "try again later"; a certificate or TLS that cannot be
// agreed on, the settings; a refused login, the user or the password.
ConnectFailure connectFailureOfCode(CURLcode code);

// The names that a certificate is made out to, from the fields curl
// gathered ("X509v3 Subject Alternative Name: DNS:a, IP Address:1.2.3.4",
// "Subject: CN = a"): its alternative names, else its common name.
QStringList certificateNamesOf(const QStringList& fields);

// Whether OpenSSL's words for a failed handshake say that the server offers
// no TLS from version 1.2 on.
bool saysTlsTooOld(const QString& detail);

class CurlHandle {
public:
    CurlHandle();
    ~CurlHandle();
    CurlHandle(const CurlHandle&) = delete;
    CurlHandle& operator=(const CurlHandle&) = delete;

    // What every request of the connection uses.
    QString user;
    QString password;     // never part of a message
    QString proxy;        // empty: direct
    QString caFile;       // empty: the system's authorities
    QStringList resolve;  // "name:port:address,..." in place of the name's own
    long responseTimeoutMs = 60000;
    // The least a transfer must bring, averaged over the reply time-out:
    // below it the transfer ends (curl's "too slow").
    long minimumRate = kStallBytesPerSecond;
    // Sets `minimumRate` for the transfers from now on.
    void setMinimumRate(long bytesPerSecond);
    const std::atomic_bool* cancel = nullptr;

    // Makes the handles with every option that is not the protocol's;
    // throws SourceError when curl cannot be set up. `ownMulti`: a multi
    // handle of its own for perform(); without, the easy handle runs on one
    // that others share.
    void open(bool ownMulti = true);
    // Drops the handles (the multi handle first: its cleanup closes what it
    // keeps open, with the protocol's farewell).
    void close();
    bool isOpen() const { return easy_ != nullptr; }
    CURL* easy() const { return easy_.get(); }
    CURLM* multi() const { return multi_.get(); }

    // Runs the prepared request on the multi handle (curl_easy_perform can
    // stall a second before an FTP data connection) until it ends, the
    // cancel flag is set, or `endNow` says it has taken long enough after
    // its last byte (then `endedByUs`). `attached` runs while the handle is
    // still on the multi handle, with the result.
    struct Performed {
        CURLcode code = CURLE_OK;
        bool cancelled = false;
        bool endedByUs = false;
    };
    Performed perform(const std::function<bool()>& endNow, const std::function<void(const Performed&)>& attached = {});

    // curl counts the reply time-out in whole seconds.
    long responseTimeoutSeconds() const { return std::max(1L, (responseTimeoutMs + 999) / 1000); }

    // curl's own words for a failure: its error buffer, else its text for the code.
    QString detail(CURLcode code) const;
    // The system's error number of the last request (0: none).
    long osError() const;
    // The proxy refused a tunnel (an HTTP status, a SOCKS refusal).
    bool proxyRefused(CURLcode code) const;
    // The handshake failed on the TLS version.
    bool tlsTooOld(CURLcode code) const { return code == CURLE_SSL_CONNECT_ERROR && saysTlsTooOld(detail(code)); }
    // The proxy as a message names it: without its user and password.
    QString proxyShown() const;
    // The names that the server's certificate is made out to.
    QStringList certificateNames() const;

    // The message for the failures that are the same for every protocol,
    // of `where` ("host:port") while `step`: the proxy not reached, a TLS
    // too old, a certificate that cannot be trusted, a connection lost
    // before the server said anything, and curl's words with the system's.
    // Nothing where `code` is none of those the protocol has no words of
    // its own for (ask in its order: its own first).
    std::optional<QString> proxyUnreachableMessage(CURLcode code, const QString& step) const;
    std::optional<QString> tlsMessage(CURLcode code, const QString& where) const;
    std::optional<QString> lostMessage(CURLcode code, const QString& where, const QString& step) const;
    QString genericMessage(CURLcode code, const QString& where, const QString& step) const;

    // The password and the proxy's, blanked out of a text.
    QString redact(QString text) const;
    // A reply may echo the password in any encoding it can carry: its
    // UTF-8 bytes, its Latin-1 bytes, or percent-encoded.
    QByteArray redactBytes(QByteArray bytes) const;

    char errorBuffer[CURL_ERROR_SIZE] = {};

private:
    struct EasyDeleter {
        void operator()(CURL* h) const { curl_easy_cleanup(h); }
    };
    struct MultiDeleter {
        void operator()(CURLM* h) const { curl_multi_cleanup(h); }
    };
    struct SlistDeleter {
        void operator()(curl_slist* l) const { curl_slist_free_all(l); }
    };
    static int xferInfo(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

    std::unique_ptr<curl_slist, SlistDeleter> resolveList_;  // outlives the handles
    // The multi handle is declared last so it is destroyed first.
    std::unique_ptr<CURL, EasyDeleter> easy_;
    std::unique_ptr<CURLM, MultiDeleter> multi_;
    const std::function<bool()>* endNow_ = nullptr;
    bool endedByUs_ = false;
};

}  // namespace vyk
