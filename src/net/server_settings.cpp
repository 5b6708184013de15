/*
 * Turns the settings file and a few environment variables into one ServerSettings, or throws a
 * VykError that says what is refused. loadServerSettings() drives it: the file is read and its
 * names are checked, then the sections are read in turn, the mirrors last because they rely on the
 * digests and keys stored before them. Each value of [server] carries its origin along, so a
 * parser can word a refusal without asking whether the environment or the file supplied it.
 * takeSettingsEnvironment() removes the variables from the process, and settingsEnvironment()
 * keeps them for the readers.
 */
#include "net/server_settings.h"

#include "core/manifest.h"
#include "net/ini_file.h"

#include "platform/environment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

namespace vyk {
namespace {

constexpr qint64 kMaxSettingsFile = 1024 * 1024;
// The longest user name or password that goes into an FTP command.
constexpr qsizetype kMaxCommandValue = 500;

bool hasControlCharacter(const QString& text)
{
    // The category test adds U+0080 to U+009F, which the two number tests miss. A tab counts as a
    // control character too, being below 0x20.
    for (const QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || c.category() == QChar::Other_Control)
            return true;
    return false;
}

// "name", "name:port" or "[v6 address]:port", nothing else: no blank, no
// path, no user part, a port from 1 to 65535. Names of private networks and
// DNS records may hold "_" ("file_server", "_ftp.corp").
bool isHostAndPort(const QString& host)
{
    // Each label begins and ends with a letter, a digit or "_", so "-a.example" and "a-.example"
    // fail, while one dot at the end passes. Group 1 is the port without its colon. In brackets
    // only the kind of characters is checked, not whether they form an address.
    static const QRegularExpression form(QStringLiteral(
        "^(?:[A-Za-z0-9_](?:[A-Za-z0-9_-]*[A-Za-z0-9_])?(?:\\.[A-Za-z0-9_](?:[A-Za-z0-9_-]*[A-Za-z0-9_])?)*\\.?"
        "|\\[[0-9A-Fa-f:.]+\\])(?::([0-9]{1,5}))?$"));
    const auto match = form.match(host);
    if (!match.hasMatch())
        return false;
    // No digits captured means no port was given. A bare "host:" does not get this far, as the
    // pattern wants at least one digit after the colon.
    if (match.capturedLength(1) == 0)
        return true;
    // The pattern allows five digits at most, so toInt() cannot overflow; 0 and 99999 match the
    // pattern and are refused here.
    const int port = match.captured(1).toInt();
    return port >= 1 && port <= 65535;
}

// A host name in another script ("bücher.example") in the form that DNS
// knows ("xn--bcher-kva.example"); the port and an address stay as they are.
// A name that has no such form stays as it is and is refused as malformed.
QString asciiHost(const QString& host)
{
    bool ascii = true;
    for (const QChar c : host)
        ascii = ascii && c.unicode() < 0x80;
    if (ascii || host.startsWith(QLatin1Char('[')))
        return host;
    // The port is cut off before the conversion, as toAce() takes a domain name only, and is put
    // back with its colon: "bücher.example:2121" gives "xn--bcher-kva.example" and then ":2121".
    const qsizetype colon = host.lastIndexOf(QLatin1Char(':'));
    const QString name = colon < 0 ? host : host.left(colon);
    const QString ace = QString::fromLatin1(QUrl::toAce(name));
    if (ace.isEmpty())
        return host;
    return colon < 0 ? ace : ace + host.mid(colon);
}

// How many single letters must change to turn one name into the other.
int editDistance(const QString& a, const QString& b)
{
    // One row of the edit distance table is enough: row[j] is the cost of turning the first i
    // letters of `a` into the first j of `b`. It starts at i = 0, where j letters must be
    // inserted.
    std::vector<int> row(static_cast<size_t>(b.size()) + 1);
    for (size_t j = 0; j < row.size(); ++j)
        row[j] = static_cast<int>(j);
    for (qsizetype i = 1; i <= a.size(); ++i) {
        // Holds the previous row's value at j - 1, which the inner loop has already overwritten in
        // `row` by the time it is needed.
        int diagonal = row[0];
        row[0] = static_cast<int>(i);
        for (qsizetype j = 1; j <= b.size(); ++j) {
            const int above = row[static_cast<size_t>(j)];
            const bool same = a[i - 1].toLower() == b[j - 1].toLower();
            // The cheapest of dropping a letter, inserting one, and replacing one (free where both
            // are the same but for case). Two swapped letters cost 2: "tsl" against "tls" replaces
            // both "s" and "l".
            row[static_cast<size_t>(j)] =
                std::min({above + 1, row[static_cast<size_t>(j - 1)] + 1, diagonal + (same ? 0 : 1)});
            diagonal = above;
        }
    }
    return row.back();
}

QString nearest(const QString& name, const QStringList& known)
{
    // On a tie the earlier candidate wins, so the order of `known` matters; an empty list gives an
    // empty name.
    QString best;
    int bestDistance = std::numeric_limits<int>::max();
    for (const QString& candidate : known) {
        const int distance = editDistance(name, candidate);
        if (distance < bestDistance) {
            bestDistance = distance;
            best = candidate;
        }
    }
    return best;
}

// A section or key that the settings do not have is a typing mistake
// ("tsl=required" would leave TLS off without a word): refused with the
// line and the nearest name that is known.
void refuseUnknownNames(const IniFile& ini, const QString& shownPath)
{
    // Both collections are built from settingNames(), so a setting added to that table is accepted
    // here without a further change.
    QStringList sections;
    QHash<QString, QStringList> keys;
    for (const SettingName& setting : settingNames()) {
        const QString section = QLatin1String(setting.section);
        if (!sections.contains(section))
            sections << section;
        keys[section] << QLatin1String(setting.key);
    }
    // The digest section is not in settingNames(), since its keys are the product's file names.
    // Its place in the list only decides ties in nearest().
    sections.insert(1, kDigestSection);
    keys[kDigestSection] = Manifest::product().names();
    for (const QString& section : ini.sections()) {
        if (!sections.contains(section))
            throw VykError(
                QStringLiteral("Line %1 of the settings file \"%2\" opens section [%3], which the settings do "
                               "not have: did you mean [%4]?")
                    .arg(ini.line(section))
                    .arg(shownPath, section, nearest(section, sections)));
        const bool ofFiles = section == kDigestSection;
        const QStringList& known = keys[section];
        for (const QString& key : ini.keys(section)) {
            if (known.contains(key))
                continue;
            // The slip allowed below grows with the length of the nearest name: "host" allows 2
            // changes (4 / 3 is 1, raised to 2), "connections" allows 3 (11 / 3). A key of
            // [server] further off than that is reported without its text.
            const QString near = nearest(key, known);
            // In [server], a name that is no slip of a setting's may be the
            // password on a line of its own (a "=" in it): named by its line only.
            if (section == QLatin1String("server") &&
                editDistance(key.toLower(), near) > std::max(2, int(near.size()) / 3))
                throw VykError(QStringLiteral("Line %1 of the settings file \"%2\" is no setting of section [server] "
                                              "(its text is not repeated here, as it may be a password): a setting "
                                              "is written name=value with one of %3")
                                   .arg(ini.line(section, key))
                                   .arg(shownPath, known.join(QStringLiteral(", "))));
            throw VykError(
                QStringLiteral("Line %1 of the settings file \"%2\" sets %3 in section [%4], which %5: "
                               "did you mean %6?")
                    .arg(ini.line(section, key))
                    .arg(shownPath, key, section,
                         ofFiles ? QStringLiteral("is no file of the download list") : QStringLiteral("is no setting"),
                         near));
        }
    }
}

QString capitalized(const QString& text)
{
    // Origins begin in lower case ("the setting host in ..."), while most messages open with them.
    // An empty text stays empty.
    return text.left(1).toUpper() + text.mid(1);
}

}  // namespace

// One table serves three uses: the names that refuseUnknownNames() accepts, the variables that are
// taken out of the environment, and the lookup in variableOf(). A row with nullptr can be set in
// the file only. Each key of kServerKeys needs its row here, or a settings file that uses it is
// refused.
const std::vector<SettingName>& settingNames()
{
    // Every variable here is taken out of the environment: the password, and
    // the proxy's user and password, are none of a started program's business.
    static const std::vector<SettingName> names = {
        {"server", "host", "VYKINST_FTP_HOST", true},
        {"server", "user", "VYKINST_FTP_USER", true},
        {"server", "password", "VYKINST_FTP_PASSWORD", true},
        {"server", "tls", "VYKINST_FTP_TLS", true},
        {"server", "cafile", "VYKINST_FTP_CAFILE", true},
        {"server", "connections", "VYKINST_FTP_CONNECTIONS", true},
        {"server", "proxy", "VYKINST_FTP_PROXY", false},
        {"mirrors", "1", nullptr, true},
        {"mirrors", "2", nullptr, true},
        {"mirrors", "3", nullptr, true},
        {"mirrors", "4", nullptr, true},
        {"mirrors", "5", nullptr, true},
        {"mirrors", "6", nullptr, true},
        {"mirrors", "7", nullptr, true},
        {"mirrors", "8", nullptr, true},
        {"mirrors", "1.cafile", nullptr, true},
        {"mirrors", "2.cafile", nullptr, true},
        {"mirrors", "3.cafile", nullptr, true},
        {"mirrors", "4.cafile", nullptr, true},
        {"mirrors", "5.cafile", nullptr, true},
        {"mirrors", "6.cafile", nullptr, true},
        {"mirrors", "7.cafile", nullptr, true},
        {"mirrors", "8.cafile", nullptr, true},
        {"release", "key", nullptr, true},
        {"release", "next_key", nullptr, true},
    };
    return names;
}

QString Mirror::shown() const
{
    // Handled first, because a folder has no host and no entry in the array below. Neither form
    // includes the mirror's user or password.
    if (scheme == folder)
        return QUrl::fromLocalFile(QDir::fromNativeSeparators(path)).toString() + QLatin1Char('/');
    // Indexed by the value of `scheme`, so the order here must follow that of the enumerators in
    // Mirror::Scheme.
    static const char* const schemes[] = {"ftp", "ftpes", "ftps", "https"};
    return QStringLiteral("%1://%2%3").arg(QLatin1String(schemes[scheme]), host, path);
}

QString defaultSettingsPath()
{
    // Taken from the program's folder and not the current one, so the same file is found wherever
    // the program is started from. Needs the QCoreApplication object to exist.
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("vykInst.ini"));
}

