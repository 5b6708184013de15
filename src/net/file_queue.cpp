/*
 * Decides which file of a numbered list goes out next. A file is left while its mark in taken_ is
 * 0 or its index is in givenBack_; take() empties givenBack_ first, then searches the marks.
 * Closing stops take() and anyLeft(), while notTaken() still reports what remains.
 */
#include "net/file_queue.h"

#include <algorithm>

namespace vyk {

FileQueue::FileQueue(int count) : count_(count), taken_(static_cast<size_t>(std::max(count, 0)), 0)
{
}

// Every file starts as taken and the named ones are freed; indexes outside the list are ignored.
FileQueue::FileQueue(int count, const std::vector<int>& files)
    : count_(count), taken_(static_cast<size_t>(std::max(count, 0)), 1)
{
    for (const int index : files)
        if (index >= 0 && index < count_)
            taken_[static_cast<size_t>(index)] = 0;
}

void FileQueue::setSizes(std::vector<qint64> sizes)
{
    // A short list is padded with -1, so take() can index it for every file.
    sizes.resize(static_cast<size_t>(count_), -1);
    sizes_ = std::move(sizes);
}

int FileQueue::take()
{
    if (closed_)
        return -1;
    if (!givenBack_.empty()) {
        const auto first = std::min_element(givenBack_.begin(), givenBack_.end());
        const int index = *first;
        givenBack_.erase(first);
        return index;
    }
    int best = -1;
    for (int i = 0; i < count_; ++i) {
        if (taken_[static_cast<size_t>(i)])
            continue;
        if (sizes_.empty()) {
            best = i;
            break;
        }
        // The strict comparison leaves ties to the earlier file: sizes 5, 9, 9 go out as 1, 2, 0.
        if (best < 0 || sizes_[static_cast<size_t>(i)] > sizes_[static_cast<size_t>(best)])
            best = i;
    }
    if (best >= 0)
        taken_[static_cast<size_t>(best)] = 1;
    return best;
}

void FileQueue::giveBack(int index)
{
    // The mark in taken_ stays 1, so the file is found through givenBack_ alone.
    if (index >= 0 && index < count_ && std::find(givenBack_.begin(), givenBack_.end(), index) == givenBack_.end())
        givenBack_.push_back(index);
}

bool FileQueue::anyLeft() const
{
    if (closed_)
        return false;
    return !givenBack_.empty() || std::find(taken_.begin(), taken_.end(), 0) != taken_.end();
}

std::vector<int> FileQueue::notTaken() const
{
    std::vector<int> files = givenBack_;
    for (int i = 0; i < count_; ++i)
        if (!taken_[static_cast<size_t>(i)])
            files.push_back(i);
    std::sort(files.begin(), files.end());
    return files;
}

void FileQueue::hold(int index)
{
    if (std::find(held_.begin(), held_.end(), index) == held_.end())
        held_.push_back(index);
}

std::vector<int> FileQueue::held() const
{
    std::vector<int> files = held_;
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace vyk
