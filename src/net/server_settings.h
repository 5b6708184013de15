#pragma once
// The FTP server settings, read at every run from vykInst.ini beside the
// executable (or VYKINST_CONFIG) and overridden by the environment.
#include "core/error.h"
#include "net/minisign.h"

#include <QByteArray>
#include <QHash>
#include <QProcessEnvironment>
#include <QString>

#include <vector>

namespace vyk {

// A further source of the files, section [mirrors]: a URL, tried in turn
// after the server.
struct Mirror {
    enum Scheme {
        ftp,     // ftp://: plain FTP
        ftpes,   // ftpes://: FTP with TLS asked for after the greeting (tls=required)
        ftps,    // ftps://: FTP with TLS from the first byte (tls=implicit)
        https,   // https://: HTTP/2 (or HTTP/1.1) over TLS
        folder,  // file:///…, an absolute path, a UNC path (Windows): a folder that holds a published release
    };
    QString url;  // as written (its password included): the distributor's writer keeps it
    Scheme scheme = ftp;
    QString host;  // "host" or "host:port"
    QString path;  // from the root, with "/" at both ends; folder: the folder's own path
    QString user;  // FTP only; empty: the server's user and password
    QString password;
    // Certificates to trust for this mirror alone (N.cafile, relative to the
    // settings file's folder); empty: the system's. The server's cafile is
    // the server's only.
    QString caFile;
    QString caFileAsWritten;
    // The URL without its user and password, for messages and the log.
    QString shown() const;
};

struct ServerSettings {
    QString host;  // "host" or "host:port"
    QString user = QStringLiteral("files");
    QString password;
    bool tlsRequired = false;           // TLS for the login and every transfer ("required" or "implicit")
    bool tlsImplicit = false;           // TLS from the first byte, as on port 990 ("implicit")
    QString caFile;                     // certificates to trust instead of the system's; empty: the system's
    QString caFileAsWritten;            // the setting's own text (a relative path stays relative)
    QHash<QString, QByteArray> sha256;  // file name -> lower-case hex digest
    // The distributor's key (and its next one, where given), section
    // [release]: the digests and sizes then come from the release on the
    // server that one of them signed, and section [sha256] is refused.
    QList<MinisignKey> releaseKeys;
    QString releaseKey;      // as written, for the distributor's command
    QString releaseNextKey;  // as written
    // FTP connections that fetch files at the same time: far servers answer
    // late, and each file costs a few replies.
    int connections = kDefaultConnections;
    // The way out of a network that lets no FTP through: socks5h:// or
    // http:// (always a tunnel), maybe with user:password@; empty: direct.
    // The user's own setting, never written into a distributor's file.
    QString proxy;
    // Further sources, in the order they are tried after the server.
    QList<Mirror> mirrors;
    static constexpr int kDefaultConnections = 4;
    static constexpr int kMaxConnections = 8;
};

// Every setting that the settings file may hold, once: the reader, the check
// for unknown names, the variables taken out of the environment before any
// program is started, and the distributor's writer all come from this table.
struct SettingName {
    const char* section;  // "server", "mirrors" or "release"
    const char* key;
    const char* variable;  // the environment variable that stands in for it, or nullptr
    // Written into the users' settings file that the distributor's command
    // makes (the proxy is the user's own setting, never the distributor's).
    bool distributed;
};
const std::vector<SettingName>& settingNames();
// The section of the files' pinned digests, one key per file of the download list.
inline const QString kDigestSection = QStringLiteral("sha256");

// The ini file that is read when VYKINST_CONFIG does not name one.
QString defaultSettingsPath();

// Whether the program runs from inside its download's zip: no settings file
// beside it (nor one named by VYKINST_CONFIG) and its folder within the
// temporary folder, where Explorer extracts the one program it runs.
bool startedFromArchive(const QString& programFolder, const QString& temporaryFolder, bool settingsBeside,
                        bool settingsNamed);
bool startedFromArchive(const QProcessEnvironment& environment);

// The process's environment, with the VYKINST_FTP_* values as they were when
// first asked for: they are then removed from the process itself, so no
// program that the installer starts inherits the password. Ask once at start.
QProcessEnvironment settingsEnvironment();
// What settingsEnvironment() does once: the VYKINST_FTP_* values, taken out
// of the process's environment.
QProcessEnvironment takeSettingsEnvironment();

// Throws VykError with a clear message that names the setting and where it
// came from when the host or the password is missing or a value is malformed.
ServerSettings loadServerSettings(const QProcessEnvironment& environment = settingsEnvironment(),
                                  const QString& fallbackIniPath = defaultSettingsPath());

}  // namespace vyk
