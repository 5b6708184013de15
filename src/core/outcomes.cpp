#include "core/outcomes.h"

namespace vyk {

QString releaseTimeText(const QDateTime& time)
{
    return time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ"));
}

QString ReleaseRefusal::describe() const
{
    switch (kind) {
    case unavailable:
        return QStringLiteral("The server offers no signed release: %1").arg(detail);
    case notSigned:
        return legacy ? QStringLiteral("The server's release is signed by the distributor's key in minisign's legacy "
                                       "format, which is not taken: %1")
                            .arg(detail)
                      : QStringLiteral("The server's release is not the distributor's: %1").arg(detail);
    case malformed:
        return QStringLiteral("The server's release cannot be read: %1").arg(detail);
    case expired:
        return QStringLiteral("The server's release %1 expired on %2; the distributor signs it again before then%3")
            .arg(version, releaseTimeText(expires),
                 clockSuspect ? QStringLiteral(" (or this computer's clock is wrong: it says %1)").arg(detail)
                              : QString());
    case older:
        return QStringLiteral("The server's release %1 is older than release %2 installed in the folder")
            .arg(version, installed);
    case otherThanRuns:
        return detail;
    }
    return detail;
}

QString byteSizeText(qint64 bytes)
{
    if (bytes < 1000)
        return QStringLiteral("%1 bytes").arg(bytes);
    if (bytes < 1000 * 1000)
        return QStringLiteral("%1 KB").arg(double(bytes) / 1e3, 0, 'f', 1);
    return QStringLiteral("%1 MB").arg(double(bytes) / 1e6, 0, 'f', 1);
}

void RunSummary::add(const QString& name, const FileOutcome& file)
{
    ++count_;
    switch (file.kind) {
    case FileOutcome::fetched:
        ++fetched_;
        bytes_ += file.bytes;
        transferred_ += file.transferred;
        break;
    case FileOutcome::upToDate:
        ++upToDate_;
        break;
    case FileOutcome::kept:
        ++kept_;
        break;
    case FileOutcome::failed:
    case FileOutcome::notBegun:
        failed_ << name;
        break;
    }
}

QString RunSummary::text() const
{
    QStringList parts;
    if (fetched_ > 0)
        parts << QStringLiteral("%1 fetched (%2%3)")
                     .arg(fetched_)
                     .arg(byteSizeText(bytes_),
                          transferred_ != bytes_
                              ? QStringLiteral(", %1 of it in this run").arg(byteSizeText(transferred_))
                              : QString());
    if (upToDate_ > 0)
        parts << QStringLiteral("%1 up to date").arg(upToDate_);
    if (kept_ > 0)
        parts << QStringLiteral("%1 kept").arg(kept_);
    QString text = QStringLiteral("%1 files: %2").arg(count_).arg(parts.join(QStringLiteral(", ")));
    if (!failed_.isEmpty())
        text += QStringLiteral("%1failed: %2")
                    .arg(parts.isEmpty() ? QString() : QStringLiteral("; "), failed_.join(QStringLiteral(", ")));
    return text;
}

}  // namespace vyk
