#include "platform/ansi.h"

#include <windows.h>

#include <vector>

namespace vyk::platform {

std::u16string ansiRoundTrip(std::u16string_view text, std::size_t capacity)
{
    if (text.empty() || capacity == 0)
        return {};
    const auto* wide = reinterpret_cast<const wchar_t*>(text.data());
    const int length = static_cast<int>(text.size());
    // No best fit: a character the code page lacks becomes its default character.
    const int bytes = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, length, nullptr, 0, nullptr, nullptr);
    std::vector<char> ansi(static_cast<size_t>(bytes));
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, length, ansi.data(), bytes, nullptr, nullptr);
    // Cut to capacity without splitting a double-byte character.
    size_t keep = 0;
    while (keep < ansi.size() && keep < capacity) {
        const size_t step = IsDBCSLeadByte(static_cast<BYTE>(ansi[keep])) ? 2 : 1;
        if (keep + step > capacity)
            break;
        keep += step;
    }
    const int units = MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(keep), nullptr, 0);
    std::u16string result(static_cast<size_t>(units), u'\0');
    MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(keep), reinterpret_cast<wchar_t*>(result.data()), units);
    return result;
}

} // namespace vyk::platform
