/*
 * Writes the parts of a run's log that say what ran, with which settings, and what became of the
 * files. Two free functions write the program's line and the lines on settings once, from values
 * passed in. The observer made by transferRecord() then turns the calls it gets during the
 * transfers into lines, and adds up a summary from the files' final outcomes. All of it goes
 * through one RunLog that the caller owns, which drops lines when it is not open or is full, so
 * nothing here checks for that or reports an error.
 */
#include "run/run_record.h"

#include "core/manifest.h"
#include "version.h"

#include <QDir>
#include <QSysInfo>
#include <QUrl>
#include <QtGlobal>

#include <curl/curl.h>

namespace vyk {

void logProgram(RunLog& log, const QString& mode)
{
    // All seven texts go into one arg() call, which fills the places in a single pass: a percent
    // sign and digit within `mode` or a system name is not taken for a place.
    log.write(QStringLiteral("vykInst %1 (%2), %3 %4 (%5), Qt %6, %7")
                  .arg(QStringLiteral(VYKINST_FILE_VERSION), mode, QSysInfo::prettyProductName(),
                       QSysInfo::kernelVersion(), QSysInfo::currentCpuArchitecture(), QString::fromLatin1(qVersion()),
                       QString::fromLatin1(curl_version())));
}

void logSettings(RunLog& log, const ServerSettings& settings, const QProcessEnvironment& environment)
{
    // The default path counts only where VYKINST_CONFIG is not set at all.
    const QString iniPath = environment.value(QStringLiteral("VYKINST_CONFIG"), defaultSettingsPath());
    QStringList fromEnvironment;
    // Only the names of the variables are collected, never their values, since one of them may
    // carry a secret. A setting whose `variable` is null cannot come from the environment and is
    // passed over.
    for (const SettingName& setting : settingNames())
        if (setting.variable && environment.contains(QLatin1String(setting.variable)))
            fromEnvironment << QLatin1String(setting.variable);
    if (environment.contains(QStringLiteral("VYKINST_CONFIG")))
        fromEnvironment << QStringLiteral("VYKINST_CONFIG");
    // Sorted, so that the line does not depend on the order of settingNames().
    fromEnvironment.sort();
    log.write(QStringLiteral("Settings from %1%2")
                  .arg(QDir::toNativeSeparators(iniPath), fromEnvironment.isEmpty()
                                                              ? QString()
                                                              : QStringLiteral(", with %1 from the environment")
                                                                    .arg(fromEnvironment.join(QStringLiteral(", ")))));
    // The password shows only as set or not set. Implicit TLS is tested first, so it is what the
    // line says even when tlsRequired is true as well.
    log.write(
        QStringLiteral("Server %1, user %2, password %3, TLS %4, certificates %5, %6 connection(s)")
            .arg(settings.host, settings.user,
                 settings.password.isEmpty() ? QStringLiteral("not set") : QStringLiteral("set"),
                 settings.tlsImplicit   ? QStringLiteral("implicit")
                 : settings.tlsRequired ? QStringLiteral("required")
                                        : QStringLiteral("off"),
                 settings.caFile.isEmpty() ? QStringLiteral("the system's") : QDir::toNativeSeparators(settings.caFile))
            .arg(settings.connections));
    if (!settings.mirrors.isEmpty()) {
        QStringList mirrors;
        for (const Mirror& mirror : settings.mirrors)
            mirrors << mirror.shown() +
                           (mirror.user.isEmpty() ? QString() : QStringLiteral(" (with a user and password)"));
        log.write(
            QStringLiteral("Mirrors, tried in turn after the server: %1").arg(mirrors.join(QStringLiteral(", "))));
    }
    if (!settings.proxy.isEmpty()) {
        // Parsed as a URL so that the user and password can be cut from what is shown; the line
        // only says that there were some.
        const QUrl proxy(settings.proxy);
        log.write(QStringLiteral("Proxy %1%2")
                      .arg(proxy.toDisplayString(QUrl::RemoveUserInfo),
                           proxy.userInfo().isEmpty() ? QString() : QStringLiteral(", with a user and password")));
    }
    if (!settings.releaseKeys.isEmpty()) {
        QStringList keys;
        for (const MinisignKey& key : settings.releaseKeys)
            keys << key.keyIdText();
        log.write(QStringLiteral("Digests and sizes from the release signed by the distributor's key %1")
                      .arg(keys.join(QStringLiteral(" or "))));
        // With release keys the digests come from the signed release, so a list of files without a
        // pin of their own would mislead; InstallationRun::pinned() likewise counts every name as
        // pinned then.
        return;
    }
    QStringList unpinned;
    // Entries without the replace flag are left out: they are the user's own data, for which a
    // missing pin is no news.
    for (const ManifestEntry& item : Manifest::product().entries())
        if (item.replace && !settings.sha256.contains(item.name))
            unpinned << item.name;
    log.write(unpinned.isEmpty() ? QStringLiteral("Every replaceable file has a pinned digest")
                                 : QStringLiteral("Without a pinned digest (neither verified nor started): %1")
                                       .arg(unpinned.join(QStringLiteral(", "))));
}

namespace {

class TransferRecord : public TransferObserver {
public:
    explicit TransferRecord(RunLog& log) : log_(log) {}
    // Filled by fileOutcome() alone and not reset here, so one observer serves one run.
    RunSummary summary_;

