// The order in which a pass hands out its files, and what it keeps for the next source.
#include "net/file_queue.h"

#include "row_name.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// One row: the calls made on a fresh queue of five files, and the indexes that must still come out
// of it afterwards.
struct QueueCase {
    const char* name;
    std::function<void(vyk::FileQueue&)> before;  // what happened to a queue of five files
    std::vector<int> taken;                       // what it hands out then, to the end
};

class FileQueueOrder : public ::testing::TestWithParam<QueueCase> {};

TEST_P(FileQueueOrder, HandsOutInItsOrderUntilNoneIsLeft)
{
    vyk::FileQueue queue(5);
    // The first row passes an empty function, and calling an empty std::function throws.
    if (GetParam().before)
        GetParam().before(queue);
    std::vector<int> taken;
    // A negative index is the queue's sign that it has nothing to hand out, so it ends the loop.
    for (int index = queue.take(); index >= 0; index = queue.take())
        taken.push_back(index);
    EXPECT_EQ(taken, GetParam().taken);
    EXPECT_FALSE(queue.anyLeft());
}

INSTANTIATE_TEST_SUITE_P(Rules, FileQueueOrder,
                         ::testing::Values(QueueCase{"InTheListsOrderWhileTheSizesAreNotKnown", {}, {0, 1, 2, 3, 4}},
                                           QueueCase{"LargestFirstOnceTheSizesAreKnown",
                                                     [](vyk::FileQueue& q) {
                                                         // Files 1 and 3 tie at 500 and keep the list's
                                                         // order; then come 30, 10 and 7, which are files 2,
                                                         // 0 and 4.
                                                         q.setSizes({10, 500, 30, 500, 7});
                                                     },
                                                     {1, 3, 2, 0, 4}},
                                           QueueCase{"UnknownSizesLast",
                                                     [](vyk::FileQueue& q) {
                                                         // A size of -1 means unknown. The known sizes 9, 5
                                                         // and 1 go first as files 3, 1 and 4, then 0 and 2
                                                         // follow in the list's order.
                                                         q.setSizes({-1, 5, -1, 9, 1});
                                                     },
                                                     {3, 1, 4, 0, 2}},
                                           QueueCase{"TheRestBySizeOnceTheyComeMidway",
                                                     [](vyk::FileQueue& q) {
                                                         // These two calls take files 0 and 1 in the list's
                                                         // order. Their size of 100 arrives too late to
                                                         // matter, and the rest go as 4, 3, 2 for sizes 3, 2,
                                                         // 1.
                                                         q.take();
                                                         q.take();
                                                         q.setSizes({100, 100, 1, 2, 3});
                                                     },
                                                     {4, 3, 2}},
                                           QueueCase{"AFileHandedBackIsTakenFirstTheLowestFirst",
                                                     [](vyk::FileQueue& q) {
                                                         // Files 0 and 1 go back in reverse order and 0 goes
                                                         // back twice, yet 0 comes out first and only once.
                                                         const int first = q.take();
                                                         const int second = q.take();
                                                         q.giveBack(second);
                                                         q.giveBack(first);
                                                         q.giveBack(first);
                                                     },
                                                     {0, 1, 2, 3, 4}},
                                           QueueCase{
                                               "ClosedHandsOutNothing", [](vyk::FileQueue& q) { q.close(); }, {}}),
                         vyk::test::RowName());

TEST(FileQueue, ANextPassHasOnlyTheFilesHeldForItAndSaysWhatNoConnectionTook)
{
    // A held file must not come out of take again in the same pass, or this loop would not end.
    vyk::FileQueue first(5);
    for (int index = first.take(); index >= 0; index = first.take())
        if (index == 3 || index == 1)
            first.hold(index);
    EXPECT_EQ(first.held(), (std::vector<int>{1, 3}));

    // The indexes still refer to the full list of five files; the second argument limits the pass
    // to files 1 and 3.
    vyk::FileQueue next(5, first.held());
    EXPECT_EQ(next.notTaken(), (std::vector<int>{1, 3}));
    EXPECT_EQ(next.take(), 1);
    next.giveBack(1);
    // File 1 is waiting again when the queue closes. take then returns -1 although files remain,
    // and notTaken still reports them for whoever comes next.
    next.close();
    EXPECT_EQ(next.take(), -1);
    EXPECT_EQ(next.notTaken(), (std::vector<int>{1, 3})) << "given back and never taken, in the list's order";
}

}  // namespace
