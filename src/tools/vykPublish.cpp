// vykPublish: for the distributor. Fetches the product's 17 files from the FTP
// server that the settings name and writes the users' vykInst.ini with the
// SHA-256 digest of each; with digests already in the settings, checks the
// server against them, and with --update pins them again; with --release it
// pins the digests of the distributor's own copy of the release, which the
// server must serve exactly. With the distributor's key in the settings, it
// writes the release file to be signed (--write-release), and checks the
// signed release that the server serves and its files.
#include "tools/publish.h"
#include "tools/upload.h"
#include "net/release.h"
#include "net/server_settings.h"
#include "platform/console.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/interrupt.h"
#include "version.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QTemporaryDir>

#include <optional>

namespace {

// Exit codes.
constexpr int kDone = 0;
// These numbers are also spelled out under "Exit status" in kUsage, so the two change together.
// This one is for a server or mirror that was reached and judged.
constexpr int kServerNotAsItShouldBe = 1;
// What refuse() returns, so any path that ends in refuse() exits with this status, a failed write
// of the output included.
constexpr int kCannotRun = 2;
// What a shell reports for a command that SIGINT ended: 128 plus the signal's number, 2.
constexpr int kInterrupted = 130;

// Printed as it stands by --help, so it brings its own line breaks. The 17 is written out here,
// while the messages below take their count from Manifest::product(): a change of the download
// list needs this text changed by hand. The default of --keep is likewise repeated from upload().
const char* const kUsage = "Usage: vykPublish [--config FILE] [--output FILE] [--update] [--release FOLDER]\n"
                           "                  [--use-environment]\n"
                           "       vykPublish --write-release FOLDER --release-version V --expires TIME\n"
                           "       vykPublish --check-settings FILE [--allow-unpinned]\n"
                           "\n"
                           "Fetches the 17 files of vyk's download list from the FTP server that the\n"
                           "settings name, into a temporary folder that is removed afterwards, and:\n"
                           "\n"
                           "  - without a [sha256] section in the settings: writes the users'\n"
                           "    vykInst.ini, section [server] as the settings file says and section\n"
                           "    [sha256] with the digest of every file as the server serves it;\n"
                           "  - with one: checks the server against it and lists everything that\n"
                           "    differs (a missing, empty or changed file, a file without a digest);\n"
                           "  - with --update: pins the digests again from the server (after a\n"
                           "    release) and says which ones changed;\n"
                           "  - with --release FOLDER: pins the digests of the files in FOLDER, the\n"
                           "    release as it was uploaded, and writes them only when the server\n"
                           "    serves exactly those files (again with digests in the settings).\n"
                           "\n"
                           "Pinned from the server over plain FTP (tls=off), the digests are what\n"
                           "anybody on the way served: --release pins from the files you have.\n"
                           "\n"
                           "With the distributor's key in section [release] of the settings (key=RW...,\n"
                           "the second line of minisign's .pub file), the users' installers take the\n"
                           "digests from the release that the key signed, and vykPublish instead:\n"
                           "\n"
                           "  - with --write-release FOLDER: writes FOLDER/vyk-release.ini with the\n"
                           "    digest and size of each of FOLDER's 17 files (nothing is fetched, no\n"
                           "    settings are read), to be signed with minisign -Sm and uploaded with\n"
                           "    its .minisig beside the files;\n"
                           "  - else: checks what the server serves: the release's signature by the\n"
                           "    key, its expiry (a warning when it is less than two weeks away), and\n"
                           "    that all 17 files are the release's, listing everything that differs.\n"
                           "\n"
                           "  --config FILE      the settings to read (default: VYKINST_CONFIG, else\n"
                           "                     vykInst.ini in the current folder)\n"
                           "  --output FILE      where to write vykInst.ini (default: the settings\n"
                           "                     file); a check writes it only when all files match\n"
                           "  --update           pin the digests again from the server\n"
                           "  --release FOLDER   pin the digests of FOLDER's files, and check that the\n"
                           "                     server serves exactly them\n"
                           "  --write-release FOLDER\n"
                           "                     write FOLDER/vyk-release.ini for the files in FOLDER\n"
                           "  --release-version V\n"
                           "                     its version: numbers separated by dots (2027.10);\n"
                           "                     installers refuse a release older than one installed\n"
                           "  --expires TIME     when it expires, in UTC: 2027-04-01T00:00:00Z;\n"
                           "                     installers refuse it from then on: sign a new one\n"
                           "                     before\n"
                           "  --upload FOLDER --to DIR [--keep N]\n"
                           "                     publish FOLDER's signed release into DIR, the folder\n"
                           "                     that users' sources serve (a web server's or CDN's\n"
                           "                     origin, a share): the files by their content first,\n"
                           "                     then by their names, the release pair last, each\n"
                           "                     whole; refused unless signed by the key of the\n"
                           "                     settings (--config), not expired and newer than\n"
                           "                     DIR's; keeps the content of the last N releases\n"
                           "                     (default 2) and removes what only older ones used\n"
                           "  --use-environment  fetch with the VYKINST_FTP_* variables (a staging\n"
                           "                     server, say) and still write the settings file's own\n"
                           "                     values; without it such variables stop any writing\n"
                           "  --check-settings FILE\n"
                           "                     fetch nothing: check that FILE is ready for users as\n"
                           "                     vykInst reads it (without the environment): its\n"
                           "                     settings, a digest for every file of the download\n"
                           "                     list, readable cafiles (printed as cafile=PATH and\n"
                           "                     N.cafile=PATH for mirror N)\n"
                           "  --allow-unpinned   with --check-settings: files without a digest are\n"
                           "                     allowed (vykInst then starts no program)\n"
                           "  --help, -h         this text\n"
                           "  --version          the version\n"
                           "\n"
                           "A written vykInst.ini is readable by its owner only: it holds the password,\n"
                           "which ships to every user inside the download. A relative cafile is written\n"
                           "relative to the written file.\n"
                           "\n"
                           "Exit status:\n"
                           "  0    done: written, or every file matches\n"
                           "  1    the server is not as it should be: a file is missing, empty or\n"
                           "       unreadable, or differs from its digest or from the release, or the\n"
                           "       signed release is missing, not signed by the key or expired;\n"
                           "       nothing written\n"
                           "  2    cannot run: the command line, the settings, the environment's\n"
                           "       overrides without --use-environment, a release folder without\n"
                           "       every file whole, or the server refused us\n"
                           "  130  interrupted (Ctrl-C, SIGTERM): the transfers stop, the temporary\n"
                           "       folder is removed, nothing is written\n";

// Progress, warnings and errors go to the standard error, which leaves the standard output to
// results that a script may read: tell()'s lines and the cafile lines of printCaFiles.
void say(const QString& text)
{
    // UTF-8 to a pipe or file; a Windows console gets UTF-16, whatever its code page.
    vyk::platform::writeOutput(vyk::platform::OutputStream::Err, (text + QLatin1Char('\n')).toStdString());
}

// What was done, for the standard output (errors and warnings go to the standard error).
void tell(const QString& text)
{
    // toStdString gives UTF-8, whatever the locale is.
    vyk::platform::writeOutput(vyk::platform::OutputStream::Out, (text + QLatin1Char('\n')).toStdString());
}

// Says why and hands back the status, so that a caller can write "return refuse(...)" in one step,
// also where the function returns an optional status: there it means that the run ends.
int refuse(const QString& text)
{
    say(QStringLiteral("vykPublish: ") + text);
    return kCannotRun;
}

QString files(qsizetype count)
{
    // Gives "1 file" for 1 and, for instance, "17 files" or "0 files" otherwise.
    return count == 1 ? QStringLiteral("1 file") : QStringLiteral("%1 files").arg(count);
}

// "2 of the 17 files on the server are": `some` of the download list's files
// `where`, and the verb that goes with them.
QString someOfTheFiles(qsizetype some, const QString& where)
{
    // The sentence is left open for the caller, who adds the part that begins with " not": 1 and
    // "in the release folder" give "1 of the 17 files in the release folder is", to which
    // writeRelease adds " not whole".
    return QStringLiteral("%1 of the %2 %3 %4")
        .arg(some)
        .arg(files(vyk::Manifest::product().entries().size()), where,
             some == 1 ? QStringLiteral("is") : QStringLiteral("are"));
}

// A list under its heading, a line each.
void sayEach(const QStringList& lines)
{
    // An empty list prints nothing, which writePinned relies on when no digest changed.
    for (const QString& line : lines)
        say(QStringLiteral("  ") + line);
}

// Written whole or not at all, with `access` from the first byte on.
std::optional<QString> writeWhole(const QString& output, const QByteArray& text,
                                  vyk::platform::StagingFile::Access access)
{
    // The result is the error, so an empty optional means success. The path is made absolute and
    // split because writeWholeFile takes the folder and the name apart: "vykInst.ini" becomes the
    // current folder and that name.
    const QFileInfo info(output);
    std::string error;
    if (!vyk::platform::writeWholeFile(QDir::toNativeSeparators(info.absolutePath()).toStdString(),
                                       info.fileName().toStdString(), text.constData(),
                                       static_cast<std::size_t>(text.size()), error, access))
        return QString::fromStdString(error);
    return std::nullopt;
}

// The users' settings: for their owner's eyes only (on Windows through its
// access list: the read-only attribute that Qt's permissions set there keeps
// nobody out).
std::optional<QString> writeSettings(const QString& output, const QByteArray& text)
{
    return writeWhole(output, text, vyk::platform::StagingFile::Access::ownerOnly);
}

// What --check-settings cannot vouch for: plain FTP, and mirrors it does not reach.
void warnOfWhatIsNotChecked(const vyk::ServerSettings& settings)
{
    // Both of these are warnings and leave the exit status alone: a settings file with tls=off can
    // still be reported as ready.
    if (!settings.tlsRequired)
        say(QStringLiteral("vykPublish: warning: tls=off: the login and the files travel unencrypted (plain FTP); "
                           "tls=required where the server speaks FTPS"));
    if (!settings.mirrors.isEmpty())
        say(QStringLiteral("vykPublish: warning: %1 not checked (--check-settings fetches nothing); vykPublish "
                           "--config FILE checks each as users reach it")
                .arg(settings.mirrors.size() == 1 ? QStringLiteral("the mirror is")
                                                  : QStringLiteral("the %1 mirrors are").arg(settings.mirrors.size())));
}

// Every file of certificates that the settings name, for what ships them
// beside the settings: "cafile=PATH" for the server's, "N.cafile=PATH" for mirror N's.
void printCaFiles(const vyk::ServerSettings& settings)
{
    // Gathered first and written in one go. Settings without a cafile print nothing, not an empty
    // line.
    QString text;
    if (!settings.caFile.isEmpty())
        text += QStringLiteral("cafile=") + QDir::toNativeSeparators(settings.caFile) + QLatin1Char('\n');
    // Mirrors are counted from 1 for the reader, so mirrors[0] is printed as "1.cafile=". A mirror
    // without a cafile is skipped but keeps its number, so the numbers printed may have gaps.
    for (qsizetype i = 0; i < settings.mirrors.size(); ++i)
        if (!settings.mirrors[i].caFile.isEmpty())
            text += QStringLiteral("%1.cafile=").arg(i + 1) + QDir::toNativeSeparators(settings.mirrors[i].caFile) +
                    QLatin1Char('\n');
    if (!text.isEmpty())
        vyk::platform::writeOutput(vyk::platform::OutputStream::Out, text.toStdString());
}

// A finished settings file as vykInst reads it, with no environment: usable
// settings, every file of the list pinned (unless allowed otherwise), the
// cafile there. The cafile's full path goes to the standard output.
int checkSettings(const QString& path, bool allowUnpinned)
{
    // Starts empty instead of as a copy of the process's environment, so that no VYKINST_FTP_*
    // variable set on this machine can make a file look complete that is not so for a user.
    QProcessEnvironment none;
    none.insert(QStringLiteral("VYKINST_CONFIG"), path);
    try {
        // Settings that cannot be used arrive as a VykError, which the catch below turns into a
        // refusal with status 2.
        const vyk::ServerSettings settings = vyk::loadServerSettings(none, path);
        warnOfWhatIsNotChecked(settings);
        // With a key, the digests come from the signed release, so the check for unpinned files
        // does not apply and --allow-unpinned changes nothing.
        if (!settings.releaseKeys.isEmpty()) {
            printCaFiles(settings);
            tell(
                QStringLiteral("%1 is ready for users: server %2, the digests from the release signed by key %3.")
                    .arg(QDir::toNativeSeparators(path), settings.host, settings.releaseKeys.constFirst().keyIdText()));
            return kDone;
        }
        // All the missing names are gathered before the refusal, so that one run shows the whole
        // gap.
        QStringList unpinned;
        for (const vyk::ManifestEntry& item : vyk::Manifest::product().entries())
            if (!settings.sha256.contains(item.name))
                unpinned << item.name;
        // With --allow-unpinned the gap is let through, and the closing line then shows the
        // smaller number, say "15 files pinned".
        if (!unpinned.isEmpty() && !allowUnpinned)
            return refuse(
                QStringLiteral("\"%1\" has no digest for %2 (%3): vykInst would start no program it "
                               "fetched. Make the file with vykPublish, or allow it with --allow-unpinned.")
                    .arg(QDir::toNativeSeparators(path), files(unpinned.size()), unpinned.join(QStringLiteral(", "))));
        printCaFiles(settings);
        tell(QStringLiteral("%1 is ready for users: server %2, %3 pinned.")
                 .arg(QDir::toNativeSeparators(path), settings.host, files(settings.sha256.size())));
        return kDone;
    } catch (const vyk::VykError& error) {
        return refuse(error.message());
    }
}

// The release file for the files in `folder`: nothing fetched, no settings read.
int writeRelease(const QString& folder, const QString& version, const QString& expiresText)
{
    // The cheap checks of the arguments come first, then the folder's files are read and hashed,
    // and only then is anything written.
    const QString shown = QDir::toNativeSeparators(folder);
    if (!vyk::isVersion(version))
        return refuse(
            QStringLiteral("--release-version needs numbers separated by dots (2027.10), not \"%1\"").arg(version));
    const QDateTime expires = vyk::parseReleaseTime(expiresText);
    if (!expires.isValid())
        return refuse(QStringLiteral("--expires needs a time in UTC of the form 2027-04-01T00:00:00Z, not \"%1\"")
                          .arg(expiresText));
    // An expiry equal to the present moment counts as passed too.
    if (expires <= QDateTime::currentDateTimeUtc())
        return refuse(QStringLiteral("--expires %1 has passed: installers would refuse the release").arg(expiresText));
    if (!QFileInfo(folder).isDir())
        return refuse(QStringLiteral("the release folder \"%1\" is not there").arg(shown));
    // One file that is missing or not whole stops the release here, before the first write: a
    // release names the digest and size of every file of the list.
    const vyk::ServedFiles released = vyk::releaseFiles(folder);
    if (!released.problems.isEmpty()) {
        say(QStringLiteral("vykPublish: ") +
            someOfTheFiles(released.problems.size(), QStringLiteral("in the release folder")) +
            QStringLiteral(" not whole; nothing was written:"));
        sayEach(released.problems);
        return kCannotRun;
    }
    // Each file by its content first: a name that no cache can hold an older file under.
    if (const QStringList problems = vyk::writeContentCopies(folder, released.digests); !problems.isEmpty()) {
        say(QStringLiteral("vykPublish: the files by their content could not be written; nothing else was:"));
        sayEach(problems);
        return kCannotRun;
    }
    // Written after the copies by content, so that the digests it names already have their files.
    // If this write fails, those copies stay in the folder.
    const QString path = QDir(folder).filePath(vyk::kReleaseFile);
    const QByteArray text = vyk::releaseFileText(version, expires, released.digests, released.sizes);
    // For everybody to read: it goes onto the server.
    if (const std::optional<QString> error = writeWhole(path, text, vyk::platform::StagingFile::Access::usual))
        return refuse(QStringLiteral("cannot write \"%1\": %2").arg(QDir::toNativeSeparators(path), *error));
    // The full path, so that the minisign command printed below works from any current folder.
    const QString shownPath = QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
    tell(QStringLiteral("Wrote %1: release %2 of the %3, expiring %4, each file also by its content in %5.")
             .arg(shownPath, version, files(released.digests.size()), vyk::releaseTimeText(expires),
                  QDir::toNativeSeparators(QDir(folder).filePath(QStringLiteral("by-hash")))));
    tell(QStringLiteral("Sign it with your key:  minisign -Sm %1 -s YOUR.key").arg(shownPath));
    tell(QStringLiteral("then upload %1 and %2 beside the 17 files. Sign a new release before it expires.")
             .arg(vyk::kReleaseFile, vyk::kReleaseSignatureFile));
    return kDone;
}

// Each mirror's files against `expected` (what `label` names: the release,
// the settings' digests): per mirror, what it serves that differs, or that
// all is well. True when every mirror serves exactly that; `interrupted`
// ends it early.
bool mirrorsServe(const vyk::ServerSettings& settings, const QHash<QString, QByteArray>& expected, const QString& label,
                  std::atomic_bool& interrupted)
{
    // Stays true when there are no mirrors, and also when an interrupt ends the loop before a
    // mirror was judged. Callers must therefore look at `interrupted` before they trust the
    // result, as both of them do.
    bool all = true;
    for (int i = 0; i < settings.mirrors.size() && !interrupted; ++i) {
        const QString shown = settings.mirrors[i].shown();
        // A folder for each mirror, removed at the end of its round: a file left by one mirror
        // cannot pass for one that the next serves, and the disk holds one mirror's files at a
        // time.
        QTemporaryDir folder;
        if (!folder.isValid()) {
            say(QStringLiteral("vykPublish: cannot make a temporary folder: ") + folder.errorString());
            return false;
        }
        say(QStringLiteral("Fetching the download list from mirror %1, %2 ...").arg(i + 1).arg(shown));
        vyk::ServedFiles served;
        try {
            // The last argument names the mirror to fetch from, counted from 1 as in the messages.
            // The false before it leaves the signed release out: the mirror's files are held
            // against `expected`, which the caller has already.
            served = vyk::fetchServedFiles(
                settings, folder.path() + QLatin1Char('/'),
                [](int number, int count, const QString& name) {
                    say(QStringLiteral("  %1/%2  %3").arg(number, 2).arg(count).arg(name));
                },
                &interrupted, false, i + 1);
        } catch (const vyk::VykError& error) {
            // Caught here and not further up, so that a mirror that cannot be used counts as a
            // failure but the ones after it are still checked.
            say(QStringLiteral("Mirror %1, %2, cannot be used: %3").arg(i + 1).arg(shown, error.message()));
            all = false;
            continue;
        }
        // The files of a transfer that was cut short say nothing about the mirror, so they are not
        // compared.
        if (served.interrupted)
            return false;
        // Files that could not be fetched whole and files with another digest are reported in one
        // list, and either kind fails the mirror.
        const QStringList differing = served.problems + vyk::differingFiles(expected, served.digests, label);
        if (differing.isEmpty()) {
            say(QStringLiteral("Mirror %1, %2: all %3 as %4 says.")
                    .arg(i + 1)
                    .arg(shown, files(served.digests.size()), label));
            continue;
        }
        say(QStringLiteral("Mirror %1, %2: ").arg(i + 1).arg(shown) +
            someOfTheFiles(differing.size(), QStringLiteral("there")) + QStringLiteral(" not as %1 says:").arg(label));
        sayEach(differing);
        all = false;
    }
    return all;
}

// With the distributor's key: the signed release that the server serves,
// checked as the installers check it, and every file against it. With
// `output`, the users' settings are written once all is well.
int checkSignedRelease(const vyk::ServerSettings& settings, const QString& config, const QString& output,
                       const QProcessEnvironment& fileEnvironment, std::atomic_bool& interrupted)
{
    // Removed with all that was fetched when this function is left, by a return or by an
    // exception. What is needed later, the digests, the sizes and the release's bytes, is held in
    // `served`.
    QTemporaryDir folder;
    if (!folder.isValid())
        return refuse(QStringLiteral("cannot make a temporary folder: ") + folder.errorString());
    say(QStringLiteral("Fetching the signed release and the download list from %1 ...").arg(settings.host));
    // withRelease asks for the release file and its signature as well, which come back as bytes
    // for checkRelease. A VykError thrown here is not caught in this function but in withSettings,
    // which ends the run with status 2.
    const vyk::ServedFiles served = vyk::fetchServedFiles(
        settings, folder.path() + QLatin1Char('/'),
        [](int number, int count, const QString& name) {
            say(QStringLiteral("  %1/%2  %3").arg(number, 2).arg(count).arg(name));
        },
        &interrupted, /*withRelease=*/true);
    // Tested before any of the problems: after an interrupt, missing files are not the server's
    // fault.
    if (served.interrupted) {
        say(QStringLiteral("vykPublish: interrupted; nothing was written."));
        return kInterrupted;
    }
    if (!served.releaseProblems.isEmpty()) {
        say(QStringLiteral("The server serves no signed release that installers could take:"));
        sayEach(served.releaseProblems);
        say(QStringLiteral("Write it with --write-release, sign it with minisign -Sm and upload both files."));
        return kServerNotAsItShouldBe;
    }
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // No installed release is passed (std::nullopt), since this tool installs nothing: the
    // signature and the expiry are judged, but not whether the version is newer than another.
    const vyk::ReleaseVerdict verdict = vyk::checkRelease(served.release, served.releaseSignature, settings.releaseKeys,
                                                          now, std::nullopt, vyk::Manifest::product().names());
    if (!verdict.accepted) {
        say(verdict.refusal.describe() + QStringLiteral(": installers refuse it."));
        return kServerNotAsItShouldBe;
    }
    const vyk::Release& release = verdict.accepted->release;
    say(verdict.accepted->describe());
    // Whole days, rounded down: 13 days and 23 hours are 1206000 seconds, which gives 13 and so
    // the warning, while exactly 14 days (1209600 seconds) give none. With ten hours left the
    // warning says 0 day(s). It does not change the exit status.
    const qint64 days = now.secsTo(release.expires) / 86400;
    if (days < 14)
        say(QStringLiteral("Warning: release %1 expires in %2 day(s), on %3: write and sign it again with a later "
                           "--expires before then, or installers refuse it.")
                .arg(release.version)
                .arg(days)
                .arg(vyk::releaseTimeText(release.expires)));
    // Compared with the digests that the key signed; any that the settings still hold play no part
    // here.
    QStringList differing = served.problems + vyk::differingFiles(release.sha256, served.digests,
                                                                  QStringLiteral("release ") + release.version);
    // Adds files whose digest agrees but whose size does not, which means that the release states
    // a wrong size. A file with another digest is left out because differingFiles reports it
    // already, and one that was not fetched because value() would give 0 for its size.
    for (const vyk::ManifestEntry& item : vyk::Manifest::product().entries())
        if (served.sizes.contains(item.name) && served.sizes.value(item.name) != release.sizes.value(item.name) &&
            served.digests.value(item.name) == release.sha256.value(item.name))
            differing << item.name + QStringLiteral(": %1 bytes on the server, %2 in the release")
                                         .arg(served.sizes.value(item.name))
                                         .arg(release.sizes.value(item.name));
    // No return yet, even with differences: the mirrors are checked as well, so that one run
    // reports everything.
    if (!differing.isEmpty()) {
        say(someOfTheFiles(differing.size(), QStringLiteral("on the server")) +
            QStringLiteral(" not as release %1 says:").arg(release.version));
        sayEach(differing);
    } else {
        say(QStringLiteral("All %1 on the server are release %2.").arg(files(served.digests.size()), release.version));
    }
    // The mirrors are held against the release and not against what the server served, so a fault
    // of the server does not show up again as a fault of each mirror.
    const bool mirrorsWell =
        mirrorsServe(settings, release.sha256, QStringLiteral("release ") + release.version, interrupted);
    // Must come before the use of mirrorsWell, which says nothing reliable after an interrupt.
    if (interrupted) {
        say(QStringLiteral("vykPublish: interrupted; nothing was written."));
        return kInterrupted;
    }
    if (!differing.isEmpty() || !mirrorsWell) {
        say(QStringLiteral("Nothing was written. Upload the release's own files, or write and sign a new release."));
        return kServerNotAsItShouldBe;
    }
    // Without --output this is a check and nothing more. Unlike withPinnedDigests, this path does
    // not fall back to the settings file.
    if (output.isEmpty())
        return kDone;
    // Read a second time, with the environment that lacks the VYKINST_FTP_* variables. `settings`
    // may hold a staging server's values, and those must not reach the users' file.
    vyk::ServerSettings fileSettings;
    try {
        fileSettings = vyk::loadServerSettings(fileEnvironment, config);
    } catch (const vyk::VykError& error) {
        return refuse(error.message() +
                      QStringLiteral(" (the users' vykInst.ini is written from the settings file alone)"));
    }
    // The empty digests are intended: with a key, installers take them from the signed release.
    // The folder of the output is passed because a relative cafile is written relative to it.
    const QByteArray text = vyk::settingsFileText(fileSettings, {}, QFileInfo(output).absolutePath());
    if (const std::optional<QString> error = writeSettings(output, text))
        return refuse(QStringLiteral("cannot write \"%1\": %2").arg(QDir::toNativeSeparators(output), *error));
    tell(QStringLiteral("Wrote %1: the server's settings and the distributor's key.")
             .arg(QDir::toNativeSeparators(QFileInfo(output).absoluteFilePath())));
    return kDone;
}

}  // namespace

