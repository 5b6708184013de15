/*
 * Appends to and searches a list of text lines, and interprets lines whose drawing codes are mixed
 * in among the characters. One DrawState carries the pen position, the read index and the starting
 * colour through a line: the part before the first unit 255 is drawn left to right, the part after
 * it from the right edge backwards. markedLineText walks a line in the same way without a canvas,
 * so a change to the codes or to the split has to be made in both.
 */
#include "core/base.h"

#include "platform/environment.h"
#include "core/bar_list.h"

namespace vyk {

void addLogLine(LineList& list, const QString& text, std::uint8_t mode)
{
    if (mode > 1)
        list.append(QString());
    list.append(text);
    // Selected before the closing blank line is appended, so that the selection rests on the text
    // itself.
    list.select(list.count() - 1);
    if (mode == 1 || mode == 3)
        list.append(QString());
}

int findListEntry(const LineList& list, const QString& text, const QString& openDelimiter,
                  const QString& closeDelimiter)
{
    if (text.isEmpty() || list.count() == 0)
        return -1;
    // Delimiters are short single-byte texts of at most 6 characters.
    const QString openDelim = toShortText(openDelimiter, 6);
    const QString closeDelim = toShortText(closeDelimiter, 6);

    // Both working values are 8-bit: their arithmetic wraps modulo 256, and
    // pieceLen carries over from one line to the next.
    std::uint8_t pieceLen = openDelim.isEmpty() && closeDelim.isEmpty() ? 0 : 1;
    for (int i = 0; i < list.count(); ++i) {
        const QString line = list.line(i);
        if (pieceLen == 0 && line == text)
            return i;
        std::uint8_t pieceStart = 1;
        // Positions count from 1, and 0 means not found. In "<abc>" with "<" and ">" the piece
        // starts at 2 and is 5 - 2 = 3 long, which gives "abc".
        if (!openDelim.isEmpty())
            pieceStart = static_cast<std::uint8_t>(line.indexOf(openDelim) + 1 + 1);
        // Without a closing delimiter the text's own length is compared, which makes it a prefix
        // test. If the line lacks the closing delimiter, 0 - 2 wraps to 254 and the piece runs to
        // the end of a shorter line.
        if (closeDelim.isEmpty())
            pieceLen = static_cast<std::uint8_t>(text.size());
        else
            pieceLen = static_cast<std::uint8_t>(line.indexOf(closeDelim) + 1 - pieceStart);
        const qsizetype from = pieceStart == 0 ? 0 : pieceStart - 1;
        if (line.mid(from, pieceLen) == text)
            return i;
    }
    return -1;
}

namespace {

constexpr int kMaxUnits = 65535;

struct DrawState {
    const QString& text;
    MarkedCanvas& canvas;
    int length;
    int x;
    int y;
    int index = 0;
    Rgb savedColor;
    int splitPos = 0;

