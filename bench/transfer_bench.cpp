// Fetches the download list once with the run's transfer engine and prints
// the wall time and the process's peak memory.
//   transfer_bench [--connections N] [--busy-wait SECONDS] [--tls CAFILE] HOST USER PASSWORD TARGET_FOLDER [DIGESTS]
// DIGESTS: a file of "name=sha256" lines (make_product.py's [sha256] section)
// to pin every file. Also prints the bytes that came over the network and the
// longest gap between ticks of a 10 ms timer on the main thread, where the
// window's signals arrive; and, for a crowd, how long the run waited for a
// full server before it was in (ms) and how many waits that took.
#include "core/activity_lines.h"
#include "net/source_list.h"
#include "net/transfer_worker.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/resource.h>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    vyk::ServerSettings settings;
    char** arg = argv;
    int args = argc;
    int busyWait = -1;
    QString https;  // the files from this HTTPS folder alone
    for (;;) {
        if (args > 2 && std::strcmp(arg[1], "--connections") == 0)
            settings.connections = std::atoi(arg[2]);
        else if (args > 2 && std::strcmp(arg[1], "--busy-wait") == 0)
            busyWait = std::atoi(arg[2]);
        else if (args > 2 && std::strcmp(arg[1], "--tls") == 0) {
            // FTPS (AUTH TLS), trusting the authority in that PEM file.
            settings.tlsRequired = true;
            settings.caFile = QString::fromLocal8Bit(arg[2]);
        } else if (args > 2 && std::strcmp(arg[1], "--https") == 0) {
            // HOST then names the HTTPS server: the files come from its folder
            // PATH (from the root, with "/" at both ends) as a mirror's would.
            https = QString::fromLocal8Bit(arg[2]);
        } else if (args > 2 && std::strcmp(arg[1], "--cafile") == 0) {
            settings.caFile = QString::fromLocal8Bit(arg[2]);
        } else
            break;
        arg += 2;
        args -= 2;
    }
    if (args != 5 && args != 6) {
        std::fprintf(stderr, "usage: transfer_bench [--connections N] [--busy-wait SECONDS] [--tls CAFILE] "
                             "[--https PATH --cafile CAFILE] HOST USER PASSWORD TARGET_FOLDER [DIGESTS]\n");
        return 2;
    }
    settings.host = QString::fromLocal8Bit(arg[1]);
    settings.user = QString::fromLocal8Bit(arg[2]);
    settings.password = QString::fromLocal8Bit(arg[3]);
    if (args == 6) {
        QFile digests(QString::fromLocal8Bit(arg[5]));
        if (!digests.open(QIODevice::ReadOnly))
            return 2;
        for (const QByteArray& line : digests.readAll().split('\n')) {
            const qsizetype equals = line.indexOf('=');
            if (equals > 0)
                settings.sha256.insert(QString::fromUtf8(line.left(equals)), line.mid(equals + 1).trimmed().toLower());
        }
    }
    QString target = QString::fromLocal8Bit(arg[4]);
    if (!target.endsWith('/'))
        target += '/';

    if (!https.isEmpty()) {
        vyk::Mirror mirror;
        mirror.scheme = vyk::Mirror::https;
        mirror.host = settings.host;
        mirror.path = https;
        settings.mirrors << mirror;
    }
    QThread thread;
    vyk::TransferRequest request = vyk::transferRequest(settings, target);
    if (!https.isEmpty())
        request.sources = {request.sources.at(1)};
    if (busyWait >= 0)
        request.busyLimit = std::chrono::seconds(busyWait);
    vyk::TransferWorker worker(std::move(request));
    worker.moveToThread(&thread);
    vyk::TransferOutcome outcome;
    QObject::connect(&worker, &vyk::TransferWorker::finished, &app, [&](const vyk::TransferOutcome& result) {
        outcome = result;
        app.quit();
    });
    QObject::connect(&thread, &QThread::started, &worker, &vyk::TransferWorker::run);
    QElapsedTimer timer;
    timer.start();
    // The activity list's lines go to stderr; the bytes fetched, the busy
    // waits and when the first connection got in are counted.
    struct Events : vyk::TransferObserver {
        QElapsedTimer* timer = nullptr;
        qint64 fetched = 0;
        qint64 waitedMs = 0;
        int busyWaits = 0;
        void loggedIn(const QString& folder) override
        {
            std::fprintf(stderr, "%s\n", qPrintable(vyk::activityFolderLine(folder)));
            waitedMs = busyWaits ? timer->elapsed() : 0;
        }
        void fileOutcome(int, int, const QString& name, const vyk::FileOutcome& file) override
        {
            for (const QString& line : vyk::activityFileLines(name, file))
                std::fprintf(stderr, "%s\n", qPrintable(line));
        }
        void runBytes(qint64, qint64, qint64 bytes) override { fetched = bytes; }
        void serverBusy(const QString&, int, bool waitBegins) override { busyWaits += waitBegins ? 1 : 0; }
    } events;
    events.timer = &timer;
    vyk::observe(worker, events, &app);
    const qint64& fetched = events.fetched;
    const qint64& waitedMs = events.waitedMs;
    const int& busyWaits = events.busyWaits;
    QElapsedTimer sinceTick;
    sinceTick.start();
    qint64 longestGap = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, &app, [&] { longestGap = std::max(longestGap, sinceTick.restart()); });
    tick.start(10);
    thread.start();
    app.exec();
    const qint64 elapsed = timer.elapsed();
    thread.quit();
    thread.wait();

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("seconds=%.3f peak_kib=%ld ok=%d fetched=%lld max_tick_gap_ms=%lld waited_ms=%lld busy_waits=%d\n",
                static_cast<double>(elapsed) / 1000.0, usage.ru_maxrss, outcome.ok && !outcome.stopped,
                static_cast<long long>(fetched), static_cast<long long>(longestGap), static_cast<long long>(waitedMs),
                busyWaits);
    if (outcome.stopped)
        std::fprintf(stderr, "stopped: %s\n", qPrintable(outcome.error));
    return outcome.ok && !outcome.stopped ? 0 : 1;
}