namespace {

// What the command line asks for.
struct Options {
    // An empty string stands for an option that was not given, and main chooses the mode by which
    // ones are filled; parseArguments refuses empty values, which keeps the two cases apart. This
    // one is filled by main beforehand, from VYKINST_CONFIG or the default name, and --config
    // replaces it.
    QString config;
    // Where it stays empty, the mode decides: a check writes nothing, while pinning writes over
    // `config`.
    QString output;
    bool update = false;
    bool useEnvironment = false;
    QString checkFile;
    QString release;
    // This and the next two belong together: main refuses any of them without the others.
    QString writeReleaseFolder;
    QString releaseVersion;
    QString expires;
    bool allowUnpinned = false;
    QString upload;
    QString uploadTo;
    // Kept as text until upload() reads it, so that "not given" can be told from a number and a
    // refusal can quote what was typed.
    QString keep;
};

// Reads the arguments into `options`; a status when the command is done
// with them (its help, its version, a refusal).
std::optional<int> parseArguments(const QStringList& args, Options& options)
{
    // The options that take a value, with what the refusal calls it.
    const QHash<QString, std::pair<QString*, QString>> valued = {
        {QStringLiteral("--config"), {&options.config, QStringLiteral("needs a file name")}},
        {QStringLiteral("--output"), {&options.output, QStringLiteral("needs a file name")}},
        {QStringLiteral("--check-settings"), {&options.checkFile, QStringLiteral("needs a file name")}},
        {QStringLiteral("--release"), {&options.release, QStringLiteral("needs a folder name")}},
        {QStringLiteral("--write-release"), {&options.writeReleaseFolder, QStringLiteral("needs a value")}},
        {QStringLiteral("--release-version"), {&options.releaseVersion, QStringLiteral("needs a value")}},
        {QStringLiteral("--expires"), {&options.expires, QStringLiteral("needs a value")}},
        {QStringLiteral("--upload"), {&options.upload, QStringLiteral("needs a folder name")}},
        {QStringLiteral("--to"), {&options.uploadTo, QStringLiteral("needs a folder name")}},
        {QStringLiteral("--keep"), {&options.keep, QStringLiteral("needs a number")}},
    };
    // Both tables point into `options`, so a new option needs its field and one entry here or
    // above, and no new branch in the loop.
    const QHash<QString, bool*> flags = {
        {QStringLiteral("--allow-unpinned"), &options.allowUnpinned},
        {QStringLiteral("--update"), &options.update},
        {QStringLiteral("--use-environment"), &options.useEnvironment},
    };
    // Read from left to right: an option given twice keeps its last value, and --help or --version
    // ends the run when reached, so a wrong argument before it is refused first.
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
            vyk::platform::writeOutput(vyk::platform::OutputStream::Out, kUsage);
            return kDone;
        }
        if (arg == QLatin1String("--version")) {
            vyk::platform::writeOutput(vyk::platform::OutputStream::Out,
                                       std::string("vykPublish ") + VYKINST_FILE_VERSION + "\n");
            return kDone;
        }
        if (const auto value = valued.constFind(arg); value != valued.constEnd()) {
            // An empty value is refused like a missing one. It would otherwise look to main as if
            // the option had not been given.
            if (i + 1 >= args.size() || args[i + 1].isEmpty())
                return refuse(QStringLiteral("%1 %2 (vykPublish --help)").arg(arg, value->second));
            *value->first = args[++i];
            continue;
        }
        // The iterator yields the pointer to the option's field, hence the two stars.
        if (const auto flag = flags.constFind(arg); flag != flags.constEnd()) {
            **flag = true;
            continue;
        }
        // A bare word lands here too: this command takes no arguments without an option before
        // them.
        return refuse(QStringLiteral("unknown argument \"%1\" (vykPublish --help)").arg(arg));
    }
    return std::nullopt;
}

