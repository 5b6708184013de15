#include "core/manifest.h"
#include "net/server_settings.h"

#include <QFile>
#include <QTemporaryDir>

#include "row_name.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>

namespace {

QString writeIni(const QTemporaryDir& dir, const QByteArray& content)
{
    const QString path = dir.filePath("vykInst.ini");
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(content);
    return path;
}

QString errorOf(const QProcessEnvironment& env, const QString& ini)
{
    try {
        vyk::loadServerSettings(env, ini);
    } catch (const vyk::VykError& error) {
        return error.message();
    }
    return {};
}

const QByteArray digest(64, 'a');

}  // namespace

TEST(ServerSettings, AcceptsHostNamesOfPrivateNetworks)
{
    QTemporaryDir dir;
    for (const char* host : {"file_server", "_ftp.corp.example:2121", "nas-01.local.", "[::1]:21", "10.0.0.7"}) {
        const QString ini = writeIni(dir, QByteArray("[server]\nhost=") + host + "\npassword=x\n");
        EXPECT_EQ(vyk::loadServerSettings(QProcessEnvironment(), ini).host, host);
    }
}

TEST(ServerSettings, ReadsTheIniWithDefaults)
{
    QTemporaryDir dir;
    const QString ini = writeIni(dir, "[server]\nhost=ftp.example.test:2121\npassword=abcdefghijklmno\n"
                                      "[sha256]\nvyk.exe=" +
                                          digest.toUpper() + "\n");
    const vyk::ServerSettings s = vyk::loadServerSettings(QProcessEnvironment(), ini);
    EXPECT_EQ(s.host, "ftp.example.test:2121");
    EXPECT_EQ(s.user, "files");
    EXPECT_EQ(s.password, "abcdefghijklmno");
    EXPECT_FALSE(s.tlsRequired);
    EXPECT_EQ(s.connections, 4);
    EXPECT_EQ(s.sha256.value("vyk.exe"), digest) << "digests are kept in lower case";
}

TEST(ServerSettings, TakesTheNumberOfConnectionsFromOneToEight)
{
    QTemporaryDir dir;
    for (const char* count : {"1", "8", " 2 "}) {
        const QString ini = writeIni(dir, QByteArray("[server]\nhost=h\npassword=x\nconnections=") + count + "\n");
        EXPECT_EQ(vyk::loadServerSettings(QProcessEnvironment(), ini).connections, QByteArray(count).trimmed().toInt());
    }
    QProcessEnvironment env;
    env.insert("VYKINST_FTP_CONNECTIONS", "1");
    EXPECT_EQ(vyk::loadServerSettings(env, writeIni(dir, "[server]\nhost=h\npassword=x\nconnections=6\n")).connections,
              1);
}

TEST(ServerSettings, EnvironmentOverridesTheIniAndNamesIt)
{
    QTemporaryDir dir;
    const QString other = writeIni(dir, "[server]\nhost=from-ini\nuser=u\npassword=p1\ntls=off\n");
    QProcessEnvironment env;
    env.insert("VYKINST_CONFIG", other);
    env.insert("VYKINST_FTP_HOST", "from-env");
    env.insert("VYKINST_FTP_PASSWORD", "p2");
    env.insert("VYKINST_FTP_TLS", "required");
    const vyk::ServerSettings s = vyk::loadServerSettings(env, "/nonexistent/vykInst.ini");
    EXPECT_EQ(s.host, "from-env");
    EXPECT_EQ(s.user, "u");
    EXPECT_EQ(s.password, "p2");
    EXPECT_TRUE(s.tlsRequired);
    EXPECT_FALSE(s.tlsImplicit);
}

TEST(ServerSettings, ImplicitTlsIsTlsFromTheFirstByte)
{
    QTemporaryDir dir;
    const vyk::ServerSettings s =
        vyk::loadServerSettings({}, writeIni(dir, "[server]\nhost=ftp.example.com\npassword=x\ntls=Implicit\n"));
    EXPECT_TRUE(s.tlsRequired) << "TLS for the login and every transfer";
    EXPECT_TRUE(s.tlsImplicit);
    EXPECT_EQ(s.host, "ftp.example.com") << "port 990 is the session's default, not written into the host";
}

