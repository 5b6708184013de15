/*
 * Runs a private nginx for a test and reads its access log back as evidence of what clients did.
 * start() picks a port, writes a configuration into a temporary folder, launches the server and
 * returns once the port takes connections. The log readers parse the file afresh on each call, so
 * they see what is logged so far and give an empty result while there is no log. They depend on
 * the field order of the log_format that start() writes; change both together.
 */
#include "nginx.h"
#include "listening.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>

#include <pwd.h>
#include <unistd.h>

namespace vyk::test {

bool Nginx::available()
{
    return QFileInfo(QStringLiteral("/usr/sbin/nginx")).isExecutable();
}

Nginx::Nginx(const QString& root, const QString& certificate, const QString& key)
    : root_(root), certificate_(certificate), key_(key)
{
}

Nginx::~Nginx()
{
    // The server ends here, before the members go: destroying work_ removes the folder that holds
    // its pid file and logs.
    if (process_.state() != QProcess::NotRunning) {
        process_.terminate();  // the master ends its workers
        if (!process_.waitForFinished(5000)) {
            process_.kill();
            process_.waitForFinished(3000);
        }
    }
}

bool Nginx::start()
{
    {
        // The block closes the probe before nginx starts; while it still listened, nginx could not
        // bind the port.
        QTcpServer probe;  // a free port; nginx binds it right after
        if (!probe.listen(QHostAddress::LocalHost)) {
            error_ = probe.errorString();
            return false;
        }
        port_ = probe.serverPort();
    }
    // Its workers run as this user (nginx's own default, nobody, could not
    // read a test's folders); every file it writes stays in the work folder.
    const passwd* user = ::getpwuid(::geteuid());
    const QString config = work_.filePath(QStringLiteral("nginx.conf"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QString work = work_.path();
    // "daemon off" keeps nginx the very process that process_ watches and terminates. The
    // arguments fill the lowest placeholders left: first %1 (the user line, empty unless root) and
    // %2, then the port as %3, then %4 to %7 together.
    file.write(
        QStringLiteral("%1daemon off;\npid %2/nginx.pid;\nerror_log %2/error.log;\nevents {}\n"
                       "http {\n"
                       "  log_format connections '$remote_addr $connection [$time_local] \"$request\" $status "
                       "auth=$http_authorization';\n"
                       "  access_log %2/access.log connections;\n"
                       "  client_body_temp_path %2/body;\n  proxy_temp_path %2/proxy;\n"
                       "  fastcgi_temp_path %2/fastcgi;\n  uwsgi_temp_path %2/uwsgi;\n  scgi_temp_path %2/scgi;\n"
                       "  default_type application/octet-stream;\n"
                       "  server {\n"
                       "    listen 127.0.0.1:%3 ssl http2;\n"
                       "    ssl_certificate %4;\n    ssl_certificate_key %5;\n"
                       "    root %6;\n"
                       "%7"
                       "  }\n"
                       "}\n")
            .arg(::geteuid() == 0 && user ? QStringLiteral("user %1;\n").arg(QString::fromLocal8Bit(user->pw_name))
                                          : QString(),
                 work)
            .arg(port_)
            .arg(certificate_, key_, root_, directives_)
            .toUtf8());
    file.close();
    // With both channels merged, readAll() below also returns what nginx printed to stderr, such
    // as a rejected configuration.
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.start(QStringLiteral("/usr/sbin/nginx"), {QStringLiteral("-p"), work, QStringLiteral("-c"), config});
    if (!process_.waitForStarted(5000)) {
        error_ = process_.errorString();
        return false;
    }
    if (listens(process_, port_))
        return true;
    QFile log(work_.filePath(QStringLiteral("error.log")));
    log.open(QIODevice::ReadOnly);
    error_ = QString::fromLocal8Bit(process_.readAll() + log.readAll());
    return false;
}

QSet<QString> Nginx::connections() const
{
    QFile log(work_.filePath(QStringLiteral("access.log")));
    if (!log.open(QIODevice::ReadOnly))
        return {};
    QSet<QString> connections;
    for (const QString& line : QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        connections.insert(line.section(QLatin1Char(' '), 1, 1));
    return connections;
}

QStringList Nginx::authorized() const
{
    QFile log(work_.filePath(QStringLiteral("access.log")));
    if (!log.open(QIODevice::ReadOnly))
        return {};
    QStringList sent;
    for (const QString& line : QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        if (!line.endsWith(QLatin1String(" auth=-")))
            sent << line;
    return sent;
}

QStringList Nginx::requests() const
{
    QFile log(work_.filePath(QStringLiteral("access.log")));
    if (!log.open(QIODevice::ReadOnly))
        return {};
    QStringList requests;
    // 127.0.0.1 <connection> [time] "GET /vyk.exe HTTP/2.0" 200
    for (const QString& line : QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'))) {
        const qsizetype open = line.indexOf(QLatin1Char('"'));
        const qsizetype close = line.indexOf(QLatin1Char('"'), open + 1);
        // This also drops the empty piece after the last newline.
        if (open < 0 || close < 0)
            continue;
        // close + 2 steps over the quote and the space, so the status is the next field and the
        // auth= part falls away.
        requests << line.mid(open + 1, close - open - 1) + QLatin1Char(' ') +
                        line.mid(close + 2).section(QLatin1Char(' '), 0, 0);
    }
    return requests;
}

}  // namespace vyk::test
