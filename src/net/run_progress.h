#pragma once
// The bytes of one pass, as the progress displays show them: the files
// under way (bytes so far, and the sizes they stated), and the whole run's
// bytes once the sizes are known, the files that ended counting with their
// sizes. A size that is not known, or a sum past any disk (a server's absurd
// listing), leaves the run's bytes unknown.
#include "core/manifest.h"

#include <QHash>
#include <QMap>
#include <QString>

#include <utility>
#include <vector>

namespace vyk {

class RunProgress {
public:
    explicit RunProgress(const Manifest& manifest);

    // The sizes are known now; what ended before counts with its size.
    void listed(const QHash<QString, qint64>& sizes);
    void bytes(int index, qint64 done, qint64 stated);
    // A file's transfer ended with `fetched` bytes over the line; `counts`:
    // it is done with (not held for the next source).
    void ended(int index, qint64 fetched, bool counts);
    // A file that no connection began, done with.
    void notBegun(int index);

    // The files under way: bytes so far and the sum of their sizes (-1 unknown).
    bool anyUnderWay() const { return !underWay_.isEmpty(); }
    std::pair<qint64, qint64> underWay() const;
    // The run's bytes: done, all, fetched over the line; all < 0 unknown.
    // `underWayToo`: with what the files under way brought so far.
    qint64 runTotal() const { return runTotal_; }
    qint64 runDone(bool underWayToo = true) const;
    qint64 runFetched(bool underWayToo = true) const;

private:
    qint64 sizeOf(int index) const;

    const Manifest& manifest_;
    QHash<QString, qint64> sizes_;
    qint64 runTotal_ = -1;
    std::vector<char> endedEarly_;
    qint64 done_ = 0;
    qint64 fetched_ = 0;
    QMap<int, std::pair<qint64, qint64>> underWay_;  // bytes so far, size stated (-1: none)
};

}  // namespace vyk