TEST(ServerSettings, MissingOrMalformedValuesStopWithAClearMessage)
{
    QTemporaryDir dir;
    QProcessEnvironment none;
    EXPECT_TRUE(errorOf(none, writeIni(dir, "[server]\npassword=x\n")).startsWith("No FTP server is configured"));
    EXPECT_TRUE(errorOf(none, writeIni(dir, "[server]\nhost=h\n")).startsWith("No FTP password is configured"));
    EXPECT_TRUE(errorOf(none, writeIni(dir, "[server]\nhost=h\npassword=x\ntls=maybe\n")).contains("\"maybe\""));
    EXPECT_TRUE(
        errorOf(none, writeIni(dir, "[server]\nhost=h\npassword=x\n[sha256]\nvyk.exe=12\n")).contains("vyk.exe"));
    QProcessEnvironment missingFile;
    missingFile.insert("VYKINST_CONFIG", dir.filePath("nope.ini"));
    EXPECT_TRUE(errorOf(missingFile, {}).contains("does not exist"));
}

struct BadSettingCase {
    const char* name;
    QByteArray ini;
    QList<QPair<QString, QString>> environment;
    const char* message;  // %1: the ini's path
};

class BadSetting : public ::testing::TestWithParam<BadSettingCase> {};

TEST_P(BadSetting, IsRefusedNamingTheSettingAndWhereItCameFrom)
{
    QTemporaryDir dir;
    const QString ini = writeIni(dir, GetParam().ini);
    QProcessEnvironment env;
    for (const auto& [name, value] : GetParam().environment)
        env.insert(name, value);
    EXPECT_EQ(errorOf(env, ini), QString(GetParam().message).arg(ini));
}