    // Positions run from 1 to length. Outside them the unit is 0, so a code at the very end of a
    // line gets the argument 0 instead of a read past the text.
    char16_t unitAt(int position) const
    {
        return position >= 1 && position <= length ? text[position - 1].unicode() : char16_t(0);
    }
};

Rgb colorFor(char16_t argument)
{
    switch (argument) {
    case u'B':
        return {0, 0, 255};
    case u'F':
        return {255, 0, 255};
    case u'G':
        return {0, 128, 0};
    case u'R':
        return {255, 0, 0};
    case u'W':
        return {255, 255, 255};
    default:
        return {0, 255, 0};
    }
}

QString fontNameFor(char16_t argument)
{
    switch (argument) {
    case u'C':
        return QStringLiteral("Courier New");
    case u'V':
        return QStringLiteral("Verdana");
    default:
        return QStringLiteral("Arial");
    }
}

bool drawable(int x)
{
    return x >= 0 && x <= kMaxUnits;
}

void drawMarkedChar(DrawState& st, bool backwards)
{
    const char16_t c = st.unitAt(st.index);
    switch (c) {
    case 3:
    case 161:
    case 175:
    case 253: {
        // The argument is the neighbour in the reading direction: the unit after the code going
        // forwards, the one before it going backwards. Moving st.index here keeps the calling loop
        // from drawing the argument as a character.
        st.index += backwards ? -1 : 1;
        const char16_t arg = st.unitAt(st.index);
        // A font size is the unit's own number; a tab unit of 10 puts the pen at 120.
        if (c == 3)
            st.canvas.setFontSize(arg);
        else if (c == 161)
            st.canvas.setFontName(fontNameFor(arg));
        else if (c == 175)
            st.canvas.setFontColor(colorFor(arg));
        else
            st.x = arg * 12;
        return;
    }
    case 4:
        st.canvas.setFontStyle(FontStyle::BoldItalic);
        return;
    case 6:
        st.canvas.setFontStyle(FontStyle::Underline);
        return;
    case 16:
        st.canvas.setFontStyle(FontStyle::Bold);
        return;
    case 17:
        st.canvas.setFontStyle(FontStyle::Plain);
        // Back to the colour the line began with; font name and size stay as the last codes set
        // them.
        st.canvas.setFontColor(st.savedColor);
        return;
    default:
        break;
    }
    const int width = st.canvas.charWidth(c);
    // x is a cell's left edge, so going backwards the width comes off before drawing. A cell out
    // of range is skipped but still moves x, which keeps later characters in place.
    if (backwards) {
        st.x -= width;
        if (drawable(st.x))
            st.canvas.drawChar(st.x, st.y, c);
    } else {
        if (drawable(st.x))
            st.canvas.drawChar(st.x, st.y, c);
        st.x += width;
    }
}

void drawMarkedLeft(DrawState& st, int count)
{
    for (st.index = 1; st.index <= count; ++st.index)
        drawMarkedChar(st, false);
}

void drawMarkedRight(DrawState& st)
{
    st.x = rightEdge;
    for (st.index = st.length; st.index >= st.splitPos + 1; --st.index)
        drawMarkedChar(st, true);
}

}  // namespace

void drawMarkedLine(const QString& text, MarkedCanvas& canvas, std::uint16_t x, std::uint16_t y)
{
    DrawState st{
        text, canvas, static_cast<int>(std::min<qsizetype>(text.size(), kMaxUnits)), x, y, 0, canvas.fontColor(), 0};
    // Only the first 255 splits the line; a later one is drawn as an ordinary character.
    for (int i = 0; i < st.length; ++i) {
        if (text[i].unicode() == 255) {
            st.splitPos = i + 1;
            break;
        }
    }
    if (st.splitPos > 0) {
        drawMarkedLeft(st, st.splitPos - 1);
        drawMarkedRight(st);
    } else {
        drawMarkedLeft(st, st.length);
    }
}

QString markedLineText(const QString& text)
{
    const int length = static_cast<int>(std::min<qsizetype>(text.size(), kMaxUnits));
    int splitPos = 0;
    for (int i = 0; i < length; ++i)
        if (text[i].unicode() == 255) {
            splitPos = i + 1;
            break;
        }
    const auto takesArgument = [](char16_t c) { return c == 3 || c == 161 || c == 175 || c == 253; };
    const auto standsAlone = [](char16_t c) { return c == 4 || c == 6 || c == 16 || c == 17; };
    const auto addBlank = [](QString& out) {
        if (!out.isEmpty() && !out.endsWith(QLatin1Char(' ')))
            out += QLatin1Char(' ');
    };
    QString left;
    for (int i = 0; i < (splitPos > 0 ? splitPos - 1 : length); ++i) {
        const char16_t c = text[i].unicode();
        if (takesArgument(c)) {
            if (c == 253)
                addBlank(left);  // a tab stop
            ++i;
        } else if (!standsAlone(c)) {
            left += QChar(c);
        }
    }
    if (splitPos == 0)
        return left;
    // The tail is drawn from the right edge backwards: a code takes the character before it.
    QString right;
    for (int i = length - 1; i >= splitPos; --i) {
        const char16_t c = text[i].unicode();
        if (takesArgument(c))
            --i;
        else if (!standsAlone(c))
            right.prepend(QChar(c));
    }
    if (!right.isEmpty())
        addBlank(left);
    return left + right;
}

QString getEnvVar(const QString& name)
{
    return QString::fromStdString(platform::getEnv(name.toStdString()));
}

}  // namespace vyk