// What the settings are read with: the file given, whatever VYKINST_CONFIG
// says. What is written comes from the file alone; the environment may only
// change what is fetched from, and says so.
struct Environments {
    // The whole environment, overrides included: what the transfers and checks use.
    QProcessEnvironment fetch;
    // The same without the VYKINST_FTP_* variables: what the written file is made from.
    QProcessEnvironment file;
    QStringList overrides;  // the VYKINST_FTP_* variables that change what is fetched
};

Environments environmentsFor(const QProcessEnvironment& environment, const QString& config)
{
    Environments made;
    made.fetch = environment;
    // Set before the copy on the next line, so that both environments name the same settings file.
    made.fetch.insert(QStringLiteral("VYKINST_CONFIG"), config);
    made.file = made.fetch;
    // Goes through the keys of the environment passed in, which stays unchanged while names are
    // taken out of made.file. With VYKINST_FTP_HOST set, for example, `fetch` keeps it, `file`
    // loses it and `overrides` names it.
    for (const QString& name : environment.keys())
        if (name.startsWith(QLatin1String("VYKINST_FTP_"))) {
            made.overrides << name;
            made.file.remove(name);
        }
    // Gives the messages that join these names a fixed order.
    made.overrides.sort();
    return made;
}

// The settings with the distributor's key: the release on the server is checked.
int withSignedRelease(const vyk::ServerSettings& settings, const Options& options, const Environments& environments,
                      std::atomic_bool& interrupted)
{
    // Refused instead of ignored: the digests that these options would write are not what
    // installers use once a key is in the settings.
    if (options.update || !options.release.isEmpty())
        return refuse(QStringLiteral("%1 pins digests into the settings, but these settings take them from the "
                                     "signed release: write a new release with --write-release instead")
                          .arg(options.update ? QStringLiteral("--update") : QStringLiteral("--release")));
    // Matters only when something is written. A check alone may use the overrides freely, for
    // example to look at a staging server.
    if (!options.output.isEmpty() && !environments.overrides.isEmpty() && !options.useEnvironment)
        return refuse(QStringLiteral("%1 in the environment would change what is checked, but not what is "
                                     "written: unset it, or give --use-environment")
                          .arg(environments.overrides.join(QStringLiteral(", "))));
    return checkSignedRelease(settings, options.config, options.output, environments.file, interrupted);
}

