#pragma once
// The active-sessions check and the free-space check, free of widgets: the
// question and the disk query come in as functions.
#include "platform/disk_space.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace vyk {

// ---- Active sessions ----------------------------------------------------

// Lines of a sessions file: a byte-order mark selects UTF-8 or UTF-16 (LE/BE),
// otherwise 8-bit text; CR, LF and CR LF end a line; a last line without a
// break counts; a final break starts no further line.
int countSessionLines(const QByteArray& content);

// The question as a bar list, in `language`.
QString sessionsQuestion(int language);

// Asks the user: caption and message bar list in, the dialog's result out.
using SessionsAsker = std::function<int(const QString& caption, const QString& message)>;

// Reads the sessions file, asks while it lists sessions (OK reads again, any
// other answer declares the report wrong), then deletes the file. Always true.
bool checkActiveSessions(const QString& path, const SessionsAsker& ask);

// ---- Free space ---------------------------------------------------------

char16_t upcaseLatin1(char16_t c);

enum class PathRules { Windows, Posix };
#ifdef _WIN32
inline constexpr PathRules nativePathRules = PathRules::Windows;
#else
inline constexpr PathRules nativePathRules = PathRules::Posix;
#endif

using DiskQuery = std::function<platform::DiskSpace(const std::string& where)>;

struct FreeSpaceReport {
    bool mayStart = false;
    std::optional<QString> label;  // the label's new text; none: leave it
    bool warn = false;             // show "Not enough free space !"
};

// Windows rules: the first unit names a drive, asked at its root. POSIX rules:
// an absolute path, its filesystem named by its mount point in the label.
FreeSpaceReport evaluateFreeSpace(const QString& path, std::int32_t requiredMB, std::int32_t oldMB,
                                  const DiskQuery& query = platform::queryFreeSpace,
                                  PathRules rules = nativePathRules);

} // namespace vyk
