#include "platform/language.h"

#include <windows.h>

namespace vyk::platform {

int detectLanguage()
{
    // Decided by the language itself, not by the first letter of its
    // localised name ("Dansk" is no German, "German" in English still is).
    switch (PRIMARYLANGID(GetUserDefaultUILanguage())) {
    case LANG_GERMAN:
        return 0;
    case LANG_FRENCH:
        return 1;
    default:
        return 2;
    }
}

}  // namespace vyk::platform
