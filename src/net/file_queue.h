#pragma once
// The files a pass of the run hands out to its connections, as a value (no
// threads, no lock: its owner holds one). In the list's order until the
// sizes are known, then the largest file left first, so that the largest
// does not begin last, alone on its connection, while the others stand
// idle; a file handed back by a connection that could not go on is taken
// first; a file that failed here in a way that another source may not have
// is held for the next source.
#include <QtGlobal>

#include <vector>

namespace vyk {

class FileQueue {
public:
    // Every file of a list of `count` is left.
    explicit FileQueue(int count);
    // Only `files` (the list's indexes) are left of a list of `count`.
    FileQueue(int count, const std::vector<int>& files);

    // Each file's size by the list's index, -1 where not known: from now on
    // the largest left goes first (those of unknown size last).
    void setSizes(std::vector<qint64> sizes);
    // The next file, or -1 when none is left or the queue is closed.
    int take();
    // A file that was taken goes back, to be taken first.
    void giveBack(int index);
    // No file is handed out any more (the source dropped the line, its
    // release was refused).
    void close() { closed_ = true; }
    bool closed() const { return closed_; }
    // Whether a file is still to be handed out.
    bool anyLeft() const;
    // The files that no connection has (handed back, or never taken), in
    // the list's order.
    std::vector<int> notTaken() const;

    // For the next source: a file that failed here. `held()` in the list's order.
    void hold(int index);
    std::vector<int> held() const;

private:
    int count_;
    std::vector<char> taken_;
    std::vector<qint64> sizes_;  // empty: not known yet
    std::vector<int> givenBack_;
    std::vector<int> held_;
    bool closed_ = false;
};

}  // namespace vyk
