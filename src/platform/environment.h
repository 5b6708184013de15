#pragma once
// Environment and per-OS path conventions. Strings are UTF-8 on every OS.
#include <string>

namespace vyk::platform {

// The whole value of an environment variable; empty when it is not set.
std::string getEnv(const std::string& name);

// Removes a variable from the process's environment, so that no program
// started later inherits it.
void unsetEnv(const std::string& name);

// Name of the variable that holds the user's profile folder (USERPROFILE, HOME).
const char* profileVariable();

// The fixed candidate folder that the window proposes (C:\temp, /tmp).
const char* fixedCandidateFolder();

// The separator that paths are built with (\ or /).
char pathSeparator();

// The longest path from which the system starts a program or to which a
// shortcut can point: 259 UTF-16 units on Windows (MAX_PATH, whatever the
// file calls take), 4095 bytes on POSIX (PATH_MAX).
int startablePathLimit();
// Whether `path` (UTF-8) is within that limit.
bool startablePath(const std::string& path);

// A folder as the system's file calls take it, made once so that the same
// string serves every later step: Windows makes it full and drops the last
// segment's trailing blanks and dots (which "\\?\" paths would keep, and
// then find no such folder); separators at its end are kept. POSIX: as given.
std::string fullFolderPath(const std::string& path);

// The DLLs that the program loads while it runs come from System32 only,
// never from its own folder or the current one (Windows; elsewhere nothing
// to do). The first thing a program does.
void loadLibrariesFromSystemOnly();

// The process's current directory; empty when it cannot be read.
std::string currentDirectory();

// True when path names an existing folder (links followed).
bool folderExists(const std::string& path);

}  // namespace vyk::platform
