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

// Counts the lines of a sessions file as its bytes arrive, in any number of
// pieces: a byte order mark (UTF-8, UTF-16 LE or BE) chooses the units, and
// CR, LF or CR LF ends a line; a last line without an end counts too.
class SessionLineCounter {
public:
    void feed(const char* data, qsizetype size);
    int lines();  // after the last piece

private:
    enum class Mode {
        Start,
        Bytes,
        Utf16Le,
        Utf16Be
    };
    void decide();
    void feedUnits(const char* data, qsizetype size);
    void unit(char16_t c);
    Mode mode_ = Mode::Start;
    QByteArray head_;
    int pendingByte_ = -1;
    bool afterCr_ = false;
    bool open_ = false;
    qint64 lines_ = 0;
};

// The question as a bar list, in `language`.
QString sessionsQuestion(int language);

// Asks the user: caption and message bar list in, the dialog's result out.
using SessionsAsker = std::function<int(const QString& caption, const QString& message)>;

// What the sessions file says now: nothing when it is absent, the sessions
// it lists, or that it is there but cannot be read (denied, held open for
// writing by another program, no regular file), with the system's words.
struct SessionsFile {
    bool readable = true;  // absent counts as readable, with no session
    int sessions = 0;
    QString error;  // why it could not be read
    // The log's line for it.
    QString describe(const QString& path) const;
};
SessionsFile readSessionsFile(const QString& path);

// Asks while the sessions file lists sessions: OK reads it again, any other
// answer declares the report wrong. A file that cannot be read counts as
// unchanged (and a first read that fails, as no session).
void askWhileSessionsListed(const QString& path, const SessionsAsker& ask);
// askWhileSessionsListed, then deletes the file. Always true.
bool checkActiveSessions(const QString& path, const SessionsAsker& ask);

// ---- Free space ---------------------------------------------------------

char16_t upcaseLatin1(char16_t c);

enum class PathRules {
    Windows,
    Posix
};
#ifdef _WIN32
inline constexpr PathRules nativePathRules = PathRules::Windows;
#else
inline constexpr PathRules nativePathRules = PathRules::Posix;
#endif

using DiskQuery = std::function<platform::DiskSpace(const std::string& where)>;

// The free space that a run asks for, in MB: the window's folder field and
// the run check the same.
constexpr std::int32_t kRequiredFreeMB = 10;

struct FreeSpaceReport {
    bool mayStart = false;
    std::optional<QString> label;  // the label's new text; none: leave it
    bool warn = false;             // show "Not enough free space !"
};

// Free bytes as the label and the messages say them: "74.79 GB".
QString freeSpaceFigure(std::int64_t bytes);

// Windows rules: the first unit names a drive, asked at its root. POSIX rules:
// an absolute path, its filesystem named by its mount point in the label.
FreeSpaceReport evaluateFreeSpace(const QString& path, std::int32_t requiredMB, std::int32_t oldMB,
                                  const DiskQuery& query = platform::queryFreeSpace, PathRules rules = nativePathRules);

}  // namespace vyk