// The release as the distributor has it, whole before anything is fetched;
// a status when it is not.
std::optional<int> readRelease(const QString& release, std::optional<vyk::ServedFiles>& released)
{
    // No status means "go on", both without --release and with a whole folder. The caller tells
    // the two apart by whether `released` was filled.
    if (release.isEmpty())
        return std::nullopt;
    if (!QFileInfo(release).isDir())
        return refuse(QStringLiteral("the release folder \"%1\" is not there").arg(QDir::toNativeSeparators(release)));
    // Run by withPinnedDigests before it fetches, so a folder with a file missing is refused
    // without any transfer.
    released = vyk::releaseFiles(release);
    if (released->problems.isEmpty())
        return std::nullopt;
    say(QStringLiteral("vykPublish: ") +
        someOfTheFiles(released->problems.size(), QStringLiteral("in the release folder")) +
        QStringLiteral(" not whole; nothing was fetched or written:"));
    sayEach(released->problems);
    return kCannotRun;
}

// The server's files against the pinned digests and every mirror; a status
// when the run ends here (a difference, an interrupt, or nothing to write).
std::optional<int> checkPinned(const vyk::ServerSettings& settings, const vyk::ServedFiles& served,
                               const QString& shownConfig, bool writes, std::atomic_bool& interrupted)
{
    // Everything that is not as the settings say, in one list.
    const QStringList differing = served.problems + vyk::differingFiles(settings.sha256, served.digests);
    if (!differing.isEmpty()) {
        say(someOfTheFiles(differing.size(), QStringLiteral("on the server")) +
            QStringLiteral(" not as %1 says:").arg(shownConfig));
        sayEach(differing);
    } else {
        say(QStringLiteral("All %1 on the server match the digests in %2.")
                .arg(files(served.digests.size()), shownConfig));
    }
    // The mirrors are checked even if the server's files differ, and against the settings'
    // digests, so one run shows all there is to mend.
    const bool mirrorsWell = mirrorsServe(settings, settings.sha256, shownConfig, interrupted);
    if (interrupted) {
        say(QStringLiteral("vykPublish: interrupted; nothing was written."));
        return kInterrupted;
    }
    if (!differing.isEmpty() || !mirrorsWell) {
        say(QStringLiteral("Nothing was written. After a release, vykPublish --update pins the digests "
                           "again, and every mirror must serve the same files."));
        return kServerNotAsItShouldBe;
    }
    // A check without --output ends here with success. No status at all tells withPinnedDigests to
    // go on and write.
    if (!writes)
        return kDone;
    return std::nullopt;
}

