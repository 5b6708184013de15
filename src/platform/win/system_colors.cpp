/*
 * Reads the system's gradient colour for active captions and splits it into red, green and blue.
 */
#include "platform/system_colors.h"

#include <windows.h>

namespace vyk::platform {

Color activeCaptionGradient()
{
    const COLORREF color = GetSysColor(COLOR_GRADIENTACTIVECAPTION);
    return {GetRValue(color), GetGValue(color), GetBValue(color)};
}

}  // namespace vyk::platform
