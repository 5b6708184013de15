/*
 * Turns signed release bytes, from the server or from the folder, into a checked Release or a
 * reason for refusing them. Both routes verify the signature first and parse second, so the parser
 * sees only bytes that one of the keys signed. The server's route then also checks expiry and
 * compares the version with the installed one, while the folder's route skips both, so an expired
 * release there still counts as the one not to go below. Parsing reports trouble by throwing
 * VykError, which both routes catch and turn into a refusal or a note.
 */
#include "net/release.h"

#include "core/error.h"
#include "net/ini_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

// (This runs on a connection's thread: no Qt regular expression here.)

namespace vyk {
namespace {

// Larger than any file of the product can be: a size past it is no size.
constexpr qint64 kMaxFileSize = qint64(1) << 40;
// An expiry this far behind the computer's clock hints at the clock.
constexpr qint64 kClockSuspectSeconds = 30 * 24 * 3600;

bool allDigits(const QString& text)
{
    if (text.isEmpty())
        return false;
    for (const QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

// Takes lower-case letters only; parseRelease lowers the digest before asking, so upper-case
// digits in a release still pass.
bool isHexDigest(const QString& text)
{
    if (text.size() != 64)
        return false;
    for (const QChar c : text)
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))))
            return false;
    return true;
}

}  // namespace

// Keeps absence and failure apart: a missing file gives nothing, while a directory, an oversized
// file or one that will not open throws. installedRelease and pendingRelease turn the throw into a
// note.
std::optional<QByteArray> readSmallFile(const QString& path, qsizetype limit)
{
    const QFileInfo info(path);
    if (!info.exists())
        return std::nullopt;
    QFile file(path);
    if (!info.isFile() || info.size() > limit || !file.open(QIODevice::ReadOnly))
        throw VykError(QStringLiteral("%1 cannot be read as a file of at most %2 bytes%3")
                           .arg(QDir::toNativeSeparators(path))
                           .arg(limit)
                           .arg(file.errorString().isEmpty() ? QString() : QStringLiteral(": ") + file.errorString()));
    // The read is bounded as well as the size check above, so a file that grows in between cannot
    // fill the memory.
    return file.read(limit + 1);
}

bool isVersion(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    // Empty text splits into one empty part and "1..2" has one in the middle, so allDigits refuses
    // both. Nine digits at most keep each number well inside the 64 bits that compareVersions
    // uses.
    for (const QString& part : parts)
        if (!allDigits(part) || part.size() > 9)
            return false;
    return true;
}