// What the server serves against the distributor's release folder; a status when it differs.
std::optional<int> checkAgainstRelease(const vyk::ServedFiles& released, const vyk::ServedFiles& served,
                                       const QString& release)
{
    const QString shownRelease = QDir::toNativeSeparators(release);
    // What is pinned is what the distributor has: the server must serve exactly that.
    const QStringList differing = vyk::differingFiles(released.digests, served.digests, QStringLiteral("the release"));
    // An empty list means that the digests just fetched equal those of the distributor's folder,
    // so writePinned may pin the fetched ones.
    if (!differing.isEmpty()) {
        say(someOfTheFiles(differing.size(), QStringLiteral("on the server")) +
            QStringLiteral(" not the release in %1; nothing was written:").arg(shownRelease));
        sayEach(differing);
        return kServerNotAsItShouldBe;
    }
    say(QStringLiteral("All %1 on the server are the release in %2.").arg(files(served.digests.size()), shownRelease));
    return std::nullopt;
}

// The last step of withPinnedDigests. The file is made of fileSettings, read without the
// environment's overrides, and of the digests in `served`; `settings` serves only to say which
// digests changed.
int writePinned(const vyk::ServerSettings& settings, const vyk::ServerSettings& fileSettings,
                const vyk::ServedFiles& served, const QString& output, bool sayChanges)
{
    if (sayChanges) {
        const QStringList changed = vyk::changedDigests(settings.sha256, served.digests);
        say(changed.isEmpty() ? QStringLiteral("No digest changed.")
                              : QStringLiteral("%1 changed:")
                                    .arg(changed.size() == 1 ? QStringLiteral("1 digest")
                                                             : QStringLiteral("%1 digests").arg(changed.size())));
        sayEach(changed);
    }
    // All the fetched digests are written and not just the changed ones, so the [sha256] section
    // is made anew each time.
    const QByteArray text = vyk::settingsFileText(fileSettings, served.digests, QFileInfo(output).absolutePath());
    if (const std::optional<QString> error = writeSettings(output, text))
        return refuse(QStringLiteral("cannot write \"%1\": %2").arg(QDir::toNativeSeparators(output), *error));
    tell(QStringLiteral("Wrote %1: the server's settings and the SHA-256 digests of the %2.")
             .arg(QDir::toNativeSeparators(QFileInfo(output).absoluteFilePath()), files(served.digests.size())));
    return kDone;
}

