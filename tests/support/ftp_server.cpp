#include "ftp_server.h"

#include <QDir>
#include <QFile>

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
    static const auto toUnix =
        reinterpret_cast<ToUnix>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32"), "wine_get_unix_file_name")));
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

} // namespace

FtpServer::FtpServer(const QStringList& faults, const QString& password) : faults_(faults), password_(password) {}

FtpServer::~FtpServer()
{
    if (process_.state() != QProcess::NotRunning) {
        // The server ends when its input closes (also where signals cannot reach it, under Wine).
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
    QStringList args = {QStringLiteral(VYKINST_FTPD), QStringLiteral("--root"), serverPath(root_.path()),
                        QStringLiteral("--password=") + password_, QStringLiteral("--log"),
                        serverPath(work_.filePath(QStringLiteral("commands.log"))), QStringLiteral("--exit-with-stdin")};
    args += faults_;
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

} // namespace vyk::test