INSTANTIATE_TEST_SUITE_P(
    Settings, BadSetting,
    ::testing::Values(
        BadSettingCase{"HostWithBlank",
                       "[server]\nhost=ftp example.com\npassword=x\n",
                       {},
                       "The setting host in section [server] of \"%1\" must be a host name or host:port (a port from 1 "
                       "to 65535), not \"ftp example.com\""},
        BadSettingCase{"PortOutOfRange",
                       "[server]\nhost=h:99999\npassword=x\n",
                       {},
                       "The setting host in section [server] of \"%1\" must be a host name or host:port (a port from 1 "
                       "to 65535), not \"h:99999\""},
        BadSettingCase{"HostWithPath",
                       "[server]\nhost=h:21/x\npassword=x\n",
                       {},
                       "The setting host in section [server] of \"%1\" must be a host name or host:port (a port from 1 "
                       "to 65535), not \"h:21/x\""},
        BadSettingCase{"HostWithUser",
                       "",
                       {{"VYKINST_FTP_HOST", "me@h"}, {"VYKINST_FTP_PASSWORD", "x"}},
                       "The environment variable VYKINST_FTP_HOST must be a host name or host:port (a port from 1 to "
                       "65535), not \"****@h\": the user and the password go into user and password"},
        BadSettingCase{
            "PasswordWithACommand",
            "[server]\nhost=h\n",
            {{"VYKINST_FTP_PASSWORD", "xyz\r\nDELE /EVILINI"}},
            "The environment variable VYKINST_FTP_PASSWORD contains a control character (a line break, say), "
            "which FTP cannot carry"},
        BadSettingCase{"UserWithAControlCharacter",
                       "[server]\nhost=h\npassword=x\nuser=\"a\x01b\"\n",
                       {},
                       "The setting user in section [server] of \"%1\" contains a control character (a line break, "
                       "say), which FTP cannot carry"},
        BadSettingCase{"NotUtf8",
                       "[server]\nhost=h\npassword=caf\xe9\n",
                       {},
                       "The settings file \"%1\" is not UTF-8 text: save it as UTF-8"},
        BadSettingCase{"UnclosedQuote",
                       "[server]\nhost=h\npassword=\"abc\n",
                       {},
                       "Line 3 of the settings file \"%1\" opens the value of password with a double quote but does "
                       "not close it"},
        BadSettingCase{"TextAfterTheQuote",
                       "[server]\nhost=h\npassword=\"abc\"def\n",
                       {},
                       "Line 3 of the settings file \"%1\" has more text after the closing double quote of password"},
        BadSettingCase{"PasswordTooLongForFtp",
                       "[server]\nhost=h\n",
                       {{"VYKINST_FTP_PASSWORD", QString(501, 'p')}},
                       "The environment variable VYKINST_FTP_PASSWORD is 501 bytes long; an FTP command carries at "
                       "most 500"},
        BadSettingCase{"NoServerSection",
                       "; only a comment\n",
                       {},
                       "No FTP server is configured: set host in section [server] of \"%1\" or VYKINST_FTP_HOST (the "
                       "file has no [server] section)"},
        BadSettingCase{"ABinaryFileIsNoSettings",
                       "\x7f"
                       "ELF\x02\x01\x01\0\0binary",
                       {},
                       "Line 1 of the settings file \"%1\" is no setting: a setting is written name=value, a comment "
                       "starts with \";\" or \"#\""},
        BadSettingCase{"AMisspelledSettingIsNoSilentDefault",
                       "[server]\nhost=h\npassword=x\ntsl=required\n",
                       {},
                       "Line 4 of the settings file \"%1\" sets tsl in section [server], which is no setting: did you "
                       "mean tls?"},
        BadSettingCase{"AMisspelledSection",
                       "[sever]\nhost=h\npassword=x\n",
                       {},
                       "Line 1 of the settings file \"%1\" opens section [sever], which the settings do not have: did "
                       "you mean [server]?"},
        BadSettingCase{"ADigestOfNoFileOfTheList",
                       "[server]\nhost=h\npassword=x\n[sha256]\nvyk.ex=" + digest + "\n",
                       {},
                       "Line 5 of the settings file \"%1\" sets vyk.ex in section [sha256], which is no file of the "
                       "download list: did you mean vyk.exe?"},
        BadSettingCase{"APasswordWithoutItsName",
                       "[server]\nhost=h\nSecret-Pa55\n",
                       {},
                       "Line 3 of the settings file \"%1\" is no setting: a setting is written name=value, a comment "
                       "starts with \";\" or \"#\""},
        BadSettingCase{"ASettingBeforeAnySection",
                       "host=h\n[server]\npassword=x\n",
                       {},
                       "Line 1 of the settings file \"%1\" sets host before any section: settings stand below [server] "
                       "or [sha256]"},
        BadSettingCase{"BadTls",
                       "[server]\nhost=h\npassword=x\ntls=maybe\n",
                       {},
                       "The setting tls in section [server] of \"%1\" must be \"off\", \"required\" or \"implicit\", "
                       "not \"maybe\""},
        BadSettingCase{"MissingCaFile",
                       "[server]\nhost=h\npassword=x\ntls=required\ncafile=/nonexistent/ca.pem\n",
                       {},
                       "The setting cafile in section [server] of \"%1\" names \"/nonexistent/ca.pem\", which is not a "
                       "readable file"},
        BadSettingCase{"NoConnections",
                       "[server]\nhost=h\npassword=x\nconnections=0\n",
                       {},
                       "The setting connections in section [server] of \"%1\" must be a whole number from 1 to 8, not "
                       "\"0\""},
        BadSettingCase{
            "TooManyConnections",
            "[server]\nhost=h\npassword=x\n",
            {{"VYKINST_FTP_CONNECTIONS", "9"}},
            "The environment variable VYKINST_FTP_CONNECTIONS must be a whole number from 1 to 8, not \"9\""},
        BadSettingCase{"ConnectionsNotANumber",
                       "[server]\nhost=h\npassword=x\nconnections=4x\n",
                       {},
                       "The setting connections in section [server] of \"%1\" must be a whole number from 1 to 8, not "
                       "\"4x\""},
        BadSettingCase{"CaFileIsAFolder",
                       "[server]\nhost=h\npassword=x\n",
                       {{"VYKINST_FTP_CAFILE", "/"}},
                       "The environment variable VYKINST_FTP_CAFILE names \"/\", which is not a readable file"},
        BadSettingCase{"ProxyOfAnotherKindWithoutItsPassword",
                       "[server]\nhost=h\npassword=x\n",
                       {{"VYKINST_FTP_PROXY", "ftp://staff:proxy-Secret@proxy.example:21"}},
                       "The environment variable VYKINST_FTP_PROXY must be socks5h://host:port or http://host:port "
                       "(with user:password@ before the host where the proxy asks for them), not "
                       "ftp://proxy.example:21"},
        BadSettingCase{"APasswordOnALineOfItsOwnIsNotRepeated",
                       "[server]\nhost=h\npassword=x\nZm9vYmFyc2VjcmV0PQ==\n",
                       {},
                       "Line 4 of the settings file \"%1\" is no setting of section [server] (its text is not "
                       "repeated here, as it may be a password): a setting is written name=value with one of host, "
                       "user, password, tls, cafile, connections, proxy"},
        BadSettingCase{"ProxyWithAPath",
                       "[server]\nhost=h\npassword=x\nproxy=http://proxy.example:3128/ftp\n",
                       {},
                       "The setting proxy in section [server] of \"%1\" must be socks5h://host:port or "
                       "http://host:port (with user:password@ before the host where the proxy asks for them), not "
                       "http://proxy.example:3128/ftp"}),
    vyk::test::RowName());