// The settings with pinned digests (or none yet): the server's files are
// fetched, checked and pinned into the users' settings file.
int withPinnedDigests(const vyk::ServerSettings& settings, Options options, const Environments& environments,
                      std::atomic_bool& interrupted)
{
    // A check needs digests to check against and no request to replace them. Settings without
    // digests, --update and --release all lead to pinning, which always writes; a check writes
    // only with --output.
    const bool check = !settings.sha256.isEmpty() && !options.update && options.release.isEmpty();
    const bool writes = !check || !options.output.isEmpty();
    // Must come after `writes` is worked out: once the default is filled in, a check without
    // --output could no longer be told from one with it. `options` is a copy, so the caller's
    // stays as it was.
    if (options.output.isEmpty())
        options.output = options.config;
    std::optional<vyk::ServerSettings> fileSettings;
    // All that can stop the writing beforehand, the overrides and settings that cannot be read, is
    // settled here, before any time goes into the transfers.
    if (writes) {
        if (!environments.overrides.isEmpty() && !options.useEnvironment)
            return refuse(QStringLiteral("%1 in the environment would change what is fetched, but not what is "
                                         "written: the users' vykInst.ini would not be what the server was "
                                         "checked with. Unset %2, or give --use-environment to fetch with %2 "
                                         "and write the settings file's own values.")
                              .arg(environments.overrides.join(QStringLiteral(", ")),
                                   environments.overrides.size() == 1 ? QStringLiteral("it") : QStringLiteral("them")));
        try {
            fileSettings = vyk::loadServerSettings(environments.file, options.config);
        } catch (const vyk::VykError& error) {
            return refuse(error.message() + QStringLiteral(" (the users' vykInst.ini is written from the settings "
                                                           "file alone)"));
        }
    }
    std::optional<vyk::ServedFiles> released;
    // A status ends the run. Without one, `released` is filled exactly when --release was given.
    if (const std::optional<int> status = readRelease(options.release, released))
        return *status;
    if (!environments.overrides.isEmpty())
        say(QStringLiteral("Fetching with %1 from the environment instead of the settings file.")
                .arg(environments.overrides.join(QStringLiteral(", "))));
    QTemporaryDir folder;
    if (!folder.isValid())
        return refuse(QStringLiteral("cannot make a temporary folder: ") + folder.errorString());
    say(QStringLiteral("Fetching the download list from %1 ...").arg(settings.host));
    const vyk::ServedFiles served = vyk::fetchServedFiles(
        settings, folder.path() + QLatin1Char('/'),
        [](int number, int count, const QString& name) {
            say(QStringLiteral("  %1/%2  %3").arg(number, 2).arg(count).arg(name));
        },
        &interrupted);
    // Tested first, because a fetch that was cut short would otherwise be reported as files
    // missing on the server.
    if (served.interrupted) {
        say(QStringLiteral("vykPublish: interrupted; nothing was written."));
        return kInterrupted;
    }
    // The two branches treat problems differently: checkPinned lists them together with the
    // changed digests, while pinning stops at any problem, since a file that was not fetched whole
    // has no digest worth pinning.
    if (check) {
        if (const std::optional<int> status =
                checkPinned(settings, served, QDir::toNativeSeparators(options.config), writes, interrupted))
            return *status;
    } else if (!served.problems.isEmpty()) {
        say(QStringLiteral("%1 of the %2 cannot be fetched whole from the server; nothing was written:")
                .arg(served.problems.size())
                .arg(files(vyk::Manifest::product().entries().size())));
        sayEach(served.problems);
        return kServerNotAsItShouldBe;
    }
    // With --release `check` is false, so the branch above has already ruled out files that were
    // not fetched whole, and what remains is to compare digests.
    if (released)
        if (const std::optional<int> status = checkAgainstRelease(*released, served, options.release))
            return *status;
    // fileSettings is filled whenever this line is reached: it stays empty only for a check that
    // does not write, and checkPinned ends that one with a status. The changes are told after
    // --update, and after --release if there were digests before.
    return writePinned(settings, *fileSettings, served, options.output,
                       options.update || (released && !settings.sha256.isEmpty()));
}

