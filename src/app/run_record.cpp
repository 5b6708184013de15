/*
 * Turns an installation run into log lines, through the RunLog that the caller hands in. Two
 * functions write at once: one line about the program and the system, then lines that describe the
 * settings. The third writes nothing itself; it connects the worker's signals to small handlers
 * that write when the worker reports, so it has to be called before the worker starts reporting.
 * Nothing is kept here between calls, so the log and the context object must stay alive as long as
 * those connections do.
 */
#include "app/run_record.h"

#include "net/transfer_worker.h"
#include "version.h"

#include <QDir>
#include <QObject>
#include <QSysInfo>
#include <QUrl>
#include <QtGlobal>

#include <curl/curl.h>

namespace vyk {

void logProgram(RunLog& log, const QString& mode)
{
    // The seven values go into one arg() call, which fills the places in a single pass, so a
    // percent sign inside a value is not taken for a place. qVersion() and curl_version() name the
    // libraries the program runs with, not the headers it was built against.
    log.write(QStringLiteral("vykInst %1 (%2), %3 %4 (%5), Qt %6, %7")
                  .arg(QStringLiteral(VYKINST_FILE_VERSION), mode, QSysInfo::prettyProductName(),
                       QSysInfo::kernelVersion(), QSysInfo::currentCpuArchitecture(), QString::fromLatin1(qVersion()),
                       QString::fromLatin1(curl_version())));
}

void logSettings(RunLog& log, const ServerSettings& settings, const QProcessEnvironment& environment)
{
    // The default path stands in only when the variable is absent from the environment.
    const QString iniPath = environment.value(QStringLiteral("VYKINST_CONFIG"), defaultSettingsPath());
    QStringList fromEnvironment;
    // Only the names of the variables are collected, because the value of one of them may be the
    // password.
    for (const QString& name : environment.keys())
        if (name.startsWith(QLatin1String("VYKINST_FTP_")) || name == QLatin1String("VYKINST_CONFIG"))
            fromEnvironment << name;
    // The environment promises no order for its names; sorting keeps the line the same from run to
    // run.
    fromEnvironment.sort();
    log.write(QStringLiteral("Settings from %1%2").arg(QDir::toNativeSeparators(iniPath),
                      fromEnvironment.isEmpty() ? QString()
                                                : QStringLiteral(", with %1 from the environment")
                                                      .arg(fromEnvironment.join(QStringLiteral(", ")))));
    // Implicit TLS is tested first, so with both TLS flags set the line says "implicit". An empty
    // caFile means that the system's certificates are used.
    log.write(QStringLiteral("Server %1, user %2, password %3, TLS %4, certificates %5, %6 connection(s)")
                  .arg(settings.host, settings.user,
                       settings.password.isEmpty() ? QStringLiteral("not set") : QStringLiteral("set"),
                       settings.tlsImplicit   ? QStringLiteral("implicit")
                       : settings.tlsRequired ? QStringLiteral("required")
                                              : QStringLiteral("off"),
                       settings.caFile.isEmpty() ? QStringLiteral("the system's")
                                                 : QDir::toNativeSeparators(settings.caFile))
                  .arg(settings.connections));
    if (!settings.proxy.isEmpty()) {
        // The proxy setting can carry a user and a password. RemoveUserInfo takes both out of the
        // logged text, and the line only says that they were given.
        const QUrl proxy(settings.proxy);
        log.write(QStringLiteral("Proxy %1%2").arg(proxy.toDisplayString(QUrl::RemoveUserInfo),
                                                  proxy.userInfo().isEmpty() ? QString()
                                                                             : QStringLiteral(", with a user and password")));
    }
    // With release keys the digests come from the signed release, so the list of files without a
    // pinned digest below would mislead; the function returns before it.
    if (!settings.releaseKeys.isEmpty()) {
        QStringList keys;
        for (const MinisignKey& key : settings.releaseKeys)
            keys << key.keyIdText();
        log.write(QStringLiteral("Digests and sizes from the release signed by the distributor's key %1")
                      .arg(keys.join(QStringLiteral(" or "))));
        return;
    }
    QStringList unpinned;
    // Files without the replace flag are left out of this list even when they have no digest.
    for (const DownloadItem& item : downloadList())
        if (item.replace && !settings.sha256.contains(item.name))
            unpinned << item.name;
    log.write(unpinned.isEmpty()
                  ? QStringLiteral("Every replaceable file has a pinned digest")
                  : QStringLiteral("Without a pinned digest (neither verified nor started): %1")
                        .arg(unpinned.join(QStringLiteral(", "))));
}

void logTransfers(RunLog& log, TransferWorker& worker, QObject* context)
{
    // The handlers keep this pointer, not a copy of the log. A connection ends when the worker or
    // the context is destroyed, and until then the log must exist. Because of the context, a
    // signal sent from another thread is handled on the context's thread.
    RunLog* to = &log;
    QObject::connect(&worker, &TransferWorker::fileStarted, context, [to](int number, int count, const QString& name) {
        to->write(QStringLiteral("Fetching %1 (%2 of %3)").arg(name).arg(number).arg(count));
    });
    QObject::connect(&worker, &TransferWorker::fileUpToDate, context, [to](int, int, const QString& name) {
        to->write(QStringLiteral("Up to date: %1 (its copy has the pinned digest; not fetched)").arg(name));
    });
    QObject::connect(&worker, &TransferWorker::fileWaiting, context, [to](const QString& name, const QString& reason) {
        to->write(QStringLiteral("Waiting for %1, held by another program: %2").arg(name, reason));
    });
    QObject::connect(&worker, &TransferWorker::fileFetched, context,
                     [to](const QString& name, qint64 bytes, qint64 milliseconds, bool verified) {
                         // The time is divided as a double and shown with two decimals: 1234 ms
                         // becomes "1.23 s".
                         to->write(QStringLiteral("Fetched %1: %2 bytes in %3 s, %4")
                                       .arg(name)
                                       .arg(bytes)
                                       .arg(double(milliseconds) / 1000.0, 0, 'f', 2)
                                       .arg(verified ? QStringLiteral("verified")
                                                     : QStringLiteral("not verified (no pinned digest)")));
                     });
    // A file that was left alone arrives through the same signal as a real failure; keptOwnData
    // tells them apart by name and message, so that the log doesn't call it failed.
    QObject::connect(&worker, &TransferWorker::fileFailed, context, [to](const QString& name, const QString& message) {
        // A file without the replace flag is never replaced once present.
        if (keptOwnData(name, message))
            to->write(QStringLiteral("Kept: %1 (the user's own data, never replaced once present)").arg(name));
        else
            to->write(QStringLiteral("Failed: %1: %2").arg(name, message));
    });
    QObject::connect(&worker, &TransferWorker::connectionNote, context,
                     [to](const QString& text) { to->write(text); });
    QObject::connect(&worker, &TransferWorker::releaseTaken, context, [to](const QString& text) { to->write(text); });
    QObject::connect(&worker, &TransferWorker::releaseNote, context, [to](const QString& text) { to->write(text); });
    QObject::connect(&worker, &TransferWorker::serverBusy, context, [to](const QString& reply, int seconds) {
        to->write(QStringLiteral("The server is busy (%1): trying again in %2 s").arg(reply).arg(seconds));
    });
}

} // namespace vyk