TEST(ServerSettings, AProxyIsTheUsersOwnAndTakenAsWritten)
{
    QTemporaryDir dir;
    QProcessEnvironment env;
    env.insert("VYKINST_FTP_PROXY", "socks5h://staff:pw@proxy.example:1080");
    const vyk::ServerSettings s = vyk::loadServerSettings(env, writeIni(dir, "[server]\nhost=h\npassword=x\n"));
    EXPECT_EQ(s.proxy, "socks5h://staff:pw@proxy.example:1080");
    EXPECT_TRUE(vyk::loadServerSettings({}, writeIni(dir, "[server]\nhost=h\npassword=x\n")).proxy.isEmpty())
        << "none unless set";
    EXPECT_EQ(
        vyk::loadServerSettings({}, writeIni(dir, "[server]\nhost=h\npassword=x\nproxy=http://10.1.1.1:3128\n")).proxy,
        "http://10.1.1.1:3128");
}

TEST(ServerSettings, ValuesWithCommasAndAddressesAreTakenWhole)
{
    QTemporaryDir dir;
    const QString ini = writeIni(dir, "[server]\nhost=[::1]:2121\npassword=abc,def\n");
    const vyk::ServerSettings s = vyk::loadServerSettings(QProcessEnvironment(), ini);
    EXPECT_EQ(s.password, "abc,def");
    EXPECT_EQ(s.host, "[::1]:2121");
    const QString quoted = writeIni(dir, "[server]\nhost=files.example.com.\npassword=\"a;b#c,d=e\"\n");
    EXPECT_EQ(vyk::loadServerSettings(QProcessEnvironment(), quoted).password, "a;b#c,d=e");
}

// The distributor's exact text: nothing in a value is an escape, a type or a list.
struct LiteralCase {
    const char* name;
    QByteArray line;   // the password's line in section [server]
    QString password;  // what reaches the server
};

class LiteralValue : public ::testing::TestWithParam<LiteralCase> {};

TEST_P(LiteralValue, IsTakenAsWritten)
{
    QTemporaryDir dir;
    const QString ini = writeIni(dir, "\xEF\xBB\xBF[server]\r\nhost=h\r\n" + GetParam().line + "\r\n");
    EXPECT_EQ(vyk::loadServerSettings(QProcessEnvironment(), ini).password, GetParam().password);
}

INSTANTIATE_TEST_SUITE_P(
    Values, LiteralValue,
    ::testing::Values(LiteralCase{"Backslashes", "password=p\\w0rd\\x41", "p\\w0rd\\x41"},
                      LiteralCase{"ByteArrayMarker", "password=@ByteArray(secret)", "@ByteArray(secret)"},
                      LiteralCase{"InvalidMarker", "password=@Invalid()", "@Invalid()"},
                      LiteralCase{"CommaAndBlank", "password=a, b", "a, b"},
                      LiteralCase{"HashAndEquals", "password=ab#c=d", "ab#c=d"},
                      LiteralCase{"CommentAfterTheValue", "password = abc ; the old one was xyz", "abc"},
                      LiteralCase{"QuotedWithBlanksAndSemicolon", "password=\" a;b#c,d=e \" # note", " a;b#c,d=e "},
                      LiteralCase{"Utf8",
                                  "password=Gr\xC3\xBC\xC3\x9F"
                                  "e",
                                  QString::fromUtf8("Gr\u00fc\u00dfe")}),
    vyk::test::RowName());

