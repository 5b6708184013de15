#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace vyk::platform {

// What is left of `text` after it passed through a single-byte text of
// `capacity` characters in the 8-bit code page: characters the code page lacks
// become its default character, and the text is cut to `capacity`.
// `capacity` counts bytes: a character of several bytes is kept whole or not
// at all. `codePage` 0 is the system's: on Windows its ANSI code page (which
// may be UTF-8, 65001), elsewhere Windows-1252 with "?" as default.
// 1252 and 65001 may also be asked for by number everywhere.
std::u16string ansiRoundTrip(std::u16string_view text, std::size_t capacity, unsigned codePage = 0);

}  // namespace vyk::platform