bool startedFromArchive(const QString& programFolder, const QString& temporaryFolder, bool settingsBeside,
                        bool settingsNamed)
{
    // Settings beside the program or named for it show that it has what it needs, wherever it
    // lies. An empty temporary folder would become "/" in plain(), which is no usable prefix.
    if (settingsBeside || settingsNamed || temporaryFolder.isEmpty())
        return false;
    // Windows' names ignore case; a folder "Temp1_x.zip" beside the
    // temporary folder is not in it.
    const auto plain = [](QString path) {
        // The closing slash makes the prefix end at a folder's edge: "C:\Temp" becomes "C:/Temp/",
        // and "C:/Temp1_x.zip/" does not begin with that.
        return QDir::cleanPath(path.replace(QLatin1Char('\\'), QLatin1Char('/'))) + QLatin1Char('/');
    };
    const QString program = plain(programFolder);
    const QString temporary = plain(temporaryFolder);
    // The size test leaves out a program that lies directly in the temporary folder: both paths
    // are then equal, and only a folder below it counts.
    return program.size() > temporary.size() && program.startsWith(temporary, Qt::CaseInsensitive);
}

bool startedFromArchive(const QProcessEnvironment& environment)
{
#ifdef _WIN32
    // VYKINST_CONFIG has no row in settingNames(), so it is not among the variables that
    // takeSettingsEnvironment() removes.
    return startedFromArchive(QCoreApplication::applicationDirPath(), QDir::tempPath(),
                              QFileInfo::exists(defaultSettingsPath()),
                              environment.contains(QStringLiteral("VYKINST_CONFIG")));
#else
    (void)environment;
    return false;  // only Explorer runs a program from inside a zip
#endif
}