TEST(ServerSettings, AnInternationalHostNameIsWrittenInItsDnsForm)
{
    QTemporaryDir dir;
    const QString ini = writeIni(dir, "[server]\nhost=b\xC3\xBC"
                                      "cher.example:2121\npassword=x\n");
    EXPECT_EQ(vyk::loadServerSettings(QProcessEnvironment(), ini).host, "xn--bcher-kva.example:2121");
}

TEST(ServerSettings, ARelativeCaFileIsFoundBesideTheSettingsFile)
{
    QTemporaryDir dir;
    QFile ca(dir.filePath("private ca.pem"));
    ASSERT_TRUE(ca.open(QIODevice::WriteOnly));
    ca.close();
    const QString ini = writeIni(dir, "[server]\nhost=h\npassword=x\ntls=required\ncafile=private ca.pem\n");
    EXPECT_EQ(vyk::loadServerSettings(QProcessEnvironment(), ini).caFile, dir.filePath("private ca.pem"));
    EXPECT_EQ(vyk::loadServerSettings(QProcessEnvironment(), writeIni(dir, "[server]\nhost=h\npassword=x\n")).caFile,
              QString())
        << "the system's certificates by default";
}

TEST(ServerSettings, AFifoAsTheSettingsFileIsRefusedWithoutWaiting)
{
    QTemporaryDir dir;
    const QString fifo = dir.filePath("vykInst.ini");
    ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    EXPECT_EQ(errorOf(QProcessEnvironment(), fifo),
              QString("The settings file \"%1\" is not a regular file").arg(fifo));
}

TEST(ServerSettings, TheServersValuesLeaveTheEnvironmentOfProgramsStartedLater)
{
    ::setenv("VYKINST_FTP_PASSWORD", "hunter2-secret", 1);
    ::setenv("VYKINST_FTP_HOST", "h", 1);
    ::setenv("VYKINST_CONFIG", "/somewhere/vykInst.ini", 1);
    const QProcessEnvironment taken = vyk::takeSettingsEnvironment();
    EXPECT_EQ(taken.value("VYKINST_FTP_PASSWORD"), "hunter2-secret");
    EXPECT_EQ(std::getenv("VYKINST_FTP_PASSWORD"), nullptr);
    EXPECT_EQ(std::getenv("VYKINST_FTP_HOST"), nullptr);
    EXPECT_FALSE(QProcessEnvironment::systemEnvironment().contains("VYKINST_FTP_PASSWORD"));
    EXPECT_STREQ(std::getenv("VYKINST_CONFIG"), "/somewhere/vykInst.ini") << "not a secret";
    ::unsetenv("VYKINST_CONFIG");
}

// Explorer's "Run" on the program inside the zip extracts it alone into the
// temporary folder: no settings beside it, and its folder within that one.
TEST(ServerSettings, StartedFromInsideTheZipIsToldFromAnExtractedDownload)
{
    const QString temp = "C:/Users/a/AppData/Local/Temp";
    EXPECT_TRUE(vyk::startedFromArchive("C:\\Users\\a\\AppData\\Local\\Temp\\Temp1_vykInst.zip\\vykInst-1", temp, false,
                                        false));
    EXPECT_TRUE(vyk::startedFromArchive("c:/users/A/appdata/local/temp/Temp1_x.zip", temp, false, false));
    EXPECT_FALSE(vyk::startedFromArchive(temp + "/Temp1_x.zip", temp, true, false)) << "settings beside it";
    EXPECT_FALSE(vyk::startedFromArchive(temp + "/Temp1_x.zip", temp, false, true)) << "settings named";
    EXPECT_FALSE(vyk::startedFromArchive("C:/Users/a/Downloads/vykInst-1", temp, false, false));
    EXPECT_FALSE(vyk::startedFromArchive(temp + "2/x", temp, false, false)) << "beside, not within";
    EXPECT_FALSE(vyk::startedFromArchive(temp, temp, false, false)) << "the temporary folder itself";
}

namespace {

// Every file pinned: mirrors are then allowed without a key.
QByteArray everyFilePinned()
{
    QByteArray section = "[sha256]\n";
    for (const QString& name : vyk::Manifest::product().names())
        section += name.toUtf8() + "=" + digest + "\n";
    return section;
}

}  // namespace

