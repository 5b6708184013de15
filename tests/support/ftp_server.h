#pragma once
// Starts tests/fixtures/ftpd.py on 127.0.0.1 with a free port, serving a
// temporary folder; stops it when it goes out of scope.
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

namespace vyk::test {

class FtpServer {
public:
    // `faults` are ftpd.py's fault options, e.g. {"--refuse-login"}.
    explicit FtpServer(const QStringList& faults = {}, const QString& password = QStringLiteral("s3cret-Pa55word"));
    ~FtpServer();

    bool start();  // false (with the server's output in error()) when it did not come up
    QString host() const { return QStringLiteral("127.0.0.1:%1").arg(port_); }
    int port() const { return port_; }
    const QString& password() const { return password_; }
    QString root() const { return root_.path(); }
    QString error() const { return error_; }

    // Puts a file into the served folder.
    void addFile(const QString& name, const QByteArray& content) const;
    // The commands the server received so far, one per entry.
    QStringList commands() const;

private:
    QStringList faults_;
    QString password_;
    QTemporaryDir root_;
    QTemporaryDir work_;
    QProcess process_;
    int port_ = 0;
    QString error_;
};

}  // namespace vyk::test
