#pragma once
// The FTP server settings, read at every run from vykInst.ini beside the
// executable (or VYKINST_CONFIG) and overridden by the environment.
#include "error.h"

#include <QByteArray>
#include <QHash>
#include <QProcessEnvironment>
#include <QString>

namespace vyk {

struct ServerSettings {
    QString host;  // "host" or "host:port"
    QString user = QStringLiteral("files");
    QString password;
    bool tlsRequired = false;
    QHash<QString, QByteArray> sha256;  // file name -> lower-case hex digest
};

// The ini file that is read when VYKINST_CONFIG does not name one.
QString defaultSettingsPath();

// Throws VykError with a clear message when the host or the password is
// missing, or a value is malformed.
ServerSettings loadServerSettings(const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(),
                                  const QString& fallbackIniPath = defaultSettingsPath());

} // namespace vyk
