#include "platform/system_colors.h"

namespace vyk::platform {

Color activeCaptionGradient()
{
    return {185, 209, 234};
}

}  // namespace vyk::platform
