/*
 * Runs three openssl commands in one temporary folder, where each later step reads files the
 * earlier ones left. The path getters only join fixed names, so they lead to finished files once
 * make() has returned true. The folder and keys go when the struct is destroyed.
 */
#pragma once
// Certificates for TLS tests, made with the openssl tool.
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace vyk::test {

// A private authority and a server certificate that it signed for `names`
// (subjectAltName syntax), made with the openssl tool.
struct PrivateCertificates {
    QTemporaryDir dir;
    QString ca() const { return dir.filePath("ca.pem"); }
    QString certificate() const { return dir.filePath("server.pem"); }
    QString key() const { return dir.filePath("server.key"); }
    QString error;

    bool make(const QString& names)
    {
        const auto run = [this](const QStringList& args) {
            QProcess openssl;
            // The bare file names in `args` resolve here, where ca(), certificate() and key()
            // look.
            openssl.setWorkingDirectory(dir.path());
            openssl.start("openssl", args);
            if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0) {
                error = QString::fromLocal8Bit(openssl.readAllStandardError()) + openssl.errorString();
                return false;
            }
            return true;
        };
        // && stops at the first failure, so `error` keeps that command's output; -nodes leaves the
        // keys unencrypted, so no passphrase is asked for.
        return run({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-days",
                    "2", "-subj", "/CN=Test Authority"}) &&
               run({"req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out", "server.csr", "-subj",
                    "/CN=test server"}) &&
               run({"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-out",
                    "server.pem", "-days", "2", "-extfile", writeExtensions(names)});
    }

    QString writeExtensions(const QString& names)
    {
        QFile file(dir.filePath("ext.cnf"));
        file.open(QIODevice::WriteOnly);
        // "DNS:localhost" becomes "subjectAltName=DNS:localhost"; `file` closes on return,
        // flushing this before openssl reads it.
        file.write("subjectAltName=" + names.toUtf8() + "\n");
        return file.fileName();
    }
};

}  // namespace vyk::test
