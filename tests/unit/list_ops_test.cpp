/*
 * Runs the log and search helpers on a list held in memory, which stands in for a list control
 * through the LineList interface. addLogLine appends through it and moves the selection, so its
 * test reads back both the added lines and the selected index. findListEntry only reads, and its
 * rows fix the matching rules: prefix or delimited piece, case, order and long texts.
 */
#include "core/base.h"

#include <QStringList>

#include "row_name.h"

#include <gtest/gtest.h>

namespace {

// Selection starts at -1, so a test can tell that select was called. QStringList::at requires a
// valid index, which means that the helpers have to stay below count().
struct VectorList : vyk::LineList {
    QStringList lines;
    int selected = -1;
    explicit VectorList(QStringList l = {}) : lines(std::move(l)) {}
    int count() const override { return static_cast<int>(lines.size()); }
    QString line(int index) const override { return lines.at(index); }
    void append(const QString& text) override { lines.append(text); }
    void select(int index) override { selected = index; }
};

}  // namespace

// added lists the lines expected after the old ones, blank framing lines included.
struct AddCase {
    const char* name;
    std::uint8_t mode;
    QStringList added;
    int selectedOffset;  // from the old count
};

class AddLogLine : public ::testing::TestWithParam<AddCase> {};

TEST_P(AddLogLine, FramesAndSelectsTheTextLine)
{
    // Starting with five lines shows that the selection counts from the old end of the list:
    // offset 1 must give index 6, not 1.
    VectorList list({"a", "b", "c", "d", "e"});
    vyk::addLogLine(list, "text", GetParam().mode);
    EXPECT_EQ(list.lines.mid(5), GetParam().added);
    EXPECT_EQ(list.selected, 5 + GetParam().selectedOffset);
}

// Mode 1 puts a blank line after the text, 2 before it and 3 on both sides; 4 and 255 act like 2.
// The offset is 1 wherever a blank line comes first, so that the text is selected and not the
// blank.
INSTANTIATE_TEST_SUITE_P(Modes, AddLogLine,
                         ::testing::Values(AddCase{"Mode0", 0, {"text"}, 0}, AddCase{"Mode1", 1, {"text", ""}, 0},
                                           AddCase{"Mode2", 2, {"", "text"}, 1},
                                           AddCase{"Mode3", 3, {"", "text", ""}, 1},
                                           AddCase{"Mode4", 4, {"", "text"}, 1},
                                           AddCase{"Mode255", 255, {"", "text"}, 1}),
                         vyk::test::RowName());

struct FindCase {
    const char* name;
    QStringList lines;
    QString text, open, close;
    int expected;
};

class FindListEntry : public ::testing::TestWithParam<FindCase> {};

TEST_P(FindListEntry, FindsTheFirstMatchingLine)
{
    const FindCase& row = GetParam();
    VectorList list(row.lines);
    EXPECT_EQ(vyk::findListEntry(list, row.text, row.open, row.close), row.expected);
}

// Two lengths with different rules: the 300-unit text is found at index 0 but not at index 1,
// while 512, a multiple of 256, is found at index 2.
const QString longText = QString(300, QLatin1Char('x'));
const QString text512 = QString(512, QLatin1Char('y'));

// Without delimiters the text is compared with the start of the line. The piece begins one unit
// after the start of the opening delimiter, not after its end: "<<" leaves "<abc". Delimiters are
// cut to six units, so "1234567" is searched as "123456" and the piece is "23456Xabc". With a
// closing delimiter the whole piece must match; with only an opening one, as many units as the
// text has are compared.
INSTANTIATE_TEST_SUITE_P(
    Cases, FindListEntry,
    ::testing::Values(FindCase{"EmptyTextNeverMatches", {"", "a"}, "", "", "", -1},
                      FindCase{"EmptyList", {}, "a", "", "", -1},
                      FindCase{"PrefixMatchesFirst", {"C:\\Data\\Cloud", "C:\\Data"}, "C:\\Data", "", "", 0},
                      FindCase{"CaseMatters", {"C:\\Data\\Cloud", "C:\\Data"}, "c:\\data", "", "", -1},
                      FindCase{"LowerIndexWins", {"x", "abc", "abc"}, "abc", "", "", 1},
                      FindCase{"BetweenDelimiters", {"nothing", "x [abc] y"}, "abc", "[", "]", 1},
                      FindCase{"PieceMustBeWhole", {"x [abc] y"}, "ab", "[", "]", -1},
                      FindCase{"OpenOnlyTakesTextLength", {"x [abc] y"}, "ab", "[", "", 0},
                      FindCase{"MissingOpenStartsAtLineStart", {"abc] y"}, "abc", "[", "]", 0},
                      FindCase{"MissingCloseRunsToLineEnd", {"x [abc"}, "abc", "[", "]", 0},
                      FindCase{"SeveralUnitOpenKeepsItsTail", {"x <<abc>> y"}, "<abc", "<<", ">>", 0},
                      FindCase{"DelimitersCutToSix", {"123456Xabc]"}, "23456Xabc", "1234567", "]", 0},
                      FindCase{"LongTextOnlyWholeAtIndexZero", {"a", longText}, longText, "", "", -1},
                      FindCase{"LongTextWholeAtIndexZero", {longText, "a"}, longText, "", "", 0},
                      FindCase{"MultipleOf256ComparedWhole", {"a", "b", text512}, text512, "", "", 2}),
    vyk::test::RowName());
