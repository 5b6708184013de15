#include "net/transfer_worker.h"

#include "core/language.h"
#include "net/connection_runner.h"
#include "net/run_progress.h"
#include "net/staging_sweep.h"
#include "net/transfer_pass.h"

#include <QFileInfo>
#include <QThread>

#include <numeric>

namespace vyk {

TransferWorker::TransferWorker(TransferRequest request)
    : request_(std::move(request)),
      gate_(request_.releaseKeys, request_.manifest.names(), request_.folder, request_.now)
{
    qRegisterMetaType<vyk::TransferOutcome>();
    qRegisterMetaType<vyk::TransferEvent>();
}

TransferWorker::~TransferWorker() = default;

void observe(TransferWorker& worker, TransferObserver& observer, QObject* context, Qt::ConnectionType type)
{
    QObject::connect(
        &worker, &TransferWorker::told, context, [&observer](const TransferEvent& event) { event(observer); }, type);
}

// What the whole run keeps from source to source, on the worker's thread.
struct TransferWorker::RunState {
    explicit RunState(int count) : ended(static_cast<size_t>(count)) {}
    // Each file's outcome, told in the list's order: a file that ended
    // early waits until the files before it have ended.
    std::vector<std::optional<FileOutcome>> ended;
    int nextInOrder = 0;
    // Files that failed on a source in a way that another may not (not
    // there, not what the release names, broken off, not begun), with how
    // they failed, for when no source serves them.
    QHash<int, FileOutcome> heldBack;
    bool loggedInTold = false;
};

void TransferWorker::run()
{
    QStringList staged = {kReleaseFile, kReleaseSignatureFile};
    staged << request_.manifest.names();
    removeStagingLeftovers(request_.folder, staged);
    const int count = request_.manifest.size();
    RunState run(count);
    std::vector<int> files(static_cast<size_t>(count));
    std::iota(files.begin(), files.end(), 0);
    TransferOutcome outcome;
    const Tried tried = trySources(run, files, outcome);
    finish(run, files, tried, outcome);
}

TransferWorker::Tried TransferWorker::trySources(RunState& run, std::vector<int>& files, TransferOutcome& outcome)
{
    const int sourceCount = static_cast<int>(request_.sources.size());
    Tried tried;
    Backoff backoff(request_.busyLimit);
    for (int round = 0;; ++round) {
        bool everyFull = true;
        for (int source = 0; source < sourceCount && !files.empty() && !cancel_.cancelled(); ++source) {
            TransferPass pass(request_, source, files, cancel_, gate_);
            runPass(pass, run, outcome);
            if (!pass.noRoom.isEmpty()) {
                tried.noRoom = pass.noRoom;
                return tried;
            }
            QString why;
            if (!pass.loggedIn) {
                tried.refusal = pass.firstRefusal ? pass.firstRefusal : pass.otherRefusal;
                tried.refusedBy = source;
                tried.reconnectError = pass.reconnectError;
                why = tried.refusal ? tried.refusal->message() : pass.reconnectError;
                everyFull = everyFull && tried.refusal && tried.refusal->connectFailure() == ConnectFailure::busy;
            } else {
                tried.anyLoggedIn = true;
                everyFull = false;
                if (pass.releaseRefusal) {
                    why = pass.releaseRefusal->describe();
                } else {
                    files = pass.queue.held();
                    if (!files.empty())
                        why = QStringLiteral("%1 of its files could not be fetched there").arg(files.size());
                }
            }
            if (!why.isEmpty() && !cancel_.cancelled() && sourceCount > 1 && round == 0) {
                const QString here = pass.from.describe();
                const QString next = pass.lastSource ? QString() : request_.sources[size_t(source) + 1]->describe();
                tell([here, why, next](TransferObserver& observer) { observer.sourceLeft(here, why, next); });
            }
        }
        // Every source full: the run waits its turn, then asks them all again in turn.
        if (sourceCount < 2 || tried.anyLoggedIn || !everyFull || cancel_.cancelled() || !tried.refusal ||
            !waitForSources(backoff, round, tried.refusal->message()))
            return tried;
    }
}

void TransferWorker::finish(RunState& run, const std::vector<int>& files, const Tried& tried, TransferOutcome& outcome)
{
    const std::optional<AcceptedRelease> release = gate_.taken();
    const std::optional<ReleaseRefusal> refusal = gate_.firstRefusal();
    if (cancel_.cancelled()) {
        // Nothing more is told; what ended is in the outcome.
    } else if (!tried.noRoom.isEmpty()) {
        outcome.stopped = true;
        outcome.noRoom = true;
        outcome.error = tried.noRoom;
        emit finished(outcome);
        return;
    } else if (!tried.anyLoggedIn) {
        outcome.stopped = true;
        outcome.error = tried.refusal ? tried.refusal->message() : tried.reconnectError;
        outcome.failure = tried.refusal ? tried.refusal->connectFailure() : ConnectFailure::other;
        // A mirror's own login refused is no fault of the server's settings.
        if (outcome.failure == ConnectFailure::credentials && tried.refusedBy > 0) {
            outcome.failure = ConnectFailure::other;
            outcome.error = QStringLiteral("%1 refused the login in its URL in section [mirrors]: %2")
                                .arg(request_.sources[static_cast<size_t>(tried.refusedBy)]->describe(), outcome.error);
        }
        if (outcome.error.isEmpty())
            outcome.error = QStringLiteral("Connection to the server lost");
        emit finished(outcome);
        return;
    } else if (!release && refusal) {
        // No source served a release that is the distributor's: nothing was fetched.
        outcome.stopped = true;
        outcome.releaseRefusal = refusal;
        outcome.error = refusal->describe();
        emit finished(outcome);
        return;
    } else {
        // What no source could serve ends as it failed first.
        for (const int index : files)
            if (!run.ended[static_cast<size_t>(index)] && run.heldBack.contains(index))
                settle(run, index, run.heldBack.value(index));
        tellInOrder(run, outcome);
    }
    outcome.release = release;
    for (const std::optional<FileOutcome>& file : run.ended)
        outcome.files.push_back(file.value_or(FileOutcome{}));
    // Every file in place and verified by the release (the user's own data
    // kept or fetched): the release goes into the folder, so that no later
    // run on any device takes an older one.
    bool whole = outcome.release && !cancel_.cancelled();
    for (const FileOutcome& file : outcome.files)
        whole = whole && (file.kind == FileOutcome::kept || file.verified());
    if (whole) {
        const QString text = gate_.place();
        tell([text](TransferObserver& observer) { observer.note(text); });
    }
    emit finished(outcome);
}

bool TransferWorker::waitForSources(Backoff& backoff, int attempt, const QString& reply)
{
    const std::optional<std::chrono::milliseconds> pause = backoff.pause(attempt);
    if (!pause)
        return false;
    return countDown(cancel_, *pause, [this, &reply](int seconds, bool begins) {
        tell([reply, seconds, begins](TransferObserver& observer) { observer.serverBusy(reply, seconds, begins); });
    });
}

void TransferWorker::runPass(TransferPass& pass, RunState& run, TransferOutcome& outcome)
{
    // Every connection lives on its own thread and ends there; leaving this
    // scope ends and joins them on every path, then closes the connections,
    // so the next run can connect again.
    std::vector<std::unique_ptr<SourceConnection>> connections;
    // Qt's threads: they use Qt, and Qt's threads end Qt's per-thread state
    // themselves. (With MinGW, a std::thread whose end left Qt's regular
    // expressions' per-thread state to the C runtime crashed there.)
    std::vector<std::unique_ptr<QThread>> threads;
    struct Join {
        TransferPass& pass;
        std::vector<std::unique_ptr<QThread>>& threads;
        ~Join()
        {
            pass.abort.cancel();
            for (const auto& thread : threads)
                thread->wait();
        }
    } join{pass, threads};
    const auto start = [&](SourceConnection& connection, int number) {
        {
            const std::lock_guard lock(pass.mutex);
            ++pass.working;
        }
        threads.emplace_back(QThread::create([&pass, &connection, number] {
            ConnectionRunner(pass, connection, number).run();
            {
                const std::lock_guard lock(pass.mutex);
                --pass.working;
            }
            pass.changed.notify_all();
        }));
        threads.back()->start();
        // A thread that the system could not create never runs: it is not
        // waited for, and the other connections do its share.
        if (!threads.back()->isRunning() && !threads.back()->isFinished()) {
            threads.pop_back();
            {
                const std::lock_guard lock(pass.mutex);
                --pass.working;
                if (pass.reconnectError.isEmpty())
                    pass.reconnectError = QStringLiteral("The system could not start a thread for a connection");
            }
            pass.changed.notify_all();
        }
    };
    // All connections are made at once; the first that logs in lists the
    // folder, and the others take files once the sizes are known. The pass
    // fails only when none can be made, with the first connection's reason.
    int left = 0;
    {
        const std::lock_guard lock(pass.mutex);
        left = static_cast<int>(pass.queue.notTaken().size());
    }
    const int allowed = std::clamp(request_.connections, 1, ServerSettings::kMaxConnections);
    const int wanted = std::min(pass.from.parallel(allowed), left);
    for (int i = 0; i < std::max(wanted, 1); ++i) {
        connections.push_back(pass.from.open());
        start(*connections.back(), i);
    }
    drain(pass, run, outcome);
}

void TransferWorker::drain(TransferPass& pass, RunState& run, TransferOutcome& outcome)
{
    RunProgress progress(request_.manifest);
    for (;;) {
        std::deque<PassReport> reports;
        {
            std::unique_lock lock(pass.mutex);
            pass.changed.wait(lock, [&] { return !pass.reports.empty() || pass.working == 0; });
            reports.swap(pass.reports);
        }
        if (reports.empty())
            break;  // every connection has ended
        for (PassReport& report : reports)
            handle(report, pass, progress, run, outcome);
    }
    endNotBegun(pass, progress, run, outcome);
}

void TransferWorker::handle(PassReport& report, TransferPass& pass, RunProgress& progress, RunState& run,
                            TransferOutcome& outcome)
{
    const int count = request_.manifest.size();
    const QString name = request_.manifest.at(report.index).name;
    const QString text = report.text;
    const auto tellRunBytes = [&](bool underWayToo) {
        tell([done = progress.runDone(underWayToo), total = progress.runTotal(),
              fetched = progress.runFetched(underWayToo)](TransferObserver& observer) {
            observer.runBytes(done, total, fetched);
        });
    };
    const auto tellProgress = [&] {
        if (progress.anyUnderWay())
            tell([bytes = progress.underWay()](TransferObserver& observer) {
                observer.bytesReceived(bytes.first, bytes.second);
            });
        if (progress.runTotal() >= 0)
            tellRunBytes(true);
    };
    switch (report.kind) {
    case PassReport::LoggedIn:
        if (!run.loggedInTold)
            tell([folder = request_.folder](TransferObserver& observer) { observer.loggedIn(folder); });
        run.loggedInTold = true;
        tell([source = pass.from.describe()](TransferObserver& observer) { observer.sourceTaken(source); });
        break;
    case PassReport::Busy:
        tell([text, seconds = static_cast<int>(report.bytes), begins = report.total == 1](TransferObserver& observer) {
            observer.serverBusy(text, seconds, begins);
        });
        break;
    case PassReport::Listed: {
        QHash<QString, qint64> sizes;
        {
            const std::lock_guard lock(pass.mutex);
            sizes = pass.sizes;
        }
        progress.listed(sizes);
        if (progress.runTotal() > 0)
            tellRunBytes(false);
        break;
    }
    case PassReport::Started:
        // It counts with its first bytes, which come with its size.
        tell([number = report.index + 1, count, name](TransferObserver& observer) {
            observer.fileStarted(number, count, name);
        });
        break;
    case PassReport::Bytes:
        progress.bytes(report.index, report.bytes, report.total);
        tellProgress();
        break;
    case PassReport::Waiting:
        tell([name, text](TransferObserver& observer) { observer.fileWaiting(name, text); });
        break;
    case PassReport::Note:
        tell([text](TransferObserver& observer) { observer.note(text); });
        break;
    case PassReport::ReleaseTaken:
        tell([text](TransferObserver& observer) { observer.releaseTaken(text); });
        break;
    case PassReport::Ended: {
        tell([number = report.index + 1](TransferObserver& observer) { observer.fileEnded(number); });
        const bool held = holdBack(pass, report.index, report.file, run);
        progress.ended(report.index, report.file.transferred, !held);
        tellProgress();
        if (!held) {
            settle(run, report.index, std::move(report.file));
            tellInOrder(run, outcome);
        }
        break;
    }
    }
}

void TransferWorker::endNotBegun(TransferPass& pass, RunProgress& progress, RunState& run, TransferOutcome& outcome)
{
    // The files that no connection began: after a cancel, nothing; else each
    // fails with the reason that the pass could not go on (or waits for the
    // next source).
    std::vector<int> notBegun;
    QString reason;
    {
        const std::lock_guard lock(pass.mutex);
        if (!pass.loggedIn || pass.releaseRefusal)
            return;  // the run goes on with the next source, or ends with the reason
        notBegun = pass.queue.notTaken();
        reason = !pass.lost.isEmpty()             ? pass.lost
                 : !pass.reconnectError.isEmpty() ? pass.reconnectError
                                                  : QStringLiteral("Connection to the server lost");
    }
    bool anyDone = false;
    for (const int index : notBegun) {
        if (cancel_.cancelled() || run.ended[static_cast<size_t>(index)])
            continue;
        FileOutcome file;
        file.kind = FileOutcome::notBegun;
        file.message = reason;
        // The user's own data, present, is kept whether a connection took it or not.
        const ManifestEntry& entry = request_.manifest.at(index);
        const QFileInfo local(request_.folder + entry.name);
        if (!entry.replace && (local.exists() || local.isSymLink())) {
            file.kind = FileOutcome::kept;
            file.failure = FetchFailure::exists;
            file.message = targetExistsText();
        }
        if (holdBack(pass, index, file, run))
            continue;
        progress.notBegun(index);
        anyDone = true;
        settle(run, index, std::move(file));
    }
    if (anyDone && !cancel_.cancelled() && progress.runTotal() >= 0)
        tell([done = progress.runDone(), total = progress.runTotal(), fetched = progress.runFetched()](
                 TransferObserver& observer) { observer.runBytes(done, total, fetched); });
    tellInOrder(run, outcome);
}

bool TransferWorker::holdBack(TransferPass& pass, int index, const FileOutcome& file, RunState& run)
{
    if (pass.lastSource)
        return false;
    const bool retryable = file.kind == FileOutcome::notBegun ||
                           (file.kind == FileOutcome::failed &&
                            (file.failure == FetchFailure::refused || file.failure == FetchFailure::mismatch ||
                             file.failure == FetchFailure::broken || file.failure == FetchFailure::lost ||
                             file.failure == FetchFailure::slow));
    if (!retryable || cancel_.cancelled())
        return false;
    {
        const std::lock_guard lock(pass.mutex);
        pass.queue.hold(index);
    }
    run.heldBack.insert(index, file);
    const QString text = QStringLiteral("%1 could not be fetched from %2: %3; the next source is tried")
                             .arg(request_.manifest.at(index).name, pass.from.describe(), file.message);
    tell([text](TransferObserver& observer) { observer.note(text); });
    return true;
}

void TransferWorker::settle(RunState& run, int index, FileOutcome file)
{
    tell([number = index + 1, count = request_.manifest.size(), name = request_.manifest.at(index).name,
          file](TransferObserver& observer) { observer.fileDone(number, count, name, file); });
    run.ended[static_cast<size_t>(index)] = std::move(file);
}

void TransferWorker::tellInOrder(RunState& run, TransferOutcome& outcome)
{
    const int count = request_.manifest.size();
    for (; run.nextInOrder < count && run.ended[static_cast<size_t>(run.nextInOrder)]; ++run.nextInOrder) {
        const FileOutcome& file = *run.ended[static_cast<size_t>(run.nextInOrder)];
        const ManifestEntry& entry = request_.manifest.at(run.nextInOrder);
        if (entry.replace && !file.inPlace())
            outcome.ok = false;
        if (file.verified())
            outcome.verified.insert(entry.name, file.digest);
        tell([number = run.nextInOrder + 1, count, name = entry.name, file](TransferObserver& observer) {
            observer.fileOutcome(number, count, name, file);
        });
    }
}

}  // namespace vyk
