#pragma once

namespace vyk::platform {

// The user's interface language: 0 German, 1 French, 2 anything else.
int detectLanguage();

}  // namespace vyk::platform
