#pragma once
#include <optional>
#include <string>

namespace vyk::platform {

// Reads a whole file while others may read it too but nobody may write it.
// Nothing when it cannot be read at this moment (missing, denied, open for writing).
std::optional<std::string> readFileSharedRead(const std::string& path);

// Deletes a file; false when it could not be deleted.
bool deleteFile(const std::string& path);

// Moves a finished temporary file to its destination in the same folder.
// Without `replace` an existing destination is never overwritten, even one
// that appeared a moment ago. On failure `error` holds the system's message.
bool moveIntoPlace(const std::string& from, const std::string& to, bool replace, std::string& error);

// The system's message for the last error of the calling thread (errno or GetLastError).
std::string lastSystemError();

} // namespace vyk::platform
