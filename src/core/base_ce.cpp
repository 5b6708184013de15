/*
 * Decides whether open sessions and the free disk space let an installation go on, with the
 * question to the user and the disk query passed in as functions. A sessions file streams through
 * SessionLineCounter: feed holds back the first three bytes, decide picks the encoding from them,
 * feedUnits forms characters and unit counts the line ends; lines closes the count and must come
 * after the last piece. askWhileSessionsListed repeats that read after each OK, and
 * evaluateFreeSpace turns one disk query into a label and a verdict.
 */
#include "core/base_ce.h"

#include "core/language.h"
#include "platform/files.h"
#include "core/bar_list.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <limits>
#include <QStringList>

namespace vyk {

void SessionLineCounter::feed(const char* data, qsizetype size)
{
    if (mode_ == Mode::Start) {
        // The first three bytes tell the encoding (a byte order mark) or not.
        const qsizetype take = std::min<qsizetype>(size, 3 - head_.size());
        // Pieces may be as short as one byte, so the head fills across calls; the rest of this
        // piece is counted only after decide has passed on the head.
        head_.append(data, take);
        data += take;
        size -= take;
        if (head_.size() < 3)
            return;
        decide();
    }
    feedUnits(data, size);
}

void SessionLineCounter::decide()
{
    QByteArray head;
    head.swap(head_);
    // Only the mark is skipped. After a two-byte UTF-16 mark the third byte is already half a
    // character, which feedUnits keeps in pendingByte_ until its partner arrives: FF FE 0D, then
    // 00, gives a CR.
    qsizetype skip = 0;
    if (head.startsWith("\xEF\xBB\xBF")) {
        mode_ = Mode::Bytes;
        skip = 3;
    } else if (head.startsWith("\xFF\xFE")) {
        mode_ = Mode::Utf16Le;
        skip = 2;
    } else if (head.startsWith("\xFE\xFF")) {
        mode_ = Mode::Utf16Be;
        skip = 2;
    } else {
        mode_ = Mode::Bytes;
    }
    feedUnits(head.constData() + skip, head.size() - skip);
}

void SessionLineCounter::feedUnits(const char* data, qsizetype size)
{
    if (mode_ == Mode::Bytes) {
        for (qsizetype i = 0; i < size; ++i)
            unit(char16_t(static_cast<unsigned char>(data[i])));
        return;
    }
    for (qsizetype i = 0; i < size; ++i) {
        const int byte = static_cast<unsigned char>(data[i]);
        if (pendingByte_ < 0) {
            pendingByte_ = byte;
            continue;
        }
        const int lo = mode_ == Mode::Utf16Le ? pendingByte_ : byte;
        const int hi = mode_ == Mode::Utf16Le ? byte : pendingByte_;
        pendingByte_ = -1;
        unit(char16_t(lo | (hi << 8)));
    }
}

void SessionLineCounter::unit(char16_t c)
{
    // CR, LF and CR LF each end a line.
    if (afterCr_ && c == u'\n') {
        // The CR has already ended the line, so its LF is dropped, even when it comes in the next
        // piece. "a", CR, LF, "b" makes one ended line and one open line, 2 in all.
        afterCr_ = false;
        return;
    }
    afterCr_ = c == u'\r';
    if (c == u'\r' || c == u'\n') {
        ++lines_;
        open_ = false;
    } else {
        open_ = true;
    }
}

int SessionLineCounter::lines()
{
    // With fewer than three bytes in the whole file the encoding is still undecided and the held
    // bytes are uncounted: "ab" becomes one line here, an empty file none.
    if (mode_ == Mode::Start)
        decide();
    const qint64 total = lines_ + (open_ ? 1 : 0);
    return static_cast<int>(std::min<qint64>(total, std::numeric_limits<int>::max()));
}

int countSessionLines(const QByteArray& content)
{
    SessionLineCounter counter;
    counter.feed(content.constData(), content.size());
    return counter.lines();
}

QString sessionsQuestion(int language)
{
    // Codes of the marked lines: 16 turns bold on, 17 ends it, and 3 takes the next unit, 8, as
    // the font size of the second piece.
    const QChar bold(16), plain(17), size(3), eight(8);
    QString before, key, after, second;
    switch (language) {
    case 0:
        before = QStringLiteral("Anwendung auf allen Geräten ");
        key = QStringLiteral("beenden");
        after = QStringLiteral(" - bereit ?");
        second = QStringLiteral("Nein: Meldung ist falsch");
        break;
    case 1:
        key = QStringLiteral("Quitter l'application");
        after = QStringLiteral(" partout - prêt ?");
        second = QStringLiteral("Non: Message est faux");
        break;
    default:
        key = QStringLiteral("Close the application");
        after = QStringLiteral(" on all devices - ready ?");
        second = QStringLiteral("No: Message is incorrect");
        break;
    }
    return before + bold + key + plain + after + QChar(barChar) + size + eight + second;
}

SessionsFile readSessionsFile(const QString& path)
{
    SessionsFile file;
    const QFileInfo info(path);
    // exists() follows a link and is false when the target is gone; isSymLink() sends such a link
    // on to the read instead of taking it as absent.
    if (!info.exists() && !info.isSymLink())
        return file;
    SessionLineCounter counter;
    const platform::CopyRead read = platform::readLocalCopy(
        path.toStdString(),
        [&counter](const char* data, std::size_t size) { counter.feed(data, static_cast<qsizetype>(size)); }, nullptr);
    if (read.outcome == platform::CopyRead::read) {
        file.sessions = counter.lines();
        return file;
    }
    file.readable = false;
    file.error =
        read.error.empty() ? QStringLiteral("it is not a file that can be read") : QString::fromStdString(read.error);
    return file;
}

QString SessionsFile::describe(const QString& path) const
{
    if (!readable)
        return QStringLiteral("Sessions file %1 could not be read: %2").arg(path, error);
    return QStringLiteral("Sessions file %1: %2 open session(s)").arg(path).arg(sessions);
}

void askWhileSessionsListed(const QString& path, const SessionsAsker& ask)
{
    const QString question = sessionsQuestion(uiLanguage);
    // Outlives each pass, so that a pass that learns nothing keeps the last count. Starting at 0,
    // a file that is missing or unreadable from the beginning raises no question.
    int sessions = 0;
    for (;;) {
        // A file that cannot be read now, or is gone for a moment (a sync
        // client replacing it), counts as unchanged.
        if (const QFileInfo info(path); info.exists() || info.isSymLink())
            if (const SessionsFile now = readSessionsFile(path); now.readable)
                sessions = now.sessions;
        if (sessions == 0)
            break;
        if (ask(QString::number(sessions) + QStringLiteral("x active"), question) != 1)
            break;  // the user declared the report wrong
    }
}

bool checkActiveSessions(const QString& path, const SessionsAsker& ask)
{
    askWhileSessionsListed(path, ask);
    platform::deleteFile(path.toStdString());  // a failed deletion is ignored
    return true;
}

char16_t upcaseLatin1(char16_t c)
{
    // Changes only the listed letters: é (E9) becomes É (C9), while ã (E3) stays.
    if (c >= 0xE0 && c <= 0xFC) {
        switch (c) {
        case 0xE0:
        case 0xE2:
        case 0xE4:
        case 0xE7:
        case 0xE8:
        case 0xE9:
        case 0xEA:
        case 0xEB:
        case 0xEC:
        case 0xED:
        case 0xEE:
        case 0xEF:
        case 0xF4:
        case 0xF6:
        case 0xF9:
        case 0xFA:
        case 0xFB:
        case 0xFC:
            return static_cast<char16_t>(c - 0x20);
        default:
            return c;
        }
    }
    if (c >= u'a' && c <= u'z')
        return static_cast<char16_t>(c & ~0x20);
    return c;
}

QString freeSpaceFigure(std::int64_t bytes)
{
    // GiB with two decimals, rounded: 9 MiB is "0.01 GB", 1,050 MiB "1.03 GB".
    return QString::number(double(std::max<std::int64_t>(bytes, 0)) / double(std::int64_t(1) << 30), 'f', 2) +
           QStringLiteral(" GB");
}

FreeSpaceReport evaluateFreeSpace(const QString& path, std::int32_t requiredMB, std::int32_t oldMB,
                                  const DiskQuery& query, PathRules rules)
{
    FreeSpaceReport report;
    std::string where;
    QString name;
    if (rules == PathRules::Windows) {
        // Only the first unit counts: "d:\x" and "d" both ask for "d:\", and the label keeps the
        // letter's case as typed.
        const char16_t letter = path.isEmpty() ? 0 : upcaseLatin1(path[0].unicode());
        if (letter < u'A' || letter > u'Z')
            return report;  // no drive letter: the label stays as it is
        name = path.left(1);
        where = (name + QStringLiteral(":\\")).toStdString();
    } else {
        if (!path.startsWith(QLatin1Char('/')))
            return report;
        where = path.toStdString();
    }

    const platform::DiskSpace space = query(where);
    if (!space.ok) {
        // No verdict without figures: mayStart stays false, and so does warn, as a shortage is not
        // known.
        report.label = QStringLiteral("drive not avail.");
        return report;
    }
    if (rules == PathRules::Posix)
        name = QString::fromStdString(space.volume);

    QString label = name + QStringLiteral(": ") + freeSpaceFigure(space.freeBytes) + QStringLiteral(" free space  -") +
                    QString::number(requiredMB) + QStringLiteral(" MB required");
    if (oldMB > 0)
        label += QStringLiteral("  +") + QString::number(oldMB) + QStringLiteral(" MB old");
    report.label = label;

    // The byte figures of the two MiB counts are formed in 32-bit arithmetic.
    const std::int32_t requiredBytes = requiredMB * (std::int32_t(1) << 20);
    const std::int32_t oldBytes = oldMB * (std::int32_t(1) << 20);
    // The old files' space counts as regained. With 10,485,760 bytes free, 10 MB required and none
    // old, the margin is 0, which is not enough to start. Counts up to 2047 MB fit the 32-bit
    // products.
    const std::int64_t margin = space.freeBytes - requiredBytes + oldBytes;
    report.mayStart = margin > 0;
    report.warn = !report.mayStart;
    return report;
}

}  // namespace vyk
