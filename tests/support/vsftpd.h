#pragma once
// vsftpd on 127.0.0.1 serving a folder to the anonymous user, for interop
// tests and benchmarks. Needs root and /usr/sbin/vsftpd.
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

namespace vyk::test {

class Vsftpd {
public:
    static bool available();  // installed, and we may start it
    explicit Vsftpd(const QString& root);
    ~Vsftpd();
    // Before start: TLS with this certificate and key (PEM), required for the
    // login and every transfer.
    void useTls(const QString& certificate, const QString& key);
    // Before start: one more line of vsftpd's configuration ("max_per_ip=1").
    void addOption(const QString& line) { options_ += line + QLatin1Char('\n'); }
    // Before start: this port instead of a free one.
    void setPort(int port) { port_ = port; }
    bool start();
    QString host() const { return QStringLiteral("127.0.0.1:%1").arg(port_); }
    static QString user() { return QStringLiteral("anonymous"); }
    static QString password() { return QStringLiteral("guest@example.invalid"); }
    QString error() const { return error_; }
    QStringList commands() const;  // as the server logged them

private:
    QString root_;
    QTemporaryDir work_;
    QProcess process_;
    int port_ = 0;
    QString tls_;  // the configuration lines for TLS
    QString options_;
    QString error_;
};

}  // namespace vyk::test
