#include "net/server_settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>

namespace vyk {

QString defaultSettingsPath()
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("vykInst.ini"));
}

ServerSettings loadServerSettings(const QProcessEnvironment& environment, const QString& fallbackIniPath)
{
    const QString iniPath = environment.value(QStringLiteral("VYKINST_CONFIG"), fallbackIniPath);
    if (environment.contains(QStringLiteral("VYKINST_CONFIG")) && !QFileInfo::exists(iniPath))
        throw VykError(QStringLiteral("The settings file \"%1\" does not exist").arg(QDir::toNativeSeparators(iniPath)));

    QSettings ini(iniPath, QSettings::IniFormat);
    if (ini.status() != QSettings::NoError)
        throw VykError(QStringLiteral("The settings file \"%1\" cannot be read").arg(QDir::toNativeSeparators(iniPath)));

    const auto setting = [&](const char* key, const char* variable, const QString& fallback) {
        const QString name = QString::fromLatin1(variable);
        if (environment.contains(name))
            return environment.value(name);
        return ini.value(QStringLiteral("server/") + QLatin1String(key), fallback).toString();
    };

    ServerSettings settings;
    settings.host = setting("host", "VYKINST_FTP_HOST", {}).trimmed();
    settings.user = setting("user", "VYKINST_FTP_USER", settings.user);
    settings.password = setting("password", "VYKINST_FTP_PASSWORD", {});
    const QString tls = setting("tls", "VYKINST_FTP_TLS", QStringLiteral("off")).trimmed().toLower();

    if (settings.host.isEmpty())
        throw VykError(QStringLiteral("No FTP server is configured: set host in section [server] of \"%1\" or VYKINST_FTP_HOST")
                           .arg(QDir::toNativeSeparators(iniPath)));
    if (settings.password.isEmpty())
        throw VykError(QStringLiteral("No FTP password is configured: set password in section [server] of \"%1\" or VYKINST_FTP_PASSWORD")
                           .arg(QDir::toNativeSeparators(iniPath)));
    if (tls == QLatin1String("required"))
        settings.tlsRequired = true;
    else if (tls != QLatin1String("off"))
        throw VykError(QStringLiteral("The setting tls must be \"off\" or \"required\", not \"%1\"").arg(tls));

    static const QRegularExpression hexDigest(QStringLiteral("^[0-9a-f]{64}$"));
    ini.beginGroup(QStringLiteral("sha256"));
    for (const QString& file : ini.childKeys()) {
        const QString digest = ini.value(file).toString().trimmed().toLower();
        if (!hexDigest.match(digest).hasMatch())
            throw VykError(QStringLiteral("The SHA-256 digest of \"%1\" in section [sha256] is not 64 hexadecimal digits").arg(file));
        settings.sha256.insert(file, digest.toLatin1());
    }
    ini.endGroup();
    return settings;
}

} // namespace vyk
