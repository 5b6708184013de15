#pragma once
// The name a staging file gets: "~$<name>.<8 hex digits>.tmp".
#include <string>

namespace vyk::platform {

std::string stagingName(const std::string& name);

}  // namespace vyk::platform
