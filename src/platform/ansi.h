#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace vyk::platform {

// What is left of `text` after it passed through a single-byte text of
// `capacity` characters in the 8-bit code page: characters the code page lacks
// become its default character, and the text is cut to `capacity`.
// Windows uses the ANSI code page; elsewhere Windows-1252 with "?" as default.
std::u16string ansiRoundTrip(std::u16string_view text, std::size_t capacity);

} // namespace vyk::platform
