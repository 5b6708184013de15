#pragma once
// nginx from Debian on 127.0.0.1 serving a folder over HTTPS with HTTP/2,
// with a test certificate, otherwise in its defaults. Needs /usr/sbin/nginx.
#include <QProcess>
#include <QSet>
#include <QStringList>
#include <QTemporaryDir>

namespace vyk::test {

class Nginx {
public:
    static bool available();
    // `root`: the folder served at `/`; `certificate` and `key` (PEM).
    Nginx(const QString& root, const QString& certificate, const QString& key);
    ~Nginx();
    // Before start: one more directive of the server block ("limit_rate 1m;").
    void addDirective(const QString& line) { directives_ += line + QLatin1Char('\n'); }
    bool start();
    // "127.0.0.1:<port>"
    QString host() const { return QStringLiteral("127.0.0.1:%1").arg(port_); }
    QString error() const { return error_; }
    // The requests as nginx logged them: "GET /vyk.exe HTTP/2.0 200", a line each.
    QStringList requests() const;
    // The log's lines of the requests that carried an Authorization header.
    QStringList authorized() const;
    // The connections that they came over, by nginx's number.
    QSet<QString> connections() const;

private:
    QString root_;
    QString certificate_;
    QString key_;
    QTemporaryDir work_;
    QProcess process_;
    int port_ = 0;
    QString directives_;
    QString error_;
};

}  // namespace vyk::test
