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
        return QStringLiteral("The server's release is not the distributor's: %1").arg(detail);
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

}  // namespace vyk
