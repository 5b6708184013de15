#include "net/server_settings.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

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

} // namespace

TEST(ServerSettings, ReadsTheIniWithDefaults)
{
    QTemporaryDir dir;
    const QString ini = writeIni(dir, "[server]\nhost=ftp.example.test:2121\npassword=abcdefghijklmno\n"
                                      "[sha256]\nvyk.exe=" + digest.toUpper() + "\n");
    const vyk::ServerSettings s = vyk::loadServerSettings(QProcessEnvironment(), ini);
    EXPECT_EQ(s.host, "ftp.example.test:2121");
    EXPECT_EQ(s.user, "files");
    EXPECT_EQ(s.password, "abcdefghijklmno");
    EXPECT_FALSE(s.tlsRequired);
    EXPECT_EQ(s.sha256.value("vyk.exe"), digest) << "digests are kept in lower case";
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
}

TEST(ServerSettings, MissingOrMalformedValuesStopWithAClearMessage)
{
    QTemporaryDir dir;
    QProcessEnvironment none;
    EXPECT_TRUE(errorOf(none, writeIni(dir, "[server]\npassword=x\n")).startsWith("No FTP server is configured"));
    EXPECT_TRUE(errorOf(none, writeIni(dir, "[server]\nhost=h\n")).startsWith("No FTP password is configured"));
    EXPECT_TRUE(errorOf(none, writeIni(dir, "[server]\nhost=h\npassword=x\ntls=maybe\n")).contains("\"maybe\""));
    EXPECT_TRUE(errorOf(none, writeIni(dir, "[server]\nhost=h\npassword=x\n[sha256]\nvyk.exe=12\n")).contains("vyk.exe"));
    QProcessEnvironment missingFile;
    missingFile.insert("VYKINST_CONFIG", dir.filePath("nope.ini"));
    EXPECT_TRUE(errorOf(missingFile, {}).contains("does not exist"));
}
