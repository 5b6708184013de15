// The settings reader on any file content: it either refuses with a message
// or gives settings that are safe to use.
#include "net/server_settings.h"

#include <QFile>
#include <QTemporaryDir>
#include <QProcessEnvironment>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // A folder of its own, removed when the fuzzer ends.
    static const QTemporaryDir folder;
    static const QString path = folder.filePath(QStringLiteral("vykInst.ini"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }
    try {
        const vyk::ServerSettings settings = vyk::loadServerSettings(QProcessEnvironment(), path);
        if (settings.host.isEmpty() || settings.password.isEmpty())
            std::abort();
        for (const QString* value : {&settings.host, &settings.user, &settings.password})
            for (const QChar c : *value)
                if (c.unicode() < 0x20 || c.unicode() == 0x7f)
                    std::abort();  // it would reach the server as a command of its own
        if (settings.host.contains(QLatin1Char('/')) || settings.host.contains(QLatin1Char('@')))
            std::abort();
        for (const QByteArray& digest : settings.sha256)
            if (digest.size() != 64)
                std::abort();
    } catch (const vyk::VykError& error) {
        if (error.message().isEmpty())
            std::abort();
    }
    return 0;
}
