/*
 * Keeps the byte sums of a run while its files move and end in any order. bytes() holds a file's
 * latest count, and ended() takes the file out of that map and into the sums. A file that ends
 * before listed() has given a total is only flagged, and listed() then adds its size.
 */
#include "net/run_progress.h"

#include <algorithm>

namespace vyk {
namespace {

// More than any disk holds (1 EB): a listing that claims more says nothing.
constexpr qint64 kMaxRunBytes = qint64(1) << 60;

}  // namespace

RunProgress::RunProgress(const Manifest& manifest)
    : manifest_(manifest), endedEarly_(static_cast<size_t>(manifest.size()), 0)
{
}

qint64 RunProgress::sizeOf(int index) const
{
    return std::max<qint64>(sizes_.value(manifest_.at(index).name, -1), 0);
}

void RunProgress::listed(const QHash<QString, qint64>& sizes)
{
    sizes_ = sizes;
    runTotal_ = 0;
    for (const ManifestEntry& entry : manifest_.entries()) {
        const qint64 known = sizes_.value(entry.name, -1);
        // Compared by subtraction, so the sum cannot overflow; once -1, it stays so: sizes 10,
        // unknown, 20 give 10, -1, -1.
        runTotal_ = runTotal_ >= 0 && known >= 0 && known <= kMaxRunBytes - runTotal_ ? runTotal_ + known : -1;
    }
    for (int index = 0; index < manifest_.size(); ++index)
        if (endedEarly_[static_cast<size_t>(index)])
            done_ += sizeOf(index);
}

void RunProgress::bytes(int index, qint64 done, qint64 stated)
{
    // `done` replaces the file's earlier count and is not added to it.
    underWay_.insert(index, {done, stated});
}

void RunProgress::ended(int index, qint64 fetched, bool counts)
{
    underWay_.remove(index);
    fetched_ += fetched;
    if (!counts)
        return;
    if (runTotal_ >= 0)
        done_ += sizeOf(index);
    else
        endedEarly_[static_cast<size_t>(index)] = 1;
}

void RunProgress::notBegun(int index)
{
    done_ += sizeOf(index);
}

std::pair<qint64, qint64> RunProgress::underWay() const
{
    qint64 done = 0;
    qint64 total = 0;
    for (const auto& [bytes, stated] : underWay_) {
        done += bytes;
        total = total >= 0 && stated >= 0 ? total + stated : -1;
    }
    return {done, total};
}

qint64 RunProgress::runDone(bool underWayToo) const
{
    return done_ + (underWayToo ? underWay().first : 0);
}

qint64 RunProgress::runFetched(bool underWayToo) const
{
    return fetched_ + (underWayToo ? underWay().first : 0);
}

}  // namespace vyk