TEST(Mirrors, AreTakenInTheirNumbersOrderWithTheirSchemeHostAndFolder)
{
    QTemporaryDir dir;
    const vyk::ServerSettings settings = vyk::loadServerSettings(
        {}, writeIni(dir, "[server]\nhost=h\npassword=x\n[mirrors]\n2=https://cdn.example:8443/vyk/2027\n"
                          "1=ftpes://mirror:p%40ss@files.example/pub/\n3=ftps://[::1]:990/\n4=ftp://plain.example\n" +
                              everyFilePinned()));
    ASSERT_EQ(settings.mirrors.size(), 4);
    EXPECT_EQ(settings.mirrors[0].scheme, vyk::Mirror::ftpes);
    EXPECT_EQ(settings.mirrors[0].host, "files.example");
    EXPECT_EQ(settings.mirrors[0].path, "/pub/");
    EXPECT_EQ(settings.mirrors[0].user, "mirror");
    EXPECT_EQ(settings.mirrors[0].password, "p@ss");
    EXPECT_EQ(settings.mirrors[0].shown(), "ftpes://files.example/pub/") << "never the password";
    EXPECT_EQ(settings.mirrors[1].scheme, vyk::Mirror::https);
    EXPECT_EQ(settings.mirrors[1].host, "cdn.example:8443");
    EXPECT_EQ(settings.mirrors[1].path, "/vyk/2027/");
    EXPECT_EQ(settings.mirrors[2].host, "[::1]:990");
    EXPECT_EQ(settings.mirrors[3].path, "/");
}

struct MirrorRow {
    const char* name;
    QByteArray ini;
    const char* message;  // a part of the refusal
};

class BadMirror : public ::testing::TestWithParam<MirrorRow> {};

TEST_P(BadMirror, IsRefusedSayingWhy)
{
    QTemporaryDir dir;
    const QString error = errorOf({}, writeIni(dir, "[server]\nhost=h\npassword=x\n" + GetParam().ini));
    EXPECT_TRUE(error.contains(GetParam().message)) << error.toStdString();
    EXPECT_FALSE(error.contains("s3cr3t")) << "a mirror's password is never repeated";
}

INSTANTIATE_TEST_SUITE_P(
    Settings, BadMirror,
    ::testing::Values(
        MirrorRow{"NeitherKeyNorEveryFilePinned",
                  "[mirrors]\n1=https://cdn.example/\n[sha256]\nvyk.exe=" + digest + "\n",
                  "a mirror is trusted only through the signed release or the pinned digests"},
        MirrorRow{"PlainHttp", "[mirrors]\n1=http://cdn.example/\n" + everyFilePinned(), "must be ftp://, ftpes://"},
        MirrorRow{"HttpsWithALogin", "[mirrors]\n1=https://me:s3cr3t@cdn.example/\n" + everyFilePinned(),
                  "never takes"},
        MirrorRow{"NoHost", "[mirrors]\n1=https:///vyk/\n" + everyFilePinned(), "with a host and a folder"},
        MirrorRow{"ANinthMirror", "[mirrors]\n9=https://cdn.example/\n" + everyFilePinned(), "did you mean"},
        MirrorRow{"AFolderThatIsNoFullPath", "[mirrors]\n1=file:some/folder\n" + everyFilePinned(),
                  "must name a folder as file:///PATH/ or an absolute path"},
        MirrorRow{"AnEncodedLineBreakInItsUser",
                  "[mirrors]\n1=ftp://files%0D%0ADELE%20rates.txt:s3cr3t@cdn.example/\n" + everyFilePinned(),
                  "has a control character in its user once decoded"},
        MirrorRow{"AnEncodedLineBreakInItsPassword",
                  "[mirrors]\n1=ftp://files:s3cr3t%0D%0AQUIT@cdn.example/\n" + everyFilePinned(),
                  "has a control character in its password once decoded"},
        MirrorRow{"AnEncodedLineBreakInItsFolder",
                  "[mirrors]\n1=ftp://cdn.example/pub%0D%0ADELE%20x/\n" + everyFilePinned(),
                  "has a control character in its folder once decoded"}),
    vyk::test::RowName());
