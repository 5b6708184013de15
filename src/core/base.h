#pragma once
// Activity list operations, marked-line drawing and environment lookup,
// free of widgets: the lists and the canvas are small interfaces.
#include <QString>

#include <cstdint>

namespace vyk {

// ---- Activity list ------------------------------------------------------

// An ordered list of text lines with one selected line (-1: none).
class LineList {
public:
    virtual ~LineList() = default;
    virtual int count() const = 0;
    virtual QString line(int index) const = 0;
    virtual void append(const QString& text) = 0;
    // Selects from code: scrolls the line into view and is no user's click.
    virtual void select(int index) = 0;
};

// Appends `text` and selects it; mode says which empty lines frame it
// (0 none, 1 after, 2 before, 3 both, 4..255 before).
void addLogLine(LineList& list, const QString& text, std::uint8_t mode);

// Index of the first line holding `text` at its start (no delimiters) or
// between the delimiters; -1 when none does.
int findListEntry(const LineList& list, const QString& text, const QString& openDelim, const QString& closeDelim);

// ---- Marked lines -------------------------------------------------------

inline constexpr std::uint16_t rightEdge = 550;

enum class FontStyle {
    Plain,
    Bold,
    BoldItalic,
    Underline
};

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

// The drawing surface of a list line.
class MarkedCanvas {
public:
    virtual ~MarkedCanvas() = default;
    virtual Rgb fontColor() const = 0;
    virtual void setFontColor(Rgb color) = 0;
    virtual void setFontSize(int points) = 0;
    virtual void setFontStyle(FontStyle style) = 0;
    virtual void setFontName(const QString& name) = 0;
    virtual int charWidth(char16_t c) = 0;
    // Draws c with the top-left corner of its cell at (x, y), on a cell
    // background in the current brush colour.
    virtual void drawChar(int x, int y, char16_t c) = 0;
};

// Draws one marked line from x (16-bit) with the characters' tops at y.
// A line of more than 65,535 units is drawn up to its 65,535th; characters
// whose position leaves 0..65,535 are not drawn.
void drawMarkedLine(const QString& text, MarkedCanvas& canvas, std::uint16_t x, std::uint16_t y);

// What a marked line says, without its drawing codes: the characters that
// drawMarkedLine draws, in reading order; a tab stop and the right-aligned
// tail are set off by a blank. For screen readers.
QString markedLineText(const QString& text);

// ---- Environment --------------------------------------------------------

// The value of an environment variable; empty when it is not set.
QString getEnvVar(const QString& name);

}  // namespace vyk
