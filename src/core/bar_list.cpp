/*
 * Splits bar-separated texts piece by piece, and narrows texts to the 8-bit code page by way of
 * the platform's round trip.
 */
#include "core/bar_list.h"

#include "platform/ansi.h"

namespace vyk {

void cutAtBar(QString& source, int /*maxLen: a piece is never longer than the source*/, QString& dest)
{
    const qsizetype bar = source.indexOf(QChar(barChar));
    // Without a bar the rest is the last piece: "a|b" gives "a", then "b".
    if (bar < 0) {
        dest = source;
        source.clear();
        return;
    }
    dest = source.left(bar);
    source.remove(0, bar + 1);
}

QString toShortText(const QString& text, int capacity)
{
    const std::u16string result = platform::ansiRoundTrip(
        std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<size_t>(text.size())),
        static_cast<size_t>(capacity));
    return QString::fromStdU16String(result);
}

}  // namespace vyk