    void fileStarted(int number, int count, const QString& name) override
    {
        log_.write(QStringLiteral("Fetching %1 (%2 of %3)").arg(name).arg(number).arg(count));
    }
    void fileWaiting(const QString& name, const QString& reason) override
    {
        log_.write(QStringLiteral("Waiting for %1, held by another program: %2").arg(name, reason));
    }
    // Each file's end is written when it happens: a run that is killed
    // leaves in its log every file that it placed.
    void fileDone(int, int, const QString& name, const FileOutcome& file) override
    {
        switch (file.kind) {
        case FileOutcome::upToDate:
            log_.write(QStringLiteral("Up to date: %1 (its copy has the pinned digest; not fetched)").arg(name));
            break;
        case FileOutcome::fetched:
            // The part on resuming is filled in before it is inserted. With bytes 1000,
            // resumedFrom 600 and transferred 400 the line reads "1000 bytes, going on from byte
            // 600 (400 bytes fetched in this run)"; 1234 milliseconds become "1.23 s". The source
            // is named only when its index is above 0.
            log_.write(QStringLiteral("Fetched %1: %2 bytes%3 in %4 s, %5%6")
                           .arg(name)
                           .arg(file.bytes)
                           .arg(file.resumedFrom > 0 ? QStringLiteral(", going on from byte %1 (%2 bytes fetched in "
                                                                      "this run)")
                                                           .arg(file.resumedFrom)
                                                           .arg(file.transferred)
                                                     : QString())
                           .arg(double(file.milliseconds) / 1000.0, 0, 'f', 2)
                           .arg(file.verified() ? QStringLiteral("verified")
                                                : QStringLiteral("not verified (no pinned digest)"),
                                file.sourceIndex > 0 ? QStringLiteral(", from ") + file.source : QString()));
            break;
        case FileOutcome::kept:
            // A file without the replace flag is never replaced once present.
            log_.write(QStringLiteral("Kept: %1 (the user's own data, never replaced once present)").arg(name));
            break;
        case FileOutcome::failed:
        // A file that was never begun is logged as failed too; its message tells the two apart.
        case FileOutcome::notBegun:
            log_.write(QStringLiteral("Failed: %1: %2").arg(name, file.message));
            break;
        }
    }
    // Once every file has ended: the run's summary, in the list's order.
    void fileOutcome(int number, int count, const QString& name, const FileOutcome& file) override
    {
        summary_.add(name, file);
        // Numbers count from 1, so the last file is the one whose number equals `count`; it has to
        // be added before the text is made.
        if (number == count)
            log_.write(QStringLiteral("Summary: ") + summary_.text());
    }
    void note(const QString& text) override { log_.write(text); }
    void sourceLeft(const QString& source, const QString& why, const QString& next) override
    {
        log_.write(
            QStringLiteral("Left %1: %2; %3")
                .arg(source, why,
                     next.isEmpty() ? QStringLiteral("no source is left") : QStringLiteral("going on with ") + next));
    }
    void releaseTaken(const QString& description) override { log_.write(description); }
    void serverBusy(const QString& reply, int seconds, bool waitBegins) override
    {
        // One line per wait: the calls that follow while it goes on would only fill the log, which
        // has a cap.
        if (waitBegins)
            log_.write(QStringLiteral("The server is busy (%1): trying again in %2 s").arg(reply).arg(seconds));
    }

private:
    // Not owned: the log must outlive this observer. InstallationRun declares its log before the
    // observer, so the observer is destroyed first.
    RunLog& log_;
};

}  // namespace

std::unique_ptr<TransferObserver> transferRecord(RunLog& log)
{
    return std::make_unique<TransferRecord>(log);
}

}  // namespace vyk
