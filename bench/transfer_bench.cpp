// Fetches the download list once with the run's transfer engine and prints
// the wall time and the process's peak memory.
//   transfer_bench HOST USER PASSWORD TARGET_FOLDER
#include "net/download_run.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <cstdio>
#include <sys/resource.h>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s HOST USER PASSWORD TARGET_FOLDER\n", argv[0]);
        return 2;
    }
    vyk::ServerSettings settings;
    settings.host = QString::fromLocal8Bit(argv[1]);
    settings.user = QString::fromLocal8Bit(argv[2]);
    settings.password = QString::fromLocal8Bit(argv[3]);
    QString target = QString::fromLocal8Bit(argv[4]);
    if (!target.endsWith('/'))
        target += '/';

    QThread thread;
    vyk::TransferWorker worker(settings, target);
    worker.moveToThread(&thread);
    vyk::TransferOutcome outcome;
    QObject::connect(&worker, &vyk::TransferWorker::logLine, &app,
                     [](const QString& line) { std::fprintf(stderr, "%s\n", qPrintable(line)); });
    QObject::connect(&worker, &vyk::TransferWorker::finished, &app, [&](const vyk::TransferOutcome& result) {
        outcome = result;
        app.quit();
    });
    QObject::connect(&thread, &QThread::started, &worker, &vyk::TransferWorker::run);
    QElapsedTimer timer;
    timer.start();
    thread.start();
    app.exec();
    const qint64 elapsed = timer.elapsed();
    thread.quit();
    thread.wait();

    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("seconds=%.3f peak_kib=%ld ok=%d\n", elapsed / 1000.0, usage.ru_maxrss, outcome.ok && !outcome.stopped);
    return outcome.ok && !outcome.stopped ? 0 : 1;
}
