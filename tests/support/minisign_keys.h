#pragma once
// A distributor's key pair made by the real minisign program (without a
// password), which signs files as a distributor would: `minisign -Sm`.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace vyk::test {

class MinisignKeys {
public:
    MinisignKeys()
    {
        made_ = run({"-G", "-W", "-p", folder_.filePath("key.pub"), "-s", folder_.filePath("key.sec")});
        QFile file(folder_.filePath("key.pub"));
        if (made_ && file.open(QIODevice::ReadOnly))
            publicKey_ = QString::fromUtf8(file.readAll()).split('\n').value(1).trimmed();
        EXPECT_TRUE(made_ && publicKey_.startsWith("RW"))
            << "minisign made no key (scripts/test installs Debian's minisign): " << error_.toStdString();
    }

    // The second line of the .pub file: what [release] key= holds.
    const QString& publicKey() const { return publicKey_; }

    // `minisign -Sm FILE` (with the legacy algorithm where `legacy`), leaving
    // FILE.minisig beside it; false when minisign failed.
    bool sign(const QString& file, const QString& trustedComment = {}, bool legacy = false)
    {
        QStringList arguments = {"-S", "-m", file, "-s", folder_.filePath("key.sec")};
        if (legacy)
            arguments << "-l";
        if (!trustedComment.isEmpty())
            arguments << "-t" << trustedComment;
        return run(arguments);
    }

    // What `minisign -Vm FILE -P KEY` says of a signature: the reference.
    bool verifiedByMinisign(const QString& file) { return run({"-V", "-m", file, "-P", publicKey_}); }

    const QString& error() const { return error_; }

private:
    bool run(const QStringList& arguments)
    {
        QProcess minisign;
        minisign.start(QStringLiteral("minisign"), arguments);
        minisign.closeWriteChannel();  // an empty password, where one is asked for
        if (!minisign.waitForFinished(30000)) {
            error_ = minisign.errorString();
            return false;
        }
        error_ = QString::fromUtf8(minisign.readAllStandardError());
        return minisign.exitStatus() == QProcess::NormalExit && minisign.exitCode() == 0;
    }

    QTemporaryDir folder_;
    QString publicKey_;
    QString error_;
    bool made_ = false;
};

}  // namespace vyk::test