int compareVersions(const QString& a, const QString& b)
{
    const QStringList left = a.split(QLatin1Char('.'));
    const QStringList right = b.split(QLatin1Char('.'));
    for (qsizetype i = 0; i < std::max(left.size(), right.size()); ++i) {
        // A missing part counts as 0, so "2027" equals "2027.0". For "2027.10" against "2027.9"
        // the first parts tie, then 10 against 9 returns 1, where a comparison as text would put 9
        // ahead. Pass only texts that isVersion accepts: a part that is no number converts to 0
        // without a complaint.
        const qint64 x = i < left.size() ? left[i].toLongLong() : 0;
        const qint64 y = i < right.size() ? right[i].toLongLong() : 0;
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

QDateTime parseReleaseTime(const QString& text)
{
    // yyyy-MM-ddTHH:mm:ssZ, nothing more or less.
    static const char* const form = "dddd-dd-ddTdd:dd:ddZ";
    // Has to come before the loop, which indexes `form` by the position in `text`.
    if (text.size() != 20)
        return {};
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char want = form[i];
        const QChar c = text[i];
        if (want == 'd' ? !(c >= QLatin1Char('0') && c <= QLatin1Char('9')) : c != QLatin1Char(want))
            return {};
    }
    // The shape alone lets a month 13 through; this conversion refuses it. The shape check is
    // needed in turn because Qt's ISO parser also takes other forms, such as a time without the Z,
    // which it reads as local time.
    QDateTime time = QDateTime::fromString(text, Qt::ISODate);
    if (!time.isValid())
        return {};
    return time.toUTC();
}

QString contentPath(const QByteArray& sha256)
{
    return QStringLiteral("by-hash/sha256/") + QString::fromLatin1(sha256.toLower());
}

Release parseRelease(const QByteArray& bytes, const QString& shownName, const QStringList& files)
{
    const IniFile ini = IniFile::parse(bytes, shownName);
    // Builds the error and leaves the throwing to the caller, so that each refusal below shows as
    // a `throw`.
    const auto refuse = [&](const QString& what) {
        return VykError(QStringLiteral("The release %1 %2").arg(shownName, what));
    };
    // One word on everything: a second one would be read past by some
    // readers and not by others.
    if (const std::optional<IniFile::Repeat> repeat = ini.firstRepeat())
        throw refuse(repeat->key.isEmpty() ? QStringLiteral("opens section [%1] again (line %2; first at line %3)")
                                                 .arg(repeat->section)
                                                 .arg(repeat->line)
                                                 .arg(repeat->first)
                                           : QStringLiteral("sets %1 in section [%2] again (line %3; first at line %4)")
                                                 .arg(repeat->key, repeat->section)
                                                 .arg(repeat->line)
                                                 .arg(repeat->first));
    const QString releaseSection = QStringLiteral("release");
    const QString sha256Section = QStringLiteral("sha256");
    const QString sizeSection = QStringLiteral("size");
    for (const QString& section : ini.sections())
        if (section != releaseSection && section != sha256Section && section != sizeSection)
            throw refuse(
                QStringLiteral("has a section [%1] (line %2); a release has only [release], [sha256] and [size]")
                    .arg(section)
                    .arg(ini.line(section)));
    // Together with the loop above this makes the three sections both required and the only ones
    // allowed.
    for (const QString& section : {releaseSection, sha256Section, sizeSection})
        if (!ini.hasSection(section))
            throw refuse(QStringLiteral("has no section [%1]").arg(section));

    Release release;
    for (const QString& key : ini.keys(releaseSection))
        if (key != QLatin1String("version") && key != QLatin1String("expires") && key != QLatin1String("layout"))
            throw refuse(QStringLiteral("sets %1 in section [release] (line %2), which a release does not have; it "
                                        "has version, expires and layout")
                             .arg(key)
                             .arg(ini.line(releaseSection, key)));
    // The key may be left out, and byHash then stays false. A layout with another value is refused
    // rather than ignored.
    if (const std::optional<QString> layout = ini.value(releaseSection, QStringLiteral("layout"))) {
        if (layout->trimmed() != QLatin1String("by-hash"))
            throw refuse(QStringLiteral("has layout=%1 in section [release] (line %2); the layout it knows is by-hash")
                             .arg(layout->trimmed())
                             .arg(ini.line(releaseSection, QStringLiteral("layout"))));
        release.byHash = true;
    }
    // A missing version becomes empty text, which isVersion refuses, so one check covers both the
    // absent and the malformed case. The expiry below is handled the same way.
    release.version = ini.value(releaseSection, QStringLiteral("version")).value_or(QString()).trimmed();
    if (!isVersion(release.version))
        throw refuse(
            QStringLiteral("has no version of numbers separated by dots (\"2027.10\") in section [release]%1")
                .arg(release.version.isEmpty() ? QString() : QStringLiteral(", but \"%1\"").arg(release.version)));
    const QString expires = ini.value(releaseSection, QStringLiteral("expires")).value_or(QString()).trimmed();
    release.expires = parseReleaseTime(expires);
    if (!release.expires.isValid())
        throw refuse(QStringLiteral("has no expires of the form 2027-04-01T00:00:00Z (UTC) in section [release]%1")
                         .arg(expires.isEmpty() ? QString() : QStringLiteral(", but \"%1\"").arg(expires)));

    // This pass refuses names outside `files`, and the next one requires each of `files` in both
    // sections. Between them the release names exactly the download list, upper and lower case
    // being distinct.
    for (const QString& section : {sha256Section, sizeSection})
        for (const QString& key : ini.keys(section))
            if (!files.contains(key))
                throw refuse(
                    QStringLiteral("names \"%1\" in section [%2] (line %3), which is no file of the download list")
                        .arg(key, section)
                        .arg(ini.line(section, key)));
    for (const QString& file : files) {
        const std::optional<QString> digest = ini.value(sha256Section, file);
        if (!digest)
            throw refuse(QStringLiteral("has no digest for %1 in section [sha256]").arg(file));
        const QString hex = digest->trimmed().toLower();
        if (!isHexDigest(hex))
            throw refuse(
                QStringLiteral("gives %1 a digest in section [sha256] (line %2) that is not 64 hexadecimal digits")
                    .arg(file)
                    .arg(ini.line(sha256Section, file)));
        release.sha256.insert(file, hex.toLatin1());
        const std::optional<QString> size = ini.value(sizeSection, file);
        if (!size)
            throw refuse(QStringLiteral("has no size for %1 in section [size]").arg(file));
        const QString text = size->trimmed();
        // The cap is 1099511627776, a number of 13 digits. Checking the length before the
        // conversion keeps it from overflowing, and the last test catches 13-digit numbers above
        // the cap, such as 2000000000000. A size of 0 passes.
        if (!allDigits(text) || text.size() > 13 || text.toLongLong() > kMaxFileSize)
            throw refuse(QStringLiteral("gives %1 a size in section [size] (line %2) that is not a number of bytes")
                             .arg(file)
                             .arg(ini.line(sizeSection, file)));
        release.sizes.insert(file, text.toLongLong());
    }
    return release;
}

QString AcceptedRelease::describe() const
{
    return QStringLiteral("Release %1, signed by key %2, expires %3")
        .arg(release.version, keyIdText, releaseTimeText(release.expires));
}

ReleaseVerdict checkRelease(const QByteArray& bytes, const QByteArray& signature, const QList<MinisignKey>& keys,
                            const QDateTime& now, const std::optional<Release>& installed, const QStringList& files)
{
    ReleaseVerdict verdict;
    // The order of the checks matters: nothing in `bytes` is read as a release, not even its
    // version for a message, until the signature holds.
    const MinisignVerdict signedBy = verifyMinisign(bytes, signature, keys);
    if (!signedBy.verified) {
        verdict.refusal.kind = ReleaseRefusal::notSigned;
        verdict.refusal.legacy = signedBy.legacy;
        verdict.refusal.detail = QStringLiteral("%1: %2").arg(kReleaseSignatureFile, signedBy.error);
        return verdict;
    }
    Release release;
    try {
        release = parseRelease(bytes, QStringLiteral("the server's ") + kReleaseFile, files);
    } catch (const VykError& error) {
        verdict.refusal.kind = ReleaseRefusal::malformed;
        verdict.refusal.detail = error.message();
        return verdict;
    }
    // Set before the expiry and age checks so that those refusals carry the version too;
    // ReleaseGate::judge relies on it to learn what a source serves. An unsigned or malformed
    // release leaves it unset.
    verdict.refusal.version = release.version;
    // The moment of expiry itself already counts as expired.
    if (now >= release.expires) {
        verdict.refusal.kind = ReleaseRefusal::expired;
        verdict.refusal.expires = release.expires;
        // A release that expired on 1 April and is checked on 20 April is simply expired; checked
        // on 5 May it is 34 days past, over the 30, and the clock is suspected.
        verdict.refusal.clockSuspect = release.expires.secsTo(now) > kClockSuspectSeconds;
        verdict.refusal.detail = releaseTimeText(now);
        return verdict;
    }
    // Only a strictly older version is refused, so the installed release can be taken again, for a
    // repair for example.
    if (installed && compareVersions(release.version, installed->version) < 0) {
        verdict.refusal.kind = ReleaseRefusal::older;
        verdict.refusal.installed = installed->version;
        return verdict;
    }
    // The served bytes are kept beside the parsed release because the signature covers exactly
    // those bytes; text written anew from the parsed values would not verify in a later run.
    verdict.accepted = AcceptedRelease{release, bytes, signature, signedBy.keyIdText, signedBy.trustedComment};
    return verdict;
}

namespace {

// A release and its signature as a folder holds them, counted only when the
// signature verifies with one of `keys` and it reads as a release. `what`
// names it in the note.
std::optional<Release> countedRelease(const std::optional<QByteArray>& bytes,
                                      const std::optional<QByteArray>& signature, const QList<MinisignKey>& keys,
                                      const QStringList& files, const QString& what, QString* note)
{
    const auto skip = [&](const QString& why) -> std::optional<Release> {
        if (note)
            *note = QStringLiteral("%1 is not counted: %2").arg(what, why);
        return std::nullopt;
    };
    // Neither part present is the normal state of a folder without a release and leaves no note;
    // one without the other does.
    if (!bytes && !signature)
        return std::nullopt;
    if (!bytes || !signature)
        return skip(QStringLiteral("%1 is missing").arg(bytes ? kReleaseSignatureFile : kReleaseFile));
    const MinisignVerdict signedBy = verifyMinisign(*bytes, *signature, keys);
    if (!signedBy.verified)
        return skip(signedBy.error);
    try {
        return parseRelease(*bytes, QStringLiteral("in the folder"), files);
    } catch (const VykError& error) {
        return skip(error.message());
    }
}

}  // namespace

// Joins `folder` and the file names without a separator, so `folder` must end in one. Exceptions
// from reading end here: the caller gets nothing and, if it asked, a note.
std::optional<Release> installedRelease(const QString& folder, const QList<MinisignKey>& keys, const QStringList& files,
                                        QString* note)
{
    const QString what = QStringLiteral("The folder's release");
    try {
        return countedRelease(readSmallFile(folder + kReleaseFile, kMaxReleaseFile),
                              readSmallFile(folder + kReleaseSignatureFile, kMaxReleaseSignature), keys, files, what,
                              note);
    } catch (const VykError& error) {
        if (note)
            *note = QStringLiteral("%1 is not counted: %2").arg(what, error.message());
        return std::nullopt;
    }
}

QByteArray pendingRecord(const QByteArray& release, const QByteArray& signature)
{
    QByteArray record = signature;
    // The reader finds the release by counting four newlines. A signature whose last line has none
    // would otherwise run into the release's first line.
    if (!record.endsWith('\n'))
        record += '\n';
    return record + release;
}

std::optional<Release> pendingRelease(const QString& folder, const QList<MinisignKey>& keys, const QStringList& files,
                                      QString* note)
{
    const QString what = QStringLiteral("The folder's pending release");
    std::optional<QByteArray> record;
    try {
        // Signature and release share one file, so a single write records both and they cannot
        // come from different runs. The limit is the sum of the two single limits.
        record = readSmallFile(folder + kPendingReleaseFile, kMaxReleaseFile + kMaxReleaseSignature);
    } catch (const VykError& error) {
        if (note)
            *note = QStringLiteral("%1 is not counted: %2").arg(what, error.message());
        return std::nullopt;
    }
    if (!record)
        return std::nullopt;
    // The signature's four lines, then the release.
    qsizetype at = 0;
    // Moves `at` to just past the fourth newline. For "a\nb\nc\nd\nR" it goes 2, 4, 6, 8: the
    // first 8 bytes are the signature and "R" is the release. With fewer than four newlines it
    // becomes -1 and the loop ends.
    for (int line = 0; line < 4 && at >= 0; ++line) {
        const qsizetype end = record->indexOf('\n', at);
        at = end < 0 ? -1 : end + 1;
    }
    if (at < 0) {
        if (note)
            *note = QStringLiteral("%1 is not counted: it is no record of a release").arg(what);
        return std::nullopt;
    }
    // Both halves go through the same signature and format checks as an installed release, so an
    // edited record is not counted.
    return countedRelease(record->mid(at), record->left(at), keys, files, what, note);
}

}  // namespace vyk
