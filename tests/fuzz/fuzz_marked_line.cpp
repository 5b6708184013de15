// The drawing codes of a marked line, on a canvas that records and checks.
#include "core/base.h"

#include <QString>

#include <cstdint>
#include <cstdlib>

namespace {

class RecordingCanvas : public vyk::MarkedCanvas {
public:
    vyk::Rgb fontColor() const override { return color_; }
    void setFontColor(vyk::Rgb color) override { color_ = color; }
    void setFontSize(int points) override
    {
        if (points < 0 || points > 65535)
            std::abort();  // a size is the 16-bit unit after the code
    }
    void setFontStyle(vyk::FontStyle) override {}
    void setFontName(const QString& name) override
    {
        if (name.size() > 65535)
            std::abort();
    }
    int charWidth(char16_t c) override { return 1 + c % 23; }
    void drawChar(int x, int y, char16_t) override
    {
        // Nothing is drawn outside the 16-bit positions.
        if (x < 0 || x > 65535 || y < 0 || y > 65535)
            std::abort();
    }

private:
    vyk::Rgb color_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 4)
        return 0;
    // Two bytes each for x and y, then the line as UTF-16.
    const auto x = static_cast<std::uint16_t>(data[0] | data[1] << 8);
    const auto y = static_cast<std::uint16_t>(data[2] | data[3] << 8);
    const QString line(reinterpret_cast<const QChar*>(data + 4), static_cast<qsizetype>((size - 4) / 2));
    RecordingCanvas canvas;
    vyk::drawMarkedLine(line, canvas, x, y);
    return 0;
}
