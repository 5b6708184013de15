/*
 * Copies a signed release folder into a destination folder, then clears out what old releases left
 * there. uploadRelease runs checkedRelease before it writes anything, so a refused release leaves
 * the destination as it was. From then on the accepted release's digests decide what is copied and
 * to which paths, in a fixed order that ends with the release file itself. After that,
 * removeUnkept reads the records under the releases folder, the new one among them, to decide what
 * may go. One UploadResult gathers the refusal, the progress lines and the removed paths on the
 * way.
 */
#include "tools/upload.h"

#include "core/error.h"
#include "core/manifest.h"
#include "net/release.h"
#include "tools/publish.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <optional>

namespace vyk {
namespace {

const QString kReleasesFolder = QStringLiteral("releases");

// What is there of a small file; nothing where it is not there, or not readable.
std::optional<QByteArray> readIfThere(const QString& path, qsizetype limit)
{
    // A VykError from the read counts as "not there", so callers have one case to handle:
    // checkedRelease refuses the upload, recordedReleases passes over the record.
    try {
        return readSmallFile(path, limit);
    } catch (const VykError&) {
        return std::nullopt;
    }
}

// The releases that `destination` records, newest first, each with the digests it names.
struct Recorded {
    QString version;
    QString path;
    // Held in lower case, so that the same digest written in another case in two records still
    // counts as one in the comparison of removeUnkept.
    QSet<QByteArray> digests;
};

QList<Recorded> recordedReleases(const QString& destination, const QStringList& files)
{
    QList<Recorded> recorded;
    // Where the folder does not exist yet, as before a first upload, the listing is empty and so
    // is the result.
    const QDir folder(QDir(destination).filePath(kReleasesFolder));
    for (const QFileInfo& file : folder.entryInfoList({QStringLiteral("*.ini")}, QDir::Files)) {
        const std::optional<QByteArray> bytes = readIfThere(file.absoluteFilePath(), kMaxReleaseFile);
        if (!bytes)
            continue;
        // The try stands inside the loop so that one record that does not parse is passed over
        // alone. It takes no place among the releases to keep, and removeUnkept does not delete
        // it.
        try {
            const Release release = parseRelease(*bytes, file.fileName(), files);
            Recorded one{release.version, file.absoluteFilePath(), {}};
            for (const QByteArray& digest : release.sha256)
                one.digests.insert(digest.toLower());
            recorded << one;
        } catch (const VykError&) {
            // Not one of ours: left as it is.
        }
    }
    // removeUnkept relies on this order: it keeps by position, the first `keep` entries.
    std::sort(recorded.begin(), recorded.end(),
              [](const Recorded& a, const Recorded& b) { return compareVersions(a.version, b.version) > 0; });
    return recorded;
}

// What only releases older than the last `keep` used goes, with their records.
void removeUnkept(const QString& destination, int keep, const QStringList& files, UploadResult& result)
{
    const QList<Recorded> recorded = recordedReleases(destination, files);
    // Releases share files that did not change between them, so the kept digests are gathered
    // before anything is removed. With keep 2 and records 2027.12, 2027.11 and 2027.10, a file
    // that 2027.10 shares with 2027.11 stays, and one that 2027.10 alone names goes.
    QSet<QByteArray> kept;
    for (int i = 0; i < recorded.size() && i < keep; ++i)
        kept.unite(recorded[i].digests);
    // With no more than `keep` records this loop does not run. A digest that two old releases
    // share is listed once: the second remove finds no file and returns false.
    for (int i = keep; i < recorded.size(); ++i) {
        for (const QByteArray& digest : recorded[i].digests)
            if (!kept.contains(digest) && QFile::remove(QDir(destination).filePath(contentPath(digest))))
                result.removed << contentPath(digest);
        // The record goes after its content: if the run ends in between, the record still names
        // what is left, and the next upload tries again.
        QFile::remove(recorded[i].path);
        result.removed << kReleasesFolder + QLatin1Char('/') + QFileInfo(recorded[i].path).fileName();
    }
}

// The release in `folder`, checked: signed by `keys`, not expired, newer
// than what `destination` holds, every file its own. Why not, when not.
std::optional<AcceptedRelease> checkedRelease(const QString& folder, const QString& destination,
                                              const QList<MinisignKey>& keys, const QStringList& files,
                                              QString& refusal)
{
    // The release file is kept as the bytes read, since the signature is checked over these and
    // not over a parsed form.
    const std::optional<QByteArray> bytes = readIfThere(QDir(folder).filePath(kReleaseFile), kMaxReleaseFile);
    const std::optional<QByteArray> signature =
        readIfThere(QDir(folder).filePath(kReleaseSignatureFile), kMaxReleaseSignature);
    if (!bytes || !signature) {
        refusal = QStringLiteral("%1 holds no signed release (%2 and %3): write it with --write-release and "
                                 "sign it with minisign first")
                      .arg(QDir::toNativeSeparators(folder), kReleaseFile, kReleaseSignatureFile);
        return std::nullopt;
    }
    // The destination's release, counted as an installer counts a folder's: the new one must be newer.
    const std::optional<Release> there = installedRelease(QDir(destination).path() + QLatin1Char('/'), keys, files);
    // `there` is empty when the destination holds no release that counts, and then there is no
    // older version to compare with.
    const ReleaseVerdict verdict =
        checkRelease(*bytes, *signature, keys, QDateTime::currentDateTimeUtc(), there, files);
    if (!verdict.accepted) {
        refusal =
            verdict.refusal.kind == ReleaseRefusal::older
                ? QStringLiteral("release %1 is not newer than release %2 that %3 holds")
                      .arg(verdict.refusal.version, verdict.refusal.installed, QDir::toNativeSeparators(destination))
                : verdict.refusal.describe();
        return std::nullopt;
    }
    const Release& release = verdict.accepted->release;
    // An equal version ends here, before any copy: with 2027.10 in both places the comparison
    // gives 0.
    if (there && compareVersions(release.version, there->version) == 0) {
        refusal = QStringLiteral("release %1 is what %2 holds already")
                      .arg(release.version, QDir::toNativeSeparators(destination));
        return std::nullopt;
    }
    // The signature vouches for the release file alone, so the files beside it are hashed and
    // compared here. A file that is missing has no digest in `present`, value() gives an empty
    // one, and that differs from the digest the release names.
    const ServedFiles present = releaseFiles(folder);
    for (const QString& name : files)
        if (present.digests.value(name) != release.sha256.value(name)) {
            refusal = QStringLiteral("%1 in %2 is not the file that release %3 names")
                          .arg(name, QDir::toNativeSeparators(folder), release.version);
            return std::nullopt;
        }
    return verdict.accepted;
}

}  // namespace

UploadResult uploadRelease(const QString& folder, const QString& destination, int keep, const QList<MinisignKey>& keys,
                           const std::function<void(const QString&)>& say)
{
    UploadResult result;
    // Each line is kept in the result and handed on at once. `say` is an empty function by
    // default, and calling that would throw, hence the test.
    const auto tell = [&](const QString& line) {
        result.said << line;
        if (say)
            say(line);
    };
    const QStringList files = Manifest::product().names();
    const std::optional<AcceptedRelease> accepted = checkedRelease(folder, destination, keys, files, result.refusal);
    if (!accepted)
        return result;
    const Release& release = accepted->release;

    // 1. The files by their content (what is there already stays: the same
    // digest is the same file); 2. by their names; 3. the release's record;
    // 4. the pair, its signature first.
    int added = 0;
    for (const QString& name : files) {
        const QString addressed = QDir(destination).filePath(contentPath(release.sha256.value(name)));
        // A file of another size under that path does not count as there and is copied again. Two
        // names with the same content share one path, so the second finds the first's copy.
        if (QFileInfo(addressed).isFile() && QFileInfo(addressed).size() == release.sizes.value(name))
            continue;
        // Copies made before a failure stay: a later run finds them with the right size and goes
        // on from there.
        if (const QString error = copyWhole(QDir(folder).filePath(name), addressed); !error.isEmpty()) {
            result.refusal = QStringLiteral("%1: %2 (the release's files by name and the release are as they were)")
                                 .arg(name, error);
            return result;
        }
        ++added;
    }
    tell(QStringLiteral("By their content: %1 of the %2 files added, the rest there already")
             .arg(added)
             .arg(files.size()));
    for (const QString& name : files)
        if (const QString error = copyWhole(QDir(folder).filePath(name), QDir(destination).filePath(name));
            !error.isEmpty()) {
            result.refusal = QStringLiteral("%1: %2 (the release is as it was)").arg(name, error);
            return result;
        }
    tell(QStringLiteral("By their names: the %1 files in place").arg(files.size()));
    // Named by the version, so each release has a record of its own, which recordedReleases finds
    // by its .ini ending.
    const QString record = QDir(destination).filePath(kReleasesFolder + QLatin1Char('/') + release.version + ".ini");
    // The list's order is the order of the copies, and the first failure stops the rest. The
    // release file comes last, so by the time it names the new digests, the files it names are in
    // place.
    for (const auto& [from, to] :
         {std::pair{QDir(folder).filePath(kReleaseFile), record},
          std::pair{QDir(folder).filePath(kReleaseSignatureFile), QDir(destination).filePath(kReleaseSignatureFile)},
          std::pair{QDir(folder).filePath(kReleaseFile), QDir(destination).filePath(kReleaseFile)}})
        if (const QString error = copyWhole(from, to); !error.isEmpty()) {
            result.refusal = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(to), error);
            return result;
        }
    tell(QStringLiteral("Release %1 in place in %2").arg(release.version, QDir::toNativeSeparators(destination)));
    // Set before the clearing out: a file that cannot be removed does not turn a finished upload
    // into a refused one.
    result.done = true;

    // Must come after the new record is written, or the new release would not count among the last
    // `keep`.
    removeUnkept(destination, keep, files, result);
    if (!result.removed.isEmpty())
        tell(QStringLiteral("Removed what only releases older than the last %1 used: %2 files")
                 .arg(keep)
                 .arg(result.removed.size()));
    return result;
}

}  // namespace vyk