QProcessEnvironment takeSettingsEnvironment()
{
    // A copy, so the values can still be read after unsetEnv() has removed the variables from the
    // process.
    const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
    QProcessEnvironment secrets;
    for (const SettingName& setting : settingNames()) {
        if (!setting.variable)
            continue;
        const QString key = QString::fromLatin1(setting.variable);
        // Asks whether the variable is set, not whether it has text: one that is set but empty is
        // kept as such, because in serverValue() it still overrides the file.
        if (system.contains(key))
            secrets.insert(key, system.value(key));
        // Programs started from here on no longer inherit the variable; one started before this
        // call already has its own copy.
        platform::unsetEnv(setting.variable);
    }
    return secrets;
}

QProcessEnvironment settingsEnvironment()
{
    // Taken once, at the first call, and kept for the life of the process: a second take would
    // find the variables gone. For the same reason, a direct call of takeSettingsEnvironment()
    // before this one would leave nothing to keep here.
    static const QProcessEnvironment secrets = takeSettingsEnvironment();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The kept values are put back into the returned copy only. That copy holds the password
    // again, so it is meant for reading settings and not for handing to a started program.
    for (const QString& key : secrets.keys())
        environment.insert(key, secrets.value(key));
    return environment;
}

namespace {

// The settings file as read, and where each value came from.
struct SettingsFile {
    // A reference: the caller's environment must outlive this object, so a temporary must not be
    // kept in it beyond the call.
    const QProcessEnvironment& environment;
    QString shownPath;
    QFileInfo file;
    IniFile ini;
};

struct Value {
    QString text;
    QString origin;  // where it came from, for messages
    // Decides in parseCaFile() which folder a relative path starts from.
    bool fromEnvironment = false;
};

const char* variableOf(const char* key)
{
    // The section is compared too, so that a key of the same name elsewhere cannot match. nullptr
    // means that [server] has no such key.
    for (const SettingName& known : settingNames())
        if (std::strcmp(known.section, "server") == 0 && std::strcmp(known.key, key) == 0)
            return known.variable;
    return nullptr;
}

// A key of [server], or the environment variable that stands in for it.
Value serverValue(const SettingsFile& from, const char* key, const QString& fallback)
{
    const QString name = QString::fromLatin1(variableOf(key));
    // Being set is what counts: an empty VYKINST_FTP_PASSWORD wins over a password in the file and
    // ends in parsePassword()'s refusal.
    if (from.environment.contains(name))
        return Value{from.environment.value(name), QStringLiteral("the environment variable %1").arg(name), true};
    const QString origin =
        QStringLiteral("the setting %1 in section [server] of \"%2\"").arg(QLatin1String(key), from.shownPath);
    // The fallback applies only where the file gives no value for the key. The origin names the
    // setting even then, so that a message can say where to set it.
    return Value{from.ini.value(QStringLiteral("server"), QLatin1String(key)).value_or(fallback), origin};
}

VykError missing(const SettingsFile& from, const char* what, const char* key)
{
    // Built and returned rather than thrown, so that the callers' own `throw` shows where they
    // end. The message names both places for the value, then adds a hint when the file or its
    // section is absent.
    QString message = QStringLiteral("No %1 is configured: set %2 in section [server] of \"%3\" or %4")
                          .arg(QLatin1String(what), QLatin1String(key), from.shownPath, QLatin1String(variableOf(key)));
    if (!from.file.exists())
        message += QStringLiteral(" (there is no settings file there: the download's vykInst.ini goes beside the "
                                  "program)");
    else if (!from.ini.hasSection(QStringLiteral("server")))
        message += QStringLiteral(" (the file has no [server] section)");
    return VykError(message);
}

// Reads the settings file where there is one; throws what keeps it from being read.
SettingsFile readSettingsFile(const QProcessEnvironment& environment, const QString& fallbackIniPath)
{
    // A path in VYKINST_CONFIG replaces the default one entirely; the two files are never merged.
    const QString iniPath = environment.value(QStringLiteral("VYKINST_CONFIG"), fallbackIniPath);
    SettingsFile from{environment, QDir::toNativeSeparators(iniPath), QFileInfo(iniPath), {}};
    // A file that was asked for by name must be there. The default one may be absent: `ini` then
    // stays empty, and the values come from the environment and the fallbacks.
    if (environment.contains(QStringLiteral("VYKINST_CONFIG")) && !from.file.exists())
        throw VykError(QStringLiteral("The settings file \"%1\" does not exist").arg(from.shownPath));
    if (!from.file.exists())
        return from;
    // Only a regular file is read: opening a FIFO would wait for a writer for good.
    if (!from.file.isFile())
        throw VykError(QStringLiteral("The settings file \"%1\" is not a regular file").arg(from.shownPath));
    QFile file(iniPath);
    // Checked before opening, so that a wrong path to something huge gets a message of its own
    // instead of being parsed.
    if (from.file.size() > kMaxSettingsFile)
        throw VykError(QStringLiteral("The settings file \"%1\" is larger than %2 bytes: it is no settings file")
                           .arg(from.shownPath)
                           .arg(kMaxSettingsFile));
    if (!file.open(QIODevice::ReadOnly))
        throw VykError(
            QStringLiteral("The settings file \"%1\" cannot be read: %2").arg(from.shownPath, file.errorString()));
    // The read has its own bound, so a file that grows after the size check still cannot fill the
    // memory.
    from.ini = IniFile::parse(file.read(kMaxSettingsFile + 1), from.shownPath);
    // Names are checked before any value is used, so a mistyped key is reported as such and not as
    // a missing setting later on.
    refuseUnknownNames(from.ini, from.shownPath);
    return from;
}

void parseHost(const Value& host, const SettingsFile& from, ServerSettings& settings)
{
    settings.host = host.text.trimmed();
    if (settings.host.isEmpty())
        throw missing(from, "FTP server", "host");
    // "user:password@host" holds a login, which a message never repeats.
    if (settings.host.contains(QLatin1Char('@')))
        throw VykError(QStringLiteral("%1 must be a host name or host:port (a port from 1 to 65535), not \"****@%2\": "
                                      "the user and the password go into user and password")
                           .arg(capitalized(host.origin), settings.host.section(QLatin1Char('@'), -1)));
    // Converted before the check, because isHostAndPort() accepts ASCII names only. A message from
    // there on shows the converted form.
    settings.host = asciiHost(settings.host);
    if (!isHostAndPort(settings.host))
        throw VykError(QStringLiteral("%1 must be a host name or host:port (a port from 1 to 65535), not \"%2\"")
                           .arg(capitalized(host.origin), settings.host));
}

void parseUser(const Value& user, const SettingsFile&, ServerSettings& settings)
{
    // Taken as written, like the password: a blank at either end may belong to it, so neither is
    // trimmed. An empty user passes, an empty password does not.
    settings.user = user.text;
}

void parsePassword(const Value& password, const SettingsFile& from, ServerSettings& settings)
{
    settings.password = password.text;
    if (settings.password.isEmpty())
        throw missing(from, "FTP password", "password");
}

void parseTls(const Value& tls, const SettingsFile&, ServerSettings& settings)
{
    // Case and outer blanks do not matter, but the word must be there: an empty value is not taken
    // as "off" and is refused. "off" touches neither flag.
    const QString mode = tls.text.trimmed().toLower();
    if (mode == QLatin1String("required")) {
        settings.tlsRequired = true;
    } else if (mode == QLatin1String("implicit")) {
        // Implicit TLS sets both flags, so code that only asks whether TLS is required gets the
        // right answer for it too.
        settings.tlsRequired = true;
        settings.tlsImplicit = true;
    } else if (mode != QLatin1String("off")) {
        throw VykError(QStringLiteral("%1 must be \"off\", \"required\" or \"implicit\", not \"%2\"")
                           .arg(capitalized(tls.origin), mode));
    }
}

void parseProxy(const Value& proxy, const SettingsFile&, ServerSettings& settings)
{
    settings.proxy = proxy.text.trimmed();
    if (settings.proxy.isEmpty())
        return;
    // socks5h://host:port or http://host:port, with user:password@ where
    // the proxy asks for them; a message never repeats those.
    const QUrl url(settings.proxy, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // Made without the user info and ahead of the checks, as the refusal below quotes it. For an
    // invalid URL nothing of the text is quoted, since a password might stand anywhere in it.
    const QString shown = url.isValid() ? url.toDisplayString(QUrl::RemoveUserInfo) : QStringLiteral("(not a URL)");
    // A single "/" after the host is let through as an empty path; a longer path, a query or a
    // fragment is refused.
    if (!url.isValid() || url.host().isEmpty() ||
        !(scheme == QLatin1String("http") || scheme == QLatin1String("socks5h") || scheme == QLatin1String("socks5")) ||
        !(url.path().isEmpty() || url.path() == QLatin1String("/")) || url.hasQuery() || url.hasFragment())
        throw VykError(QStringLiteral("%1 must be socks5h://host:port or http://host:port (with user:password@ "
                                      "before the host where the proxy asks for them), not %2")
                           .arg(capitalized(proxy.origin), shown));
}

void parseCaFile(const Value& caFile, const SettingsFile& from, ServerSettings& settings)
{
    const QString text = caFile.text.trimmed();
    if (text.isEmpty())
        return;
    // A relative path in the settings file is taken from that file's folder.
    const QFileInfo certificates = caFile.fromEnvironment ? QFileInfo(text) : QFileInfo(from.file.absoluteDir(), text);
    // Checked now, so that a wrong path is reported with the name of its setting and not as a
    // failed connection later. A relative path from an environment variable starts at the current
    // folder.
    if (!certificates.isFile() || !certificates.isReadable())
        throw VykError(QStringLiteral("%1 names \"%2\", which is not a readable file")
                           .arg(capitalized(caFile.origin), QDir::toNativeSeparators(certificates.absoluteFilePath())));
    // Stored as an absolute path, which stays right if the current folder changes; the text as
    // written is kept beside it.
    settings.caFile = certificates.absoluteFilePath();
    settings.caFileAsWritten = text;
}

void parseConnections(const Value& connections, const SettingsFile&, ServerSettings& settings)
{
    // Digits only: "4x", "0x4" or "+4" are no count of connections.
    static const QRegularExpression count(QStringLiteral("^[0-9]{1,3}$"));
    const QString text = connections.text.trimmed();
    // A text that is no number becomes 0, which the range test refuses, so both mistakes share one
    // message. With three digits at most, toInt() cannot overflow; "004" passes as 4.
    settings.connections = count.match(text).hasMatch() ? text.toInt() : 0;
    if (settings.connections < 1 || settings.connections > ServerSettings::kMaxConnections)
        throw VykError(QStringLiteral("%1 must be a whole number from 1 to %2, not \"%3\"")
                           .arg(capitalized(connections.origin))
                           .arg(ServerSettings::kMaxConnections)
                           .arg(text));
}

// The keys of [server], in the order they are judged, each with its value
// when it is not given, the most bytes it may have (0: no limit beyond the
// file's) and its parser.
struct ServerKey {
    const char* key;
    const char* fallback;
    // Counted in UTF-8 bytes, not in letters.
    int maxBytes;
    void (*parse)(const Value&, const SettingsFile&, ServerSettings&);
};
// The fallback in the table is the text "4", which does not follow the constant. This stops the
// build when one is changed without the other.
static_assert(ServerSettings::kDefaultConnections == 4, "the table's default for connections");
// With several mistakes of the same kind, the order of the rows decides which one is reported.
constexpr ServerKey kServerKeys[] = {
    {"host", "", 0, parseHost},
    // A 1 MB password reaches no server: FTP commands are short.
    {"user", "files", kMaxCommandValue, parseUser},
    {"password", "", kMaxCommandValue, parsePassword},
    {"tls", "off", 0, parseTls},
    {"proxy", "", 0, parseProxy},
    {"cafile", "", 0, parseCaFile},
    {"connections", "4", 0, parseConnections},
};

void readServerSection(const SettingsFile& from, ServerSettings& settings)
{
    // values[i] belongs to kServerKeys[i]; the loops below rely on that. All values are gathered
    // first, so that control characters and lengths are judged for every key before any parser
    // runs.
    std::vector<Value> values;
    for (const ServerKey& row : kServerKeys)
        values.push_back(serverValue(from, row.key, QString::fromLatin1(row.fallback)));
    // A control character would reach the server as a command of its own.
    for (const Value& value : values)
        if (hasControlCharacter(value.text))
            throw VykError(QStringLiteral("%1 contains a control character (a line break, say), which FTP cannot carry")
                               .arg(capitalized(value.origin)));
    for (size_t i = 0; i < values.size(); ++i) {
        // 300 letters "ü" are 600 bytes and exceed a limit of 500. The message gives the length
        // and the origin, never the value, which may be the password.
        const qsizetype bytes = values[i].text.toUtf8().size();
        if (kServerKeys[i].maxBytes > 0 && bytes > kServerKeys[i].maxBytes)
            throw VykError(QStringLiteral("%1 is %2 bytes long; an FTP command carries at most %3")
                               .arg(capitalized(values[i].origin))
                               .arg(bytes)
                               .arg(kServerKeys[i].maxBytes));
    }
    for (size_t i = 0; i < values.size(); ++i)
        kServerKeys[i].parse(values[i], from, settings);
}

void readDigests(const SettingsFile& from, ServerSettings& settings)
{
    static const QRegularExpression hexDigest(QStringLiteral("^[0-9a-f]{64}$"));
    for (const QString& file : from.ini.keys(kDigestSection)) {
        // Lowered before the match, so capital hex digits are accepted and the stored digests all
        // have one form.
        const QString digest = from.ini.value(kDigestSection, file).value_or(QString()).trimmed().toLower();
        if (!hexDigest.match(digest).hasMatch())
            throw VykError(
                QStringLiteral(
                    "The SHA-256 digest of \"%1\" in section [sha256] of \"%2\" is not 64 hexadecimal digits")
                    .arg(file, from.shownPath));
        // Stored as 64 hex characters, not as 32 raw bytes. The file name is known to be one of
        // the product's, since refuseUnknownNames() has run. Not every file needs a digest here;
        // readMirrors() asks for that where it matters.
        settings.sha256.insert(file, digest.toLatin1());
    }
}

// The distributor's key: the release it signs names the digests.
void readReleaseKeys(const SettingsFile& from, ServerSettings& settings)
{
    const IniFile& ini = from.ini;
    const QString release = QStringLiteral("release");
    settings.releaseKey = ini.value(release, QStringLiteral("key")).value_or(QString()).trimmed();
    settings.releaseNextKey = ini.value(release, QStringLiteral("next_key")).value_or(QString()).trimmed();
    if (settings.releaseKey.isEmpty() && !settings.releaseNextKey.isEmpty())
        throw VykError(QStringLiteral("Line %1 of the settings file \"%2\" sets next_key in section [release] without "
                                      "key: next_key is the distributor's next key, beside the one in use")
                           .arg(ini.line(release, QStringLiteral("next_key")))
                           .arg(from.shownPath));
    // The mere presence of [sha256] is enough for the refusal, so that there are never two sources
    // for a file's digest.
    if (!settings.releaseKey.isEmpty() && ini.hasSection(kDigestSection))
        throw VykError(QStringLiteral("The settings file \"%1\" has both a key in section [release] (line %2) and "
                                      "section [sha256] (line %3): the digests come from the signed release or from "
                                      "[sha256], one or the other")
                           .arg(from.shownPath)
                           .arg(ini.line(release, QStringLiteral("key")))
                           .arg(ini.line(kDigestSection)));
    // The key in use goes into releaseKeys before the next one. An absent key is skipped, so the
    // list stays empty when neither is set, and readMirrors() goes by that.
    for (const auto& [key, text] : {std::pair{QStringLiteral("key"), settings.releaseKey},
                                    std::pair{QStringLiteral("next_key"), settings.releaseNextKey}}) {
        if (text.isEmpty())
            continue;
        QString why;
        const std::optional<MinisignKey> parsed = parseMinisignKey(text, &why);
        if (!parsed)
            throw VykError(QStringLiteral("The %1 in section [release] of \"%2\" (line %3) is refused: %4")
                               .arg(key, from.shownPath)
                               .arg(ini.line(release, key))
                               .arg(why));
        settings.releaseKeys << *parsed;
    }
}

const QString kMirrorsSection = QStringLiteral("mirrors");

// One URL of [mirrors]; throws why it is refused.
Mirror readMirror(const SettingsFile& from, const QString& key)
{
    const QString text = from.ini.value(kMirrorsSection, key).value_or(QString()).trimmed();
    // Gives every refusal the mirror's number and line; it returns the error, and the caller
    // throws it.
    const auto refuse = [&](const QString& why) {
        return VykError(QStringLiteral("Mirror %1 in section [mirrors] of \"%2\" (line %3) %4")
                            .arg(key, from.shownPath)
                            .arg(from.ini.line(kMirrorsSection, key))
                            .arg(why));
    };
    // Comes before all parsing, and the message leaves the text out, as it may hold a password.
    if (hasControlCharacter(text))
        throw refuse(QStringLiteral("contains a control character"));
    // A folder: file:///…, an absolute path, or (Windows) \\server\share\….
    if (text.startsWith(QLatin1String("file:"), Qt::CaseInsensitive) || QDir::isAbsolutePath(text)) {
        // Only the "file:" form uses this URL; an absolute path is taken as it stands.
        const QUrl url(text, QUrl::StrictMode);
        const QString local = text.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)
                                  ? (url.isValid() && url.isLocalFile() ? url.toLocalFile() : QString())
                                  : text;
        // Checked for control characters again, because toLocalFile() decodes: "%0A" in the URL is
        // harmless text above and a line break here.
        if (local.isEmpty() || !QDir::isAbsolutePath(local) || hasControlCharacter(local))
            throw refuse(QStringLiteral("must name a folder as file:///PATH/ or an absolute path, not %1").arg(text));
        // Host, user and password keep their defaults for a folder. Whether the folder exists is
        // not asked here.
        Mirror mirror;
        mirror.url = text;
        mirror.scheme = Mirror::folder;
        mirror.path = QDir::toNativeSeparators(QDir::cleanPath(local));
        return mirror;
    }
    // The folder test had to come first: on Windows a path such as "D:/mirror" would otherwise be
    // read as a URL with the scheme "d".
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    const QString shownUrl = url.isValid() ? url.toDisplayString(QUrl::RemoveUserInfo) : QStringLiteral("(not a URL)");
    static const QHash<QString, Mirror::Scheme> schemes = {{QStringLiteral("ftp"), Mirror::ftp},
                                                           {QStringLiteral("ftpes"), Mirror::ftpes},
                                                           {QStringLiteral("ftps"), Mirror::ftps},
                                                           {QStringLiteral("https"), Mirror::https}};
    if (!schemes.contains(scheme))
        throw refuse(QStringLiteral("must be ftp://, ftpes:// (TLS asked for), ftps:// (TLS from the first "
                                    "byte) or https://, with a host and a folder, not %1")
                         .arg(shownUrl));
    Mirror mirror;
    mirror.url = text;
    mirror.scheme = schemes.value(scheme);
    if (!url.isValid() || url.host().isEmpty() || url.hasQuery() || url.hasFragment())
        throw refuse(QStringLiteral("must be a URL with a host and a folder, not %1").arg(shownUrl));
    // Refused instead of dropped, so that nobody believes the login is in use. shownUrl has no
    // user info, so the message does not repeat it.
    if (mirror.scheme == Mirror::https && !url.userInfo().isEmpty())
        throw refuse(
            QStringLiteral("names a user and password, which an https:// mirror never takes: %1").arg(shownUrl));
    // QUrl gives an IPv6 address without its brackets. They are put back so that the port's colon
    // can be told from the address's own: "::1" with port 990 becomes "[::1]:990".
    const QString host =
        url.host().contains(QLatin1Char(':')) ? QStringLiteral("[%1]").arg(url.host()) : asciiHost(url.host());
    // port() is -1 where the URL names none, and the host then stands alone.
    mirror.host = url.port() > 0 ? QStringLiteral("%1:%2").arg(host).arg(url.port()) : host;
    if (!isHostAndPort(mirror.host))
        throw refuse(QStringLiteral("names the host \"%1\", which is no host name or host:port").arg(mirror.host));
    mirror.path = url.path(QUrl::FullyDecoded);
    if (!mirror.path.startsWith(QLatin1Char('/')))
        mirror.path.prepend(QLatin1Char('/'));
    if (!mirror.path.endsWith(QLatin1Char('/')))
        mirror.path += QLatin1Char('/');
    mirror.user = url.userName(QUrl::FullyDecoded);
    mirror.password = url.password(QUrl::FullyDecoded);
    // What curl is given is the decoded text: "%0D%0A" in it would reach
    // the server as a command of its own.
    for (const auto& [part, decoded] :
         {std::pair{QStringLiteral("user"), mirror.user}, std::pair{QStringLiteral("password"), mirror.password},
          std::pair{QStringLiteral("folder"), mirror.path}})
        if (hasControlCharacter(decoded))
            throw refuse(QStringLiteral("has a control character in its %1 once decoded (%2)").arg(part, shownUrl));
    // Its own authorities, where it names them.
    const QString caKey = key + QStringLiteral(".cafile");
    const QString caText = from.ini.value(kMirrorsSection, caKey).value_or(QString()).trimmed();
    if (!caText.isEmpty()) {
        // Mirrors have no environment variables, so a relative path always starts at the settings
        // file's folder.
        const QFileInfo certificates(from.file.absoluteDir(), caText);
        if (!certificates.isFile() || !certificates.isReadable())
            throw VykError(QStringLiteral("The setting %1 in section [mirrors] of \"%2\" (line %3) names \"%4\", "
                                          "which is not a readable file")
                               .arg(caKey, from.shownPath)
                               .arg(from.ini.line(kMirrorsSection, caKey))
                               .arg(QDir::toNativeSeparators(certificates.absoluteFilePath())));
        mirror.caFile = certificates.absoluteFilePath();
        mirror.caFileAsWritten = caText;
    }
    return mirror;
}

// Further sources: each a URL, tried in turn after the server. A mirror is
// trusted only through what decides, not through who serves: the signed
// release, or a pinned digest for every file.
void readMirrors(const SettingsFile& from, ServerSettings& settings)
{
    QStringList keys;
    // ".cafile" has seven characters, so chopped(7) turns "2.cafile" into "2", the mirror it
    // belongs to. Without that mirror the line is refused rather than ignored.
    for (const QString& key : from.ini.keys(kMirrorsSection))
        if (!key.endsWith(QLatin1String(".cafile")))
            keys << key;
        else if (!from.ini.value(kMirrorsSection, key.chopped(7)))
            throw VykError(QStringLiteral("Line %1 of the settings file \"%2\" sets %3 in section [mirrors] without "
                                          "mirror %4")
                               .arg(from.ini.line(kMirrorsSection, key))
                               .arg(from.shownPath, key, key.chopped(7)));
    std::sort(keys.begin(), keys.end(), [](const QString& a, const QString& b) { return a.toInt() < b.toInt(); });
    for (const QString& key : keys)
        settings.mirrors << readMirror(from, key);
    // Without mirrors no digest is demanded, and with a release key the signed release supplies
    // them. This test needs readReleaseKeys() to have run.
    if (settings.mirrors.isEmpty() || !settings.releaseKeys.isEmpty())
        return;
    // All files without a digest are gathered, so that one message names them all. A single one is
    // enough to refuse the mirrors.
    QStringList unpinned;
    for (const QString& name : Manifest::product().names())
        if (!settings.sha256.contains(name))
            unpinned << name;
    if (!unpinned.isEmpty())
        throw VykError(QStringLiteral("The settings file \"%1\" names mirrors (line %2) but neither a key in "
                                      "section [release] nor a digest in section [sha256] for every file (%3 "
                                      "%4 none): a mirror is trusted only through the signed release or the "
                                      "pinned digests")
                           .arg(from.shownPath)
                           .arg(from.ini.line(kMirrorsSection))
                           .arg(unpinned.join(QStringLiteral(", ")),
                                unpinned.size() == 1 ? QStringLiteral("has") : QStringLiteral("have")));
}

}  // namespace

ServerSettings loadServerSettings(const QProcessEnvironment& environment, const QString& fallbackIniPath)
{
    const SettingsFile from = readSettingsFile(environment, fallbackIniPath);
    // Filled locally and returned only when complete: a throw from one of the readers leaves the
    // caller with no half-read settings.
    ServerSettings settings;
    readServerSection(from, settings);
    readDigests(from, settings);
    readReleaseKeys(from, settings);
    // Must stay last: it reads sha256 and releaseKeys, and run earlier it would find both empty
    // and refuse any mirror.
    readMirrors(from, settings);
    return settings;
}

}  // namespace vyk
