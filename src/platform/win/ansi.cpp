#include "platform/ansi.h"

#include <windows.h>

#include <vector>

namespace vyk::platform {

namespace {

// The bytes of the character that starts with `lead`.
size_t characterBytes(UINT codePage, BYTE lead)
{
    if (codePage == CP_UTF8)
        return (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 1;
    return IsDBCSLeadByteEx(codePage, lead) ? 2 : 1;
}

}  // namespace

std::u16string ansiRoundTrip(std::u16string_view text, std::size_t capacity, unsigned codePage)
{
    if (text.empty() || capacity == 0)
        return {};
    const UINT cp = codePage != 0 ? codePage : GetACP();
    const auto* wide = reinterpret_cast<const wchar_t*>(text.data());
    const int length = static_cast<int>(text.size());
    // No best fit: a character the code page lacks becomes its default
    // character. UTF-8 lacks none and takes no such flag (it would refuse it).
    const DWORD flags = cp == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
    const int bytes = WideCharToMultiByte(cp, flags, wide, length, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0)
        return {};
    std::vector<char> ansi(static_cast<size_t>(bytes));
    WideCharToMultiByte(cp, flags, wide, length, ansi.data(), bytes, nullptr, nullptr);
    // Cut to capacity without splitting a character of several bytes.
    size_t keep = 0;
    while (keep < ansi.size()) {
        const size_t step = characterBytes(cp, static_cast<BYTE>(ansi[keep]));
        if (keep + step > capacity)
            break;
        keep += step;
    }
    if (keep == 0)
        return {};
    const int units = MultiByteToWideChar(cp, 0, ansi.data(), static_cast<int>(keep), nullptr, 0);
    std::u16string result(static_cast<size_t>(units), u'\0');
    MultiByteToWideChar(cp, 0, ansi.data(), static_cast<int>(keep), reinterpret_cast<wchar_t*>(result.data()), units);
    return result;
}

}  // namespace vyk::platform
