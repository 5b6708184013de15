// Marked lines drawn on a canvas that records what it is asked to do.
#include "core/base.h"

#include <QStringList>

#include "row_name.h"

#include <gtest/gtest.h>

using vyk::FontStyle;
using vyk::Rgb;

namespace {

// Every character is 10 pixels wide, so positions are easy to read.
struct RecordingCanvas : vyk::MarkedCanvas {
    // A copy of the canvas state at the moment of drawing, so a test can see which codes had taken
    // effect before each character.
    struct Drawn {
        int x, y;
        QChar c;
        int size;
        FontStyle style;
        QString font;
        Rgb color;
    };
    // None of the codes tested below sets this colour, size or font, so finding them on a drawn
    // character proves that the setting was left alone.
    Rgb color{1, 2, 3};
    int size = 9;
    FontStyle style = FontStyle::Plain;
    QString font = "Calibri";
    std::vector<Drawn> drawn;

    Rgb fontColor() const override { return color; }
    void setFontColor(Rgb c) override { color = c; }
    void setFontSize(int points) override { size = points; }
    void setFontStyle(FontStyle s) override { style = s; }
    void setFontName(const QString& name) override { font = name; }
    int charWidth(char16_t) override { return 10; }
    void drawChar(int x, int y, char16_t c) override { drawn.push_back({x, y, QChar(c), size, style, font, color}); }

    // Gives the characters in the order they were drawn. A right-aligned tail is drawn from its
    // end, so it reads backwards here.
    QString text() const
    {
        QString s;
        for (const auto& d : drawn)
            s += d.c;
        return s;
    }
    QList<int> xs() const
    {
        QList<int> r;
        for (const auto& d : drawn)
            r << d.x;
        return r;
    }
};

// Builds a line from plain numbers. In a narrow string literal, codes above 127 would be decoded
// as UTF-8 and not arrive as single units.
QString units(std::initializer_list<char16_t> list)
{
    QString s;
    for (char16_t c : list)
        s += QChar(c);
    return s;
}

// The first unit with this value divides a line into its left part and its right-aligned tail.
const char16_t SPLIT = 255;

}  // namespace

TEST(MarkedLine, PlainLineIsDrawnLeftToRightFromStartX)
{
    RecordingCanvas canvas;
    vyk::drawMarkedLine("abc", canvas, 2, 42);
    EXPECT_EQ(canvas.text(), "abc");
    EXPECT_EQ(canvas.xs(), (QList<int>{2, 12, 22}));
    EXPECT_EQ(canvas.drawn[0].y, 42);
}

TEST(MarkedLine, TailIsRightAlignedAtTheRightEdge)
{
    RecordingCanvas canvas;
    vyk::drawMarkedLine(units({'a', 'b', 'c', SPLIT, 'x', 'y', 'z'}), canvas, 2, 0);
    // The tail is walked backwards: z first, ending at 550.
    EXPECT_EQ(canvas.text(), "abczyx");
    // z occupies 540 to 550, so the tail ends at 550, and y and x follow to its left in steps of
    // 10.
    EXPECT_EQ(canvas.xs(), (QList<int>{2, 12, 22, 540, 530, 520}));
}

TEST(MarkedLine, SplitAtEitherEndAndASecondSplitCharacter)
{
    // With nothing before the split, only the tail is drawn, and the start x of 2 plays no part.
    RecordingCanvas first;
    vyk::drawMarkedLine(units({SPLIT, 'x', 'y'}), first, 2, 0);
    EXPECT_EQ(first.text(), "yx");
    EXPECT_EQ(first.xs(), (QList<int>{540, 530}));

    RecordingCanvas last;
    vyk::drawMarkedLine(units({'a', 'b', SPLIT}), last, 2, 0);
    EXPECT_EQ(last.text(), "ab");

    // Only the first 255 splits. The second belongs to the tail and, being its last unit, is drawn
    // before the x.
    RecordingCanvas second;
    vyk::drawMarkedLine(units({'a', SPLIT, 'x', SPLIT}), second, 2, 0);
    EXPECT_EQ(second.text(), "a" + QString(QChar(0xFF)) + "x") << "the second 255 is an ordinary character";
}

