/*
 * Fetches the download list's files as a server or mirror serves them, digests them, and writes
 * the texts and content-addressed copies that a distributor publishes. A fetch runs a
 * TransferWorker on its own thread while the caller waits in an event loop; an observer gathers
 * the failures, and the digesting starts once that thread has ended. The resulting maps of digests
 * and sizes feed the settings file, the release file, the copies and the comparisons. Those walk
 * the manifest rather than the hashes, so their output keeps the list's order. Problems with
 * single files are collected as lines, while an unusable server or value throws VykError.
 */
#include "tools/publish.h"

#include "core/stop_watch.h"

#include "net/source_list.h"

#include "platform/files.h"
#include "platform/sha256.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QEventLoop>
#include <QFileInfo>
#include <QThread>

#include <chrono>
#include <cstring>
#include <optional>
#include <tuple>

namespace vyk {
namespace {

// A value as the settings file holds it: in double quotes where blanks at
// its ends or a ";" would otherwise be lost.
QByteArray iniValue(const char* key, const QString& value)
{
    // A quote inside a value does no harm by itself: a"b is written as it is, while a;b becomes
    // "a;b" in quotes.
    const bool plain =
        !value.contains(QLatin1Char(';')) && !value.startsWith(QLatin1Char('"')) && value.trimmed() == value;
    if (plain)
        return value.toUtf8();
    // Quoting is the only protection used here and there is no escape for an inner quote, so such
    // a value is refused rather than written in a form that reads back differently.
    if (value.contains(QLatin1Char('"')))
        throw VykError(QStringLiteral("The setting %1 cannot be written to a settings file: it holds both a double "
                                      "quote and a \";\" or blanks at its ends")
                           .arg(QLatin1String(key)));
    return '"' + value.toUtf8() + '"';
}

// What the users' settings file says for `key`, or nothing where it keeps
// the default.
std::optional<QString> writtenValue(const ServerSettings& settings, const char* key, const QString& folder)
{
    const QLatin1String name(key);
    if (name == QLatin1String("host"))
        return settings.host;
    if (name == QLatin1String("user"))
        return settings.user;
    if (name == QLatin1String("password"))
        return settings.password;
    if (name == QLatin1String("tls"))
        return QString::fromLatin1(settings.tlsImplicit ? "implicit" : settings.tlsRequired ? "required" : "off");
    // Where the written file will look for a file of certificates: relative
    // to its own folder when the setting was relative, else the same full path.
    const auto caFileAt = [&folder](const QString& caFile, const QString& asWritten) -> std::optional<QString> {
        if (caFile.isEmpty())
            return std::nullopt;
        // With the file going to C:/out/users, a certificate file at C:/out/certs/ca.pem that was
        // set by a relative path is written as ../certs/ca.pem. A full path is kept just as the
        // settings had it.
        return QDir::isRelativePath(asWritten) ? QDir::fromNativeSeparators(QDir(folder).relativeFilePath(caFile))
                                               : asWritten;
    };
    if (name == QLatin1String("cafile"))
        return caFileAt(settings.caFile, settings.caFileAsWritten);
    // The default is left out, so a users' file without this line follows the default of the
    // program that reads it.
    if (name == QLatin1String("connections"))
        return settings.connections == ServerSettings::kDefaultConnections
                   ? std::nullopt
                   : std::optional<QString>(QString::number(settings.connections));
    bool number = false;
    const QString mirrorKey = QString::fromLatin1(name);
    const bool ofCaFile = mirrorKey.endsWith(QLatin1String(".cafile"));
    // The suffix ".cafile" has seven characters: "2.cafile" is cut to "2" and means the
    // certificate file of the second mirror, while "2" alone means its address. A key that is no
    // number leaves `number` false and goes on to the release keys.
    const int mirror = (ofCaFile ? mirrorKey.chopped(7) : mirrorKey).toInt(&number);
    if (number) {
        // Keys count from 1 and the list from 0, so key 2 reads index 1. A number beyond the
        // configured mirrors yields no line instead of reading past the list.
        if (mirror < 1 || mirror > settings.mirrors.size())
            return std::nullopt;
        const Mirror& named = settings.mirrors[mirror - 1];
        return ofCaFile ? caFileAt(named.caFile, named.caFileAsWritten) : std::optional<QString>(named.url);
    }
    if (name == QLatin1String("key"))
        return settings.releaseKey;
    if (name == QLatin1String("next_key"))
        return settings.releaseNextKey.isEmpty() ? std::nullopt : std::optional<QString>(settings.releaseNextKey);
    // A setting marked as distributed needs a branch above; without one, writing the settings file
    // stops here instead of dropping the setting silently.
    throw VykError(QStringLiteral("The setting %1 has no form in the users' settings file").arg(name));
}

// Whose copies of the files are digested, for the problems' words.
enum class Copy {
    served,
    release
};

// The SHA-256 of each file of the download list in `folder` (ending in its
// separator), or the problem with it: `failures` (what the transfer said), a
// missing, empty or unreadable file.
ServedFiles digestFiles(const QString& folder, const QHash<QString, QString>& failures, Copy copy)
{
    const bool served = copy == Copy::served;
    ServedFiles files;
    for (const ManifestEntry& item : Manifest::product().entries()) {
        // The transfer's own reason goes first, and the file on disk is not looked at: whatever a
        // failed transfer left there must not get a digest.
        if (failures.contains(item.name)) {
            files.problems << item.name + QStringLiteral(": ") + failures.value(item.name);
            continue;
        }
        const QString path = QDir::toNativeSeparators(folder + item.name);
        const QFileInfo info(path);
        if (!served && !info.isFile()) {
            files.problems << item.name + QStringLiteral(": not in the release folder");
            continue;
        }
        if (info.size() == 0) {
            files.problems << item.name + (served ? QStringLiteral(": the server's file is empty")
                                                  : QStringLiteral(": the release's file is empty"));
            continue;
        }
        // A fresh hash for each file: one kept across the loop would mix the bytes of several
        // files.
        platform::Sha256 hash;
        if (!platform::readFileSharedRead(path.toStdString(),
                                          [&](const char* data, std::size_t size) { hash.add(data, size); })) {
            files.problems << item.name + (served ? QStringLiteral(": the fetched copy cannot be read")
                                                  : QStringLiteral(": it cannot be read"));
            continue;
        }
        // Digest and size are entered together and only after the whole file was read, so both
        // maps hold the same names, and a name in neither has a line in `problems`.
        files.digests.insert(item.name, QByteArray::fromStdString(hash.hexDigest()));
        files.sizes.insert(item.name, info.size());
    }
    return files;
}

// Runs the worker on a thread of its own until it finishes; `stop`, set by
// the interrupt handler, cancels it (the one watch of that flag).
TransferOutcome runWorker(TransferWorker& worker, const std::atomic_bool* stop)
{
    QThread thread;
    // The worker must belong to the new thread before it starts: `run` is connected to the worker
    // as receiver, and so runs in the thread the worker belongs to.
    worker.moveToThread(&thread);
    TransferOutcome outcome;
    QEventLoop loop;
    // The loop is the receiver, so the outcome is handed over in the caller's thread. It is queued
    // there, and a worker that finishes before exec() is entered still ends the loop.
    QObject::connect(&worker, &TransferWorker::finished, &loop, [&](const TransferOutcome& result) {
        outcome = result;
        loop.quit();
    });
    QObject::connect(&thread, &QThread::started, &worker, &TransferWorker::run);
    std::optional<StopWatch> watch;
    // The watch is made only when there is a flag, and before the thread starts, so that an early
    // interrupt is noticed too.
    if (stop)
        watch.emplace(*stop, [&worker] {
            worker.cancel();
            return true;
        });
    thread.start();
    loop.exec();
    thread.quit();
    // The wait is needed before returning: the caller's worker and observer live on its stack, and
    // the thread must be done with them. It also lets the caller read what the observer gathered
    // without a lock.
    thread.wait();
    return outcome;
}

}  // namespace

ServedFiles fetchServedFiles(const ServerSettings& settings, const QString& folder,
                             const std::function<void(int, int, const QString&)>& progress,
                             const std::atomic_bool* stop, bool withRelease, int source)
{
    // Every file is fetched as the server serves it, whatever digests are
    // configured or released.
    ServerSettings fetch = settings;
    // Changed in a copy, so the caller's settings keep their digests and keys. With the old pins
    // left in, a file newly published on the server would count as a failed transfer, and its new
    // digest could not be taken.
    fetch.sha256.clear();
    fetch.releaseKeys.clear();
    std::vector<ManifestEntry> items;
    for (const ManifestEntry& item : Manifest::product().entries())
        items.push_back({item.name, true});
    // The two release files join the same request, so they come from the same source as the files
    // they describe.
    if (withRelease)
        for (const QString& name : {kReleaseFile, kReleaseSignatureFile})
            items.push_back({name, true});
    TransferRequest request = transferRequest(fetch, folder, items);
    // The files come from that source alone.
    if (source >= 0 && source < static_cast<int>(request.sources.size()))
        request.sources = {request.sources[static_cast<size_t>(source)]};
    // The distributor is at the keyboard: a full server is waited for a minute, then said.
    request.busyLimit = std::chrono::seconds(60);
    TransferWorker worker(std::move(request));

    // What failed, and each file as it starts.
    struct Observer : TransferObserver {
        QHash<QString, QString> failures;
        const std::function<void(int, int, const QString&)>* progress = nullptr;
        void fileStarted(int number, int count, const QString& name) override
        {
            // The caller's function may be empty, as it is by default, and calling an empty
            // std::function throws.
            if (*progress)
                (*progress)(number, count, name);
        }
        void fileOutcome(int, int, const QString& name, const FileOutcome& file) override
        {
            // The worker is told of no digest, so what is noted here is a file that did not get in
            // place, with the reason that digestFiles later repeats.
            if (!file.inPlace())
                failures.insert(name, file.message);
        }
    } observer;
    observer.progress = &progress;
    // With a direct connection the observer is called in the thread that emits, and `progress`
    // with it, so a caller's function must not count on running in the thread that called
    // fetchServedFiles.
    observe(worker, observer, &worker, Qt::DirectConnection);
    QHash<QString, QString>& failures = observer.failures;
    const TransferOutcome outcome = runWorker(worker, stop);
    // Asked before the outcome, so that a cancelled run is reported as interrupted and not thrown
    // as an error. Whatever was fetched by then is dropped, even if the flag was set just as the
    // last file ended.
    if (stop && *stop) {
        ServedFiles interrupted;
        interrupted.interrupted = true;
        return interrupted;
    }
    if (outcome.stopped)
        throw VykError(outcome.error);

    ServedFiles served = digestFiles(folder, failures, Copy::served);
    if (withRelease) {
        // The pointer in each tuple says which member receives the bytes, so both files share one
        // treatment.
        for (const auto& [name, limit, bytes] :
             {std::tuple{kReleaseFile, kMaxReleaseFile, &served.release},
              std::tuple{kReleaseSignatureFile, kMaxReleaseSignature, &served.releaseSignature}}) {
            if (failures.contains(name)) {
                served.releaseProblems << name + QStringLiteral(": ") + failures.value(name);
                continue;
            }
            QFile file(folder + name);
            // The size is asked before anything is read, so an oversized file costs no memory;
            // exactly `limit` bytes are still accepted.
            if (file.size() > limit || !file.open(QIODevice::ReadOnly))
                served.releaseProblems << name + QStringLiteral(": not a file of at most %1 bytes").arg(limit);
            else
                *bytes = file.read(limit);
        }
    }
    return served;
}

ServedFiles releaseFiles(const QString& folder)
{
    QString path = QDir::fromNativeSeparators(folder);
    // digestFiles joins folder and name without adding a separator: "D:/rel" must become
    // "D:/rel/", or it would look for "D:/relname".
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    return digestFiles(path, {}, Copy::release);
}

QByteArray settingsFileText(const ServerSettings& settings, const QHash<QString, QByteArray>& digests,
                            const QString& folder)
{
    QByteArray text = "; vykInst reads this file as \"vykInst.ini\" beside vykInst.exe.\r\n"
                      "; Made by vykPublish from what the server served; every file is checked against its digest.\r\n"
                      "[server]\r\n";
    // Writes the settings of one section in the order of settingNames(). Those not meant for users
    // are passed over, and one without a value gets no line, so the reader's default applies.
    const auto section = [&](const char* name) {
        for (const SettingName& setting : settingNames())
            if (setting.distributed && std::strcmp(setting.section, name) == 0)
                if (const std::optional<QString> value = writtenValue(settings, setting.key, folder))
                    text += QByteArray(setting.key) + "=" + iniValue(setting.key, *value) + "\r\n";
    };
    section("server");
    if (!settings.mirrors.isEmpty()) {
        text += "\r\n[mirrors]\r\n";
        section("mirrors");
    }
    if (!settings.releaseKey.isEmpty()) {
        // The signed release names the digests: the key is what users keep.
        text += "\r\n[release]\r\n";
        section("release");
        // Returning here leaves [sha256] out: pins written beside the key would tie users to this
        // one set of files, while a later signed release brings its own digests.
        return text;
    }
    text += "\r\n[sha256]\r\n";
    for (const ManifestEntry& item : Manifest::product().entries())
        if (digests.contains(item.name))
            text += item.name.toUtf8() + "=" + digests.value(item.name) + "\r\n";
    return text;
}

QString copyWhole(const QString& source, const QString& destination)
{
    if (!QDir().mkpath(QFileInfo(destination).absolutePath()))
        return QStringLiteral("cannot make the folder %1")
            .arg(QDir::toNativeSeparators(QFileInfo(destination).absolutePath()));
    // The process id keeps two runs that write the same destination from sharing a partial file:
    // process 4711 uses the destination's name with ".part-4711" added. Being in the same folder,
    // the file can be put in place by a rename.
    const QString part = destination + QStringLiteral(".part-%1").arg(QCoreApplication::applicationPid());
    // QFile::copy refuses to overwrite, so a partial file left by an earlier process with the same
    // id would otherwise make the copy fail.
    QFile::remove(part);
    QFile copy(source);
    if (!copy.copy(part))
        return QStringLiteral("cannot copy %1: %2").arg(QDir::toNativeSeparators(source), copy.errorString());
    std::string error;
    if (!platform::moveIntoPlace(QDir::toNativeSeparators(part).toStdString(),
                                 QDir::toNativeSeparators(destination).toStdString(), true, error)) {
        QFile::remove(part);
        return QString::fromStdString(error);
    }
    return {};
}

QStringList writeContentCopies(const QString& folder, const QHash<QString, QByteArray>& digests)
{
    QStringList problems;
    for (const ManifestEntry& item : Manifest::product().entries()) {
        const QString source = QDir(folder).filePath(item.name);
        // The path comes from the digest alone, so `digests` is expected to hold each listed name:
        // value() gives an empty digest for an absent one, which addresses no content. Two files
        // with equal content share one address, and the second then finds the copy already there.
        const QString destination = QDir(folder).filePath(contentPath(digests.value(item.name)));
        // The same digest is the same content: one already there is that file.
        if (QFileInfo(destination).isFile() && QFileInfo(destination).size() == QFileInfo(source).size())
            continue;
        // A copy, not a second name: a file changed in place later (cp over
        // it) would change what its content address names.
        if (const QString why = copyWhole(source, destination); !why.isEmpty())
            problems << item.name + QStringLiteral(": ") + why;
    }
    return problems;
}

QByteArray releaseFileText(const QString& version, const QDateTime& expires, const QHash<QString, QByteArray>& digests,
                           const QHash<QString, qint64>& sizes)
{
    QByteArray text = "; The release's files, for vykInst: sign this file with minisign -Sm and upload both\n"
                      "; it and its .minisig with the files.\n"
                      "[release]\n";
    text += "version=" + version.toUtf8() + "\n";
    text += "expires=" + releaseTimeText(expires).toUtf8() + "\n";
    // Every file is beside the release by its name and by its content.
    text += "layout=by-hash\n";
    text += "\n[sha256]\n";
    // Going by the list and not by the hash, whose order is not fixed, gives the same text for the
    // same input, which suits a file that gets signed. A name missing from the maps still gets a
    // line, with an empty digest here and size 0 below, so the maps should be complete before this
    // is called.
    for (const ManifestEntry& item : Manifest::product().entries())
        text += item.name.toUtf8() + "=" + digests.value(item.name) + "\n";
    text += "\n[size]\n";
    for (const ManifestEntry& item : Manifest::product().entries())
        text += item.name.toUtf8() + "=" + QByteArray::number(sizes.value(item.name)) + "\n";
    return text;
}

QStringList changedDigests(const QHash<QString, QByteArray>& before, const QHash<QString, QByteArray>& now)
{
    QStringList changed;
    for (const ManifestEntry& item : Manifest::product().entries()) {
        // A file without a digest now has not been shown to differ, so it is left out; the reason
        // it lacks one is in the `problems` of the fetch.
        if (!now.contains(item.name))
            continue;
        // Old pins may be in upper case and are lowered; the new digests are compared as they are
        // and must be in lower case already, as digestFiles leaves them. An absent old pin and an
        // empty one both count as pinned for the first time.
        const QByteArray old = before.value(item.name).toLower();
        if (old.isEmpty())
            changed << item.name +
                           QStringLiteral(": pinned (SHA-256 %1)").arg(QString::fromLatin1(now.value(item.name)));
        else if (old != now.value(item.name))
            changed << item.name + QStringLiteral(": SHA-256 %1, was %2")
                                       .arg(QString::fromLatin1(now.value(item.name)), QString::fromLatin1(old));
    }
    return changed;
}

QStringList differingFiles(const QHash<QString, QByteArray>& configured, const QHash<QString, QByteArray>& served,
                           const QString& source)
{
    QStringList differing;
    for (const ManifestEntry& item : Manifest::product().entries()) {
        if (!served.contains(item.name))
            continue;  // a problem of its own
        // A missing pin is told apart from a different one, because the remedy differs. A pin in
        // other letter case alone is no difference: "AB12" configured and "ab12" served give no
        // line.
        if (!configured.contains(item.name))
            differing << item.name + QStringLiteral(": no digest in %1 (the server's is %2)")
                                         .arg(source, QString::fromLatin1(served.value(item.name)));
        else if (configured.value(item.name).toLower() != served.value(item.name))
            differing << item.name + QStringLiteral(": the server's file differs from %1 (SHA-256 %2, not %3)")
                                         .arg(source, QString::fromLatin1(served.value(item.name)),
                                              QString::fromLatin1(configured.value(item.name).toLower()));
    }
    return differing;
}

}  // namespace vyk