// --upload FOLDER --to DIR [--keep N]: the signed release into the folder users' sources serve.
int upload(const Options& options, const QProcessEnvironment& environment)
{
    // main comes here when any one of --upload, --to and --keep is given, so --keep alone is
    // refused here as well.
    if (options.upload.isEmpty() || options.uploadTo.isEmpty())
        return refuse(QStringLiteral("--upload FOLDER and --to DIR go together (vykPublish --help)"));
    bool number = false;
    // Without --keep the number is 2 and toInt is not called, so `number` stays false; that is why
    // the test below looks at the text first. "x" gives 0 with `number` false, and "0" gives 0
    // with `number` true: both are refused.
    const int keep = options.keep.isEmpty() ? 2 : options.keep.toInt(&number);
    if (!options.keep.isEmpty() && (!number || keep < 1 || keep > 100))
        return refuse(QStringLiteral("--keep needs a number of releases from 1 to 100, not \"%1\"").arg(options.keep));
    if (!QFileInfo(options.upload).isDir())
        return refuse(
            QStringLiteral("the release folder \"%1\" is not there").arg(QDir::toNativeSeparators(options.upload)));
    // The destination must exist already: a mistyped path is refused instead of becoming a new
    // folder.
    if (!QFileInfo(options.uploadTo).isDir())
        return refuse(QStringLiteral("\"%1\" is no folder: --to names the folder that users' sources serve")
                          .arg(QDir::toNativeSeparators(options.uploadTo)));
    vyk::ServerSettings settings;
    try {
        // Read without the VYKINST_FTP_* overrides. Nothing is fetched here: of these settings,
        // just the release keys are used.
        settings = vyk::loadServerSettings(environmentsFor(environment, options.config).file, options.config);
    } catch (const vyk::VykError& error) {
        return refuse(error.message());
    }
    if (settings.releaseKeys.isEmpty())
        return refuse(QStringLiteral("the settings %1 name no key in [release]: the release is checked against the "
                                     "key that users' downloads trust")
                          .arg(QDir::toNativeSeparators(options.config)));
    // uploadRelease makes its own checks of the release and reports each step through tell(), so
    // the steps already done are on the standard output when a later one fails.
    const vyk::UploadResult result = vyk::uploadRelease(options.upload, options.uploadTo, keep, settings.releaseKeys,
                                                        [](const QString& line) { tell(line); });
    if (!result.done)
        return refuse(result.refusal + QStringLiteral("; nothing of the release is in use there"));
    return kDone;
}