TEST(MarkedLine, CodesSwitchStyleSizeFontAndColour)
{
    RecordingCanvas canvas;
    // 16 bold, 4 bold-italic, 6 underline, 3+16 size 16 (not bold), 161 C font, 175 R colour, 17 plain + saved colour.
    vyk::drawMarkedLine(units({16, 'a', 4, 'b', 6, 'c', 3, 16, 'd', 161, 'C', 'e', 175, 'R', 'f', 17, 'g'}), canvas, 0,
                        0);
    // An ASSERT is needed here: with fewer characters drawn, the indexes below would read past the
    // end of the vector.
    ASSERT_EQ(canvas.text(), "abcdefg");
    const auto& d = canvas.drawn;
    EXPECT_EQ(d[0].style, FontStyle::Bold);
    EXPECT_EQ(d[1].style, FontStyle::BoldItalic);
    EXPECT_EQ(d[2].style, FontStyle::Underline);
    EXPECT_EQ(d[3].size, 16);
    EXPECT_EQ(d[3].style, FontStyle::Underline) << "the size argument 16 is no bold code";
    EXPECT_EQ(d[4].font, "Courier New");
    EXPECT_EQ(d[5].color, (Rgb{255, 0, 0}));
    EXPECT_EQ(d[6].style, FontStyle::Plain);
    EXPECT_EQ(d[6].color, (Rgb{1, 2, 3})) << "code 17 restores the line's starting colour";
    EXPECT_EQ(d[6].size, 16) << "and leaves the size";
}

struct ArgumentCase {
    const char* name;
    char16_t code;
    char16_t argument;
    QString font;
    Rgb color;
};

// A code and its argument are followed by one letter, whose recorded state shows what they set.
// The argument itself must not be drawn.
class CodeArguments : public ::testing::TestWithParam<ArgumentCase> {};

TEST_P(CodeArguments, SelectFontOrColourExactly)
{
    RecordingCanvas canvas;
    vyk::drawMarkedLine(units({GetParam().code, GetParam().argument, 'a'}), canvas, 0, 0);
    ASSERT_EQ(canvas.text(), "a");
    EXPECT_EQ(canvas.drawn[0].font, GetParam().font);
    EXPECT_EQ(canvas.drawn[0].color, GetParam().color);
}

// Upper and lower case are different arguments: 'c' selects Arial where 'C' selects Courier New,
// and 'b' gives {0, 255, 0} where 'B' gives blue. A font code leaves the colour alone, and a
// colour code leaves the font.
INSTANTIATE_TEST_SUITE_P(Table, CodeArguments,
                         ::testing::Values(ArgumentCase{"Verdana", 161, 'V', "Verdana", {1, 2, 3}},
                                           ArgumentCase{"LowerCaseC", 161, 'c', "Arial", {1, 2, 3}},
                                           ArgumentCase{"Blue", 175, 'B', "Calibri", {0, 0, 255}},
                                           ArgumentCase{"Fuchsia", 175, 'F', "Calibri", {255, 0, 255}},
                                           ArgumentCase{"Green", 175, 'G', "Calibri", {0, 128, 0}},
                                           ArgumentCase{"White", 175, 'W', "Calibri", {255, 255, 255}},
                                           ArgumentCase{"LowerCaseB", 175, 'b', "Calibri", {0, 255, 0}}),
                         vyk::test::RowName());

TEST(MarkedLine, PositionCodeSetsATabStopAndEatsItsArgument)
{
    RecordingCanvas canvas;
    vyk::drawMarkedLine(units({'a', 253, 10, 'b'}), canvas, 2, 0);
    EXPECT_EQ(canvas.text(), "ab");
    // Without the code b would follow at 12; the argument 10 moves it to 120.
    EXPECT_EQ(canvas.xs(), (QList<int>{2, 120}));
}

TEST(MarkedLine, CodeAtTheEndTakesZeroAndBeforeTheSplitTakesTheSplit)
{
    RecordingCanvas end;
    // Code 3 has no unit after it and takes 0 as its size. The canvas is checked directly, since
    // no character is drawn after the code.
    vyk::drawMarkedLine(units({'a', 3}), end, 0, 0);
    EXPECT_EQ(end.text(), "a");
    EXPECT_EQ(end.size, 0);

    RecordingCanvas beforeSplit;
    // The 255 serves twice: the size code takes it as its argument, and it still divides the line,
    // so x is drawn in the tail at size 255.
    vyk::drawMarkedLine(units({'a', 3, SPLIT, 'x'}), beforeSplit, 0, 0);
    EXPECT_EQ(beforeSplit.text(), "ax") << "the line is still split";
    EXPECT_EQ(beforeSplit.drawn[1].size, 255);
}

