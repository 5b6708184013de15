#pragma once
#include <cstdint>

namespace vyk::platform {

struct Color {
    std::uint8_t r = 0, g = 0, b = 0;
};

// The colour of an active window caption's gradient: the system's setting on
// Windows, elsewhere Windows' default (185, 209, 234).
Color activeCaptionGradient();

}  // namespace vyk::platform
