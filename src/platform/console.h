#pragma once
// Text for a person at a console or for a script's pipe: UTF-8 in, shown as
// written. Windows: a console gets UTF-16 (WriteConsoleW), a pipe or file
// UTF-8; a windowed program started from a console writes to that console.
#include <string>

namespace vyk::platform {

enum class OutputStream {
    Out,
    Err
};

// Writes `utf8` whole; nothing when the program has nowhere to write.
void writeOutput(OutputStream stream, const std::string& utf8);

// Whether the stream is a terminal (a console) a person looks at, where a
// line can be rewritten in place: not a pipe or a file.
bool isTerminal(OutputStream stream);

}  // namespace vyk::platform
