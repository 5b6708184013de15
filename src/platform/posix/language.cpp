#include "platform/language.h"
#include "platform/environment.h"

namespace vyk::platform {

int detectLanguage()
{
    // The first language that the usual variables name, in gettext's order.
    for (const char* variable : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        std::string value = getEnv(variable);
        value = value.substr(0, value.find(':'));
        if (value.empty())
            continue;
        if (value.rfind("de", 0) == 0)
            return 0;
        if (value.rfind("fr", 0) == 0)
            return 1;
        return 2;
    }
    return 2;
}

}  // namespace vyk::platform
