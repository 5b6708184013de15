#include "net/ftp_replies.h"

#include <QStringList>

// The replies are read without Qt's regular expressions: they are read on the
// connections' threads, and with MinGW the thread-local state that those
// leave behind crashes at a thread's end.

namespace vyk {

qint64 statedSizeInReply(const QString& line)
{
    // "(<digits> bytes)", the first one in the line. (No regular expression:
    // this runs on the connections' threads, and with MinGW the thread-local
    // state that Qt's regular expressions leave behind crashes at a thread's
    // end.)
    static const QLatin1String bytes(" bytes)");
    for (qsizetype open = line.indexOf(QLatin1Char('(')); open >= 0; open = line.indexOf(QLatin1Char('('), open + 1)) {
        qsizetype end = open + 1;
        while (end < line.size() && line[end] >= QLatin1Char('0') && line[end] <= QLatin1Char('9'))
            ++end;
        if (end == open + 1 || QStringView(line).mid(end, bytes.size()) != bytes)
            continue;
        // A number too large for a size says nothing (not "0 bytes").
        bool ok = false;
        const qint64 size = QStringView(line).mid(open + 1, end - open - 1).toLongLong(&ok);
        return ok ? size : -1;
    }
    return -1;
}

QHash<QString, qint64> parseMlsdSizes(const QByteArray& listing)
{
    // Each line: facts "name=value;" up to a blank, then the file's name.
    QHash<QString, qint64> sizes;
    for (QByteArray line : listing.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        const qsizetype blank = line.indexOf(' ');
        if (blank <= 0)
            continue;
        const QString name = QString::fromUtf8(line.mid(blank + 1));
        bool isFile = false;
        qint64 size = -1;
        for (const QByteArray& fact : line.left(blank).split(';')) {
            const qsizetype equals = fact.indexOf('=');
            if (equals <= 0)
                continue;
            const QByteArray key = fact.left(equals).toLower();
            const QByteArray value = fact.mid(equals + 1);
            if (key == "type")
                isFile = value.toLower() == "file";
            else if (key == "size") {
                bool ok = false;
                const qint64 parsed = value.toLongLong(&ok);
                size = ok && parsed >= 0 ? parsed : -1;
            }
        }
        if (isFile && size >= 0 && !name.isEmpty())
            sizes.insert(name, size);
    }
    return sizes;
}

bool isServerBusyReply(const QString& reply)
{
    if (reply.startsWith(QLatin1String("421")))
        return true;
    if (!reply.startsWith(QLatin1String("530")))
        return false;
    // ProFTPD: "530 Sorry, the maximum number of clients (5) from your host
    // are already connected."; others: "too many users", "max clients".
    static const char* const full[] = {"too many",      "maximum number",      "max clients",
                                       "max users",     "max connections",     "maximum clients",
                                       "maximum users", "maximum connections", "already connected"};
    for (const char* words : full)
        if (reply.contains(QLatin1String(words), Qt::CaseInsensitive))
            return true;
    return false;
}

int passivePortInReply(const QString& reply)
{
    const qsizetype open = reply.indexOf(QLatin1Char('('));
    const qsizetype close = reply.indexOf(QLatin1Char(')'), open);
    if (open < 0 || close < 0)
        return -1;
    const QString inside = reply.mid(open + 1, close - open - 1);
    bool ok = false;
    if (reply.startsWith(QLatin1String("229"))) {
        const int port = inside.section(QLatin1Char('|'), 3, 3).toInt(&ok);
        return ok && port > 0 && port <= 0xFFFF ? port : -1;
    }
    const QStringList parts = inside.split(QLatin1Char(','));
    if (parts.size() != 6)
        return -1;
    bool high = false;
    bool low = false;
    const int first = parts[4].trimmed().toInt(&high);
    const int second = parts[5].trimmed().toInt(&low);
    if (!high || !low || first < 0 || first > 255 || second < 0 || second > 255)
        return -1;
    const int port = first * 256 + second;
    return port > 0 ? port : -1;
}

}  // namespace vyk
