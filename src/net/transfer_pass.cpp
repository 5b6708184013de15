/*
 * Sets up what one pass shares between its connections and the worker, and wakes the waiters when
 * it changes.
 */
#include "net/transfer_pass.h"

namespace vyk {

// The tokens are chained: cancelling the run reaches abort and, through it, stopConnecting. With
// three sources, index 2 is the last, and waitWhenFull is false for all of them.
TransferPass::TransferPass(const TransferRequest& asked, int sourceIndex, const std::vector<int>& left,
                           CancelToken& runCancel, ReleaseGate& releaseGate)
    : request(asked), source(sourceIndex), from(*asked.sources.at(static_cast<size_t>(sourceIndex))), gate(releaseGate),
      lastSource(sourceIndex == static_cast<int>(asked.sources.size()) - 1),
      waitWhenFull(asked.sources.size() == 1), abort{&runCancel}, stopConnecting{&abort},
      queue(asked.manifest.size(), left), files(left)
{
    // A waiter looks at the tokens under the lock: taking it before the
    // wake means none misses it.
    const auto wake = [this] {
        {
            const std::lock_guard lock(mutex);
        }
        changed.notify_all();
    };
    wakeOnAbort_ = abort.onCancel(wake);
    wakeOnStop_ = stopConnecting.onCancel(wake);
    if (asked.releaseKeys.isEmpty())
        digests = asked.pins;
}

void TransferPass::post(PassReport report)
{
    {
        const std::lock_guard lock(mutex);
        reports.push_back(std::move(report));
    }
    // Notified after the lock is released, so a woken thread needn't wait for this one to let go
    // of it.
    changed.notify_all();
}

void TransferPass::setSizes(const QHash<QString, qint64>& known)
{
    sizes = known;
    std::vector<qint64> bySize;
    // One entry per manifest item, in list order, with -1 for an unknown size, so positions match
    // the file indexes.
    for (const ManifestEntry& item : request.manifest.entries())
        bySize.push_back(known.value(item.name, -1));
    queue.setSizes(std::move(bySize));
}

}  // namespace vyk
