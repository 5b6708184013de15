#include "run/run_lock.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>

namespace vyk {

RunLock::RunLock(const QString& folder)
{
    // The folder as the system names it, whatever way it was typed; case
    // does not count where the file system does not count it either.
    QString key = QFileInfo(folder).canonicalFilePath();
    if (key.isEmpty())
        key = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
#ifdef _WIN32
    key = key.toLower();
#endif
    const QByteArray name = QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex().left(24);
    lock_ = std::make_unique<QLockFile>(
        QDir::temp().filePath(QStringLiteral("vykInst-%1.lock").arg(QString::fromLatin1(name))));
    // A run's lock never grows stale while it runs: only a dead process's
    // lock is taken over (QLockFile looks at the process).
    lock_->setStaleLockTime(0);
    held_ = lock_->tryLock(0);
    if (!held_) {
        qint64 pid = 0;
        QString host;
        QString application;
        if (lock_->getLockInfo(&pid, &host, &application))
            holder_ = QStringLiteral("process %1").arg(pid);
    }
}

QString RunLock::busyText(const QString& folder) const
{
    return QStringLiteral("Another installation into %1 is running on this computer%2: wait until it has ended, "
                          "then install again; nothing was done")
        .arg(QDir::toNativeSeparators(folder), holder_.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(holder_));
}

}  // namespace vyk