// The modes that read the settings: with a key, or with pinned digests.
int withSettings(const Options& options, const QProcessEnvironment& environment)
{
    const Environments environments = environmentsFor(environment, options.config);
    // An interrupt stops the transfers; the temporary folder goes with the
    // normal end of main.
    static std::atomic_bool interrupted{false};
    // Set up before the settings are read and anything is fetched. The flag is static, so it
    // outlives this call, and the transfers and mirrorsServe watch the same one.
    vyk::platform::catchInterrupts(interrupted);
    // Also covers the fetches from the server in both modes, which have no catch of their own. By
    // the time the refusal is printed, the temporary folder is gone, since its owner was destroyed
    // on the way out.
    try {
        const vyk::ServerSettings settings = vyk::loadServerSettings(environments.fetch, options.config);
        // A key decides the mode, even if the settings hold digests as well.
        if (!settings.releaseKeys.isEmpty())
            return withSignedRelease(settings, options, environments, interrupted);
        return withPinnedDigests(settings, options, environments, interrupted);
    } catch (const vyk::VykError& error) {
        return refuse(error.message());
    }
}

}  // namespace

// Chooses one mode from the options, in this order: writing a release, uploading, checking a
// settings file, and otherwise working with the server. Options that do not fit the chosen mode
// are refused in several places instead of being dropped silently.
int main(int argc, char** argv)
{
    // Comes before the Qt application object, because a limit on where libraries are loaded from
    // does nothing for those loaded earlier.
    vyk::platform::loadLibrariesFromSystemOnly();
    QCoreApplication app(argc, argv);
    const QProcessEnvironment environment = vyk::settingsEnvironment();
    Options options;
    // Filled before the arguments are read, so that --config wins over VYKINST_CONFIG, and that
    // over the file in the current folder.
    options.config = environment.value(QStringLiteral("VYKINST_CONFIG"), QStringLiteral("vykInst.ini"));
    if (const std::optional<int> status = parseArguments(app.arguments().mid(1), options))
        return *status;
    // Any one of the three selects this mode, so that a forgotten partner is refused. Testing the
    // folder alone would let a lone --expires pass unnoticed into another mode.
    if (!options.writeReleaseFolder.isEmpty() || !options.releaseVersion.isEmpty() || !options.expires.isEmpty()) {
        if (options.writeReleaseFolder.isEmpty() || options.releaseVersion.isEmpty() || options.expires.isEmpty())
            return refuse(QStringLiteral("--write-release FOLDER, --release-version V and --expires TIME go together "
                                         "(vykPublish --help)"));
        if (!options.checkFile.isEmpty() || !options.release.isEmpty() || options.update || !options.output.isEmpty())
            return refuse(QStringLiteral("--write-release reads no settings and writes only the release file: give "
                                         "it alone with its version and expiry (vykPublish --help)"));
        return writeRelease(options.writeReleaseFolder, options.releaseVersion, options.expires);
    }
    // Comes before the branch for --check-settings, and upload() looks only at its own three
    // options and --config.
    if (!options.upload.isEmpty() || !options.uploadTo.isEmpty() || !options.keep.isEmpty())
        return upload(options, environment);
    if (!options.checkFile.isEmpty())
        return options.release.isEmpty()
                   ? checkSettings(options.checkFile, options.allowUnpinned)
                   : refuse(QStringLiteral("--release does not go with --check-settings (vykPublish --help)"));
    // Reached only without --check-settings, so here the flag has nothing to act on.
    if (options.allowUnpinned)
        return refuse(QStringLiteral("--allow-unpinned goes with --check-settings (vykPublish --help)"));
    return withSettings(options, environment);
}
