#include "ftp_server.h"

#include <QDir>
#include <QFile>
#include <QThread>

#ifdef _WIN32
#include <windows.h>
#endif

namespace vyk::test {
namespace {

// The server is a Linux program even when the tests run under Wine: it takes
// the host's own paths, which Wine's kernel32 tells.
QString serverPath(const QString& path)
{
#ifdef _WIN32
    using ToUnix = char*(__cdecl*)(const wchar_t*);
    static const auto toUnix = reinterpret_cast<ToUnix>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32"), "wine_get_unix_file_name")));
    if (toUnix) {
        const std::wstring wide = QDir::toNativeSeparators(path).toStdWString();
        if (char* unix = toUnix(wide.c_str())) {
            const QString result = QString::fromUtf8(unix);
            HeapFree(GetProcessHeap(), 0, unix);
            return result;
        }
    }
#endif
    return path;
}

}  // namespace

FtpServer::FtpServer(const QStringList& faults, const QString& password) : faults_(faults), password_(password)
{
}

FtpServer::~FtpServer()
{
#ifdef _WIN32
    // Under Wine the server is told to stop through a file.
    QFile(work_.filePath(QStringLiteral("stop"))).open(QIODevice::WriteOnly);
#endif
    if (process_.state() != QProcess::NotRunning) {
        // The server ends when its input closes (also where signals cannot reach it).
        process_.closeWriteChannel();
        if (!process_.waitForFinished(3000)) {
            process_.terminate();
            if (!process_.waitForFinished(3000))
                process_.kill();
            process_.waitForFinished(3000);
        }
    }
}

bool FtpServer::start()
{
    QStringList args = {QStringLiteral(VYKINST_FTPD), QStringLiteral("--root"),
                        serverPath(root_.path()),     QStringLiteral("--password=") + password_,
                        QStringLiteral("--log"),      serverPath(work_.filePath(QStringLiteral("commands.log")))};
    args += faults_;
#ifdef _WIN32
    // Wine starts the host's own programs too (its root is drive Z:), but
    // hands them no pipes: the port comes through a file, and so does the stop.
    const QString portFile = work_.filePath(QStringLiteral("port"));
    args << QStringLiteral("--port-file") << serverPath(portFile) << QStringLiteral("--stop-file")
         << serverPath(work_.filePath(QStringLiteral("stop")));
    // Nothing of ours is handed on: a server outliving a crashed test holds no pipe.
    process_.setStandardInputFile(QProcess::nullDevice());
    process_.setStandardOutputFile(QProcess::nullDevice());
    process_.setStandardErrorFile(QProcess::nullDevice());
    process_.start(QStringLiteral("Z:/usr/bin/python3"), args);
    if (!process_.waitForStarted(5000)) {
        error_ = process_.errorString();
        return false;
    }
    for (int i = 0; i < 200; ++i) {
        QFile file(portFile);
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray line = file.readAll().trimmed();
            if (line.startsWith("PORT ")) {
                port_ = line.mid(5).toInt();
                return port_ > 0;
            }
        }
        QThread::msleep(50);
    }
    error_ = QStringLiteral("the server wrote no port within 10 s");
    return false;
#else
    args << QStringLiteral("--exit-with-stdin");
    process_.setProcessChannelMode(QProcess::SeparateChannels);
    process_.start(QStringLiteral("/usr/bin/python3"), args);
    if (!process_.waitForStarted(5000)) {
        error_ = process_.errorString();
        return false;
    }
    while (process_.waitForReadyRead(10000) || process_.canReadLine()) {
        while (process_.canReadLine()) {
            const QByteArray line = process_.readLine().trimmed();
            if (line.startsWith("PORT ")) {
                port_ = line.mid(5).toInt();
                return port_ > 0;
            }
        }
    }
    error_ = QString::fromLocal8Bit(process_.readAllStandardError());
    return false;
#endif
}

void FtpServer::addFile(const QString& name, const QByteArray& content) const
{
    QFile file(QDir(root_.path()).filePath(name));
    if (file.open(QIODevice::WriteOnly))
        file.write(content);
}

QStringList FtpServer::commands() const
{
    QFile log(work_.filePath(QStringLiteral("commands.log")));
    if (!log.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return lines;
}

}  // namespace vyk::test