TEST(MarkedLine, CodesInTheTailTakeTheUnitBeforeThem)
{
    RecordingCanvas canvas;
    // The tail is walked from its end: b and a are drawn in Calibri, then 161 is met and takes the
    // C that stands before it in the line. That C is not drawn, and 2 and 1 follow in Courier New
    // at 520 and 510.
    vyk::drawMarkedLine(units({16, 'L', SPLIT, '1', '2', 'C', 161, 'a', 'b'}), canvas, 0, 0);
    ASSERT_EQ(canvas.text(), "Lba21");
    const auto& d = canvas.drawn;
    EXPECT_EQ(d[1].x, 540);
    EXPECT_EQ(d[2].x, 530);
    EXPECT_EQ(d[1].font, "Calibri");
    EXPECT_EQ(d[1].style, FontStyle::Bold) << "the tail starts in the font the left part left";
    EXPECT_EQ(d[3].font, "Courier New");
    EXPECT_EQ(d[3].x, 520);
    EXPECT_EQ(d[4].x, 510);
}

TEST(MarkedLine, FolderWithSmallYAcuteActsAsPositionCode)
{
    RecordingCanvas canvas;
    // U+00FD is 253, the position code. A folder name that contains this letter therefore loses it
    // and the x after it from the drawing.
    vyk::drawMarkedLine(QString("/tmp/T") + QChar(0xFD) + "x", canvas, 2, 0);
    EXPECT_EQ(canvas.text(), "/tmp/T") << "the character after it is its argument";
}

TEST(MarkedLine, EmptyAndOversizedLinesStayWithinRange)
{
    RecordingCanvas empty;
    vyk::drawMarkedLine("", empty, 2, 0);
    EXPECT_TRUE(empty.drawn.empty());

    // 70,000 units: drawing stops at unit 65,535, and nothing lands outside 0..65,535.
    RecordingCanvas huge;
    vyk::drawMarkedLine(QString(70000, QLatin1Char('w')), huge, 2, 0);
    // ASSERT in the loop below stops at the first bad position instead of reporting thousands of
    // them.
    ASSERT_FALSE(huge.drawn.empty());
    for (const auto& d : huge.drawn)
        ASSERT_TRUE(d.x >= 0 && d.x <= 65535);
    EXPECT_EQ(huge.drawn.size(), 6554u);  // x 2, 12, ... 65532

    // A far tab stop and a long tail: nothing below 0 or beyond 65,535.
    RecordingCanvas far;
    // The 55 characters counted below are all from the tail, at 540, 530 and so on down to 0. The
    // other 45 would lie below 0 and are dropped, and the a behind the far tab stop is not drawn
    // either.
    vyk::drawMarkedLine(units({253, 6000, 'a'}) + QChar(SPLIT) + QString(100, QLatin1Char('t')), far, 0, 0);
    for (const auto& d : far.drawn)
        EXPECT_TRUE(d.x >= 0 && d.x <= 65535);
    EXPECT_EQ(far.drawn.size(), 55u) << "tail characters from 540 down to 0";
}

struct PlainCase {
    const char* name;
    QString line;
    QString text;
};

// markedLineText returns text in reading order, unlike the canvas, which receives the tail
// backwards.
class MarkedLineText : public ::testing::TestWithParam<PlainCase> {};

TEST_P(MarkedLineText, IsWhatTheLineShowsWithoutItsCodes)
{
    EXPECT_EQ(vyk::markedLineText(GetParam().line), GetParam().text);
}

// The literals are split after some codes because a hex escape takes in each hex digit that
// follows: "\x10Bold" would swallow the B. Codes above 127 are added as QChar so that they stay
// single units. A tab stop or a split turns into one space, but an empty tail adds none. In "xR",
// 175, "tail" the code takes the R before it, which leaves "xtail".
INSTANTIATE_TEST_SUITE_P(Lines, MarkedLineText,
                         ::testing::Values(PlainCase{"Plain", "> to /home/me/Dropbox/", "> to /home/me/Dropbox/"},
                                           PlainCase{"StyleCodesAlone",
                                                     QString("\x10"
                                                             "Bold\x11 plain\x04"
                                                             "bi\x06u"),
                                                     "Bold plainbiu"},
                                           PlainCase{"CodesWithArguments",
                                                     QString("\x03\x0c"
                                                             "big ") +
                                                         QChar(175) + "R" + "red " + QChar(161) + "C" + "mono",
                                                     "big red mono"},
                                           PlainCase{"TabStopSetsOffAWord",
                                                     QString("name") + QChar(253) + QChar(20) + "value", "name value"},
                                           PlainCase{"RightAlignedTail", QString("left") + QChar(255) + "right",
                                                     "left right"},
                                           // Drawn backwards, a code in the tail takes the character before it.
                                           PlainCase{"CodeInTheTailTakesTheOneBefore",
                                                     QString("a") + QChar(255) + "xR" + QChar(175) + "tail", "a xtail"},
                                           PlainCase{"EmptyTail", QString("only") + QChar(255), "only"}),
                         vyk::test::RowName());
