#pragma once
// Writes a file's bytes on a thread of its own, so the disk works while the
// next bytes arrive.
//
// What it guarantees:
// - the bytes reach the staging file whole and in the order they were added;
// - memory stays bounded: bytes are gathered into chunks of 1 MiB, of which
//   at most four wait for the disk (add() waits while they do), whatever the
//   file's size; written chunks are used again, for the next file too (the
//   pool), so no fresh memory is faulted in per megabyte;
// - a thread that cannot be started is a write error like any other;
// - the first write error is kept: from then on nothing more is written,
//   add() and finish() answer false and error() gives the system's message.
#include "platform/files.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vyk {

class ChunkWriter {
public:
    // Chunks kept between files.
    using Pool = std::vector<std::vector<char>>;

    // Starts the writing thread; `pool` lends its chunks until destruction.
    ChunkWriter(platform::StagingFile& sink, Pool& pool);
    // Finishes, and gives the chunks back to the pool.
    ~ChunkWriter();
    ChunkWriter(const ChunkWriter&) = delete;
    ChunkWriter& operator=(const ChunkWriter&) = delete;

    // False once writing failed; error() then says why.
    bool add(const char* data, std::size_t size);
    // Writes what is left and waits for it; false when anything failed.
    bool finish();
    QString error() const { return QString::fromStdString(error_); }

    // For tests: every writer from now on fails to start its thread, as
    // under a process limit.
    static std::atomic_bool threadStartFails;

private:
    static constexpr std::size_t kChunk = 1024 * 1024;
    static constexpr std::size_t kMaxWaiting = 4;

    void handOver();
    void takeSpare();
    void run();

    platform::StagingFile& sink_;
    Pool& pool_;
    Pool spare_;
    std::vector<char> current_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::vector<char>> waiting_;
    bool closed_ = false;
    std::atomic_bool failed_{false};
    std::string error_;  // written before failed_ is set, under the lock
    std::thread thread_;
};

}  // namespace vyk
