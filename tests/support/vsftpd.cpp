/*
 * Runs a private vsftpd for a test and reads back the FTP commands that it logged. useTls() and
 * the header's setters only store settings, which start() turns into a configuration file, so they
 * have to come first. start() then launches the server and returns once the port takes
 * connections.
 */
#include "vsftpd.h"
#include "listening.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTcpServer>

#include <unistd.h>

namespace vyk::test {

bool Vsftpd::available()
{
    return ::geteuid() == 0 && QFileInfo(QStringLiteral("/usr/sbin/vsftpd")).isExecutable();
}

Vsftpd::Vsftpd(const QString& root) : root_(root)
{
}

Vsftpd::~Vsftpd()
{
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished(3000);
    }
}

void Vsftpd::useTls(const QString& certificate, const QString& key)
{
    tls_ = QStringLiteral("ssl_enable=YES\nrsa_cert_file=%1\nrsa_private_key_file=%2\nallow_anon_ssl=YES\n"
                          "force_anon_logins_ssl=YES\nforce_anon_data_ssl=YES\n")
               .arg(certificate, key);
}

bool Vsftpd::start()
{
    {
        // port_ is 0 unless setPort() was called, and 0 lets the system choose. A requested port
        // that is already taken fails here, before vsftpd is started.
        QTcpServer probe;  // a free port (or the one asked for); vsftpd binds it right after
        if (!probe.listen(QHostAddress::LocalHost, static_cast<quint16>(port_))) {
            error_ = probe.errorString();
            return false;
        }
        port_ = probe.serverPort();
    }
    // The anonymous user reads the files after vsftpd dropped its rights.
    QFile::setPermissions(root_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                     QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    // The folder named as secure_chroot_dir below has to exist; mkpath also succeeds when it
    // already does.
    QDir().mkpath(QStringLiteral("/var/run/vsftpd/empty"));
    const QString config = work_.filePath(QStringLiteral("vsftpd.conf"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // background=NO keeps vsftpd the process that process_ watches and kills. commands() needs
    // log_ftp_protocol=YES, which takes effect only with xferlog_std_format=NO. The TLS and extra
    // lines are appended after the placeholders are filled, so a "%" in them stays as it is.
    file.write(QStringLiteral("listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nlisten_port=%1\nbackground=NO\n"
                              "anonymous_enable=YES\nlocal_enable=NO\nwrite_enable=NO\nanon_root=%2\n"
                              "no_anon_password=NO\nsecure_chroot_dir=/var/run/vsftpd/empty\nseccomp_sandbox=NO\n"
                              "log_ftp_protocol=YES\nvsftpd_log_file=%3\nxferlog_enable=YES\nxferlog_std_format=NO\n")
                   .arg(port_)
                   .arg(root_, work_.filePath(QStringLiteral("vsftpd.log")))
                   .toUtf8() +
               tls_.toUtf8() + options_.toUtf8());
    file.close();
    process_.start(QStringLiteral("/usr/sbin/vsftpd"), {config});
    if (!process_.waitForStarted(5000)) {
        error_ = process_.errorString();
        return false;
    }
    // Ends early when vsftpd exits, for example over a bad option; its output then becomes the
    // error.
    if (listens(process_, port_))
        return true;
    error_ = QString::fromLocal8Bit(process_.readAllStandardError() + process_.readAllStandardOutput());
    return false;
}

QStringList Vsftpd::commands() const
{
    QFile log(work_.filePath(QStringLiteral("vsftpd.log")));
    if (!log.open(QIODevice::ReadOnly))
        return {};
    static const QRegularExpression command(QStringLiteral("FTP command: Client \"[^\"]*\", \"(.*)\"$"));
    QStringList commands;
    for (const QString& line : QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'))) {
        const auto match = command.match(line);
        if (match.hasMatch())
            commands << match.captured(1);
    }
    return commands;
}

}  // namespace vyk::test
