/*
 * Passes bytes from the thread that adds them to one that writes them, through a bounded queue.
 * Full chunks move from current_ to waiting_, run() takes them out in order, and written ones
 * return through spare_. One mutex guards both lists while the writer runs, and one condition
 * variable wakes either side.
 */
#include "net/chunk_writer.h"

#include <algorithm>
#include <system_error>

namespace vyk {

ChunkWriter::ChunkWriter(platform::StagingFile& sink, Pool& pool) : sink_(sink), pool_(pool), spare_(std::move(pool))
{
    takeSpare();
    try {
        if (threadStartFails)
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error& failure) {
        // No thread (a process limit, no memory): this file cannot be
        // written, and says why; the run goes on.
        error_ = std::string("Cannot start a thread to write the file: ") + failure.what();
        failed_ = true;
    }
}

std::atomic_bool ChunkWriter::threadStartFails{false};

ChunkWriter::~ChunkWriter()
{
    finish();
    // Only this thread is left: the buffers go back for the next file.
    for (auto& chunk : waiting_)
        spare_.push_back(std::move(chunk));
    spare_.push_back(std::move(current_));
    pool_ = std::move(spare_);
}

bool ChunkWriter::add(const char* data, std::size_t size)
{
    if (failed_)
        return false;
    while (size > 0) {
        // With 1,048,000 bytes gathered and 1,000 added, 576 complete the chunk and 424 begin the
        // next.
        const std::size_t piece = std::min(size, kChunk - current_.size());
        current_.insert(current_.end(), data, data + piece);
        data += piece;
        size -= piece;
        if (current_.size() == kChunk)
            handOver();
    }
    // True only means that no failure is known yet: bytes may still be queued, so finish() has the
    // last word.
    return !failed_;
}

bool ChunkWriter::finish()
{
    // After a first finish(), or where no thread started, there is nothing to join, so the
    // destructor can call this again.
    if (thread_.joinable()) {
        if (!current_.empty())
            handOver();
        {
            const std::lock_guard lock(mutex_);
            closed_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    return !failed_;
}

void ChunkWriter::handOver()
{
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return waiting_.size() < kMaxWaiting || failed_; });
    if (!failed_)
        waiting_.push_back(std::move(current_));
    takeSpare();
    lock.unlock();
    changed_.notify_all();
}

// Under the lock, or before the thread starts.
void ChunkWriter::takeSpare()
{
    if (!spare_.empty()) {
        current_ = std::move(spare_.back());
        spare_.pop_back();
    } else {
        current_ = std::vector<char>();
    }
    // Clearing keeps the capacity, so only a fresh chunk allocates here.
    current_.clear();
    current_.reserve(kChunk);
}

void ChunkWriter::run()
{
    for (;;) {
        std::vector<char> chunk;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return !waiting_.empty() || closed_; });
            // Closing alone does not end the loop: chunks still waiting are written first.
            if (waiting_.empty())
                return;
            chunk = std::move(waiting_.front());
            // Taken out before the write, so add() can queue more while the disk works without the
            // lock.
            waiting_.pop_front();
        }
        changed_.notify_all();
        std::string error;
        if (!sink_.write(chunk.data(), chunk.size(), error)) {
            {
                const std::lock_guard lock(mutex_);
                error_ = error;
                failed_ = true;
                waiting_.clear();
            }
            changed_.notify_all();
            return;
        }
        const std::lock_guard lock(mutex_);
        spare_.push_back(std::move(chunk));
    }
}

}  // namespace vyk
