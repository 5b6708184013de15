#pragma once
// The sample product that the installation tests serve, and the files they
// read and write.
#include "net/transfer_worker.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QHash>
#include <QFile>
#include <QString>
#include <QTest>

#include <gtest/gtest.h>

namespace vyk::test {

inline QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

inline void writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(content);
}

inline bool waitForFile(const QString& path)
{
    for (int i = 0; i < 100 && !QFile::exists(path); ++i)
        QTest::qWait(50);
    return QFile::exists(path);
}

// vyk.exe and the editor's setup are small programs that leave a mark; the
// rest is data.
inline QByteArray productFile(const QString& name)
{
#ifdef _WIN32
    // A Windows program that writes "<its name>.started" into its working folder.
    if (name == "vyk.exe" || name == "webedit-1.0-win32-installer-de.exe") {
        static const QByteArray program = readFile(QStringLiteral(VYK_MARK_STARTED));
        EXPECT_TRUE(program.startsWith("MZ")) << "the program that marks its start was not read: " VYK_MARK_STARTED;
        return program;
    }
#else
    if (name == "vyk.exe")
        return "#!/bin/sh\npwd > vyk-started.txt\n";
    if (name == "webedit-1.0-win32-installer-de.exe")
        return "#!/bin/sh\ntouch \"$HOME/editor-started.txt\"\n";
#endif
    QByteArray data;
    for (int i = 0; i < 2000; ++i)
        data += name.toUtf8() + QByteArray::number(i);
    return data;
}

// The settings' [sha256] section that pins every file of the sample product.
inline QByteArray pinnedDigests()
{
    QByteArray section = "[sha256]\n";
    for (const auto& item : vyk::Manifest::product().entries())
        section += item.name.toUtf8() + "=" +
                   QCryptographicHash::hash(productFile(item.name), QCryptographicHash::Sha256).toHex() + "\n";
    return section;
}

// The staging files left in `folder` that are not what a run that ended
// early keeps: a start of a sample product's file (or of what `served`
// serves in its place), under the name that ties it to that file's pinned
// digest. (Empty when nothing else is left.)
inline QStringList unexpectedStaging(const QString& folder, const QHash<QString, QByteArray>& served = {})
{
    QStringList unexpected;
    const QDir dir(folder);
    for (const QString& entry : dir.entryList({"~$*"}, QDir::Files | QDir::Hidden | QDir::System)) {
        bool kept = false;
        for (const auto& item : vyk::Manifest::product().entries()) {
            const QByteArray whole = productFile(item.name);
            const QByteArray tag = QCryptographicHash::hash(whole, QCryptographicHash::Sha256).toHex().left(16);
            if (entry == "~$" + item.name + "." + QString::fromLatin1(tag) + ".tmp") {
                const QByteArray staged = readFile(dir.filePath(entry));
                kept = !staged.isEmpty() && served.value(item.name, whole).startsWith(staged);
            }
        }
        if (!kept)
            unexpected << entry;
    }
    return unexpected;
}

// The first line of a start mark: the folder the program ran in.
inline QByteArray markedFolder(const QString& path)
{
    QByteArray content = readFile(path);
    if (content.startsWith("\xEF\xBB\xBF"))
        content.remove(0, 3);
    return content.split('\n').constFirst().trimmed();
}

}  // namespace vyk::test
