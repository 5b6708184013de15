#include "platform/ansi.h"

namespace vyk::platform {
namespace {

// Windows-1252 bytes 0x80..0x9F; 0 marks the five bytes the code page leaves undefined.
constexpr char16_t kHighControls[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

bool representable(char16_t c)
{
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return true;
    for (char16_t mapped : kHighControls)
        if (mapped != 0 && mapped == c)
            return true;
    return false;
}

// UTF-8: every character stays; the cut counts its bytes.
std::u16string utf8RoundTrip(std::u16string_view text, std::size_t capacity)
{
    std::u16string out;
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < text.size();) {
        const char16_t c = text[i];
        const bool pair =
            c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF;
        const bool lone = !pair && c >= 0xD800 && c <= 0xDFFF;  // becomes U+FFFD, three bytes
        const std::size_t size = pair ? 4 : c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
        if (bytes + size > capacity)
            break;
        bytes += size;
        if (lone)
            out.push_back(u'\uFFFD');
        else
            out.append(text.substr(i, pair ? 2 : 1));
        i += pair ? 2 : 1;
    }
    return out;
}

}  // namespace

std::u16string ansiRoundTrip(std::u16string_view text, std::size_t capacity, unsigned codePage)
{
    if (codePage == 65001)
        return utf8RoundTrip(text, capacity);
    std::u16string out;
    for (std::size_t i = 0; i < text.size() && out.size() < capacity; ++i) {
        const char16_t c = text[i];
        // A surrogate pair is one character that the code page lacks: one "?".
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF)
            ++i;
        out.push_back(representable(c) ? c : u'?');
    }
    return out;
}

}  // namespace vyk::platform
