#pragma once
// The settings file, read literally: every value is exactly the text that
// stands in the file, with no escapes, types or lists made of it.
//
// The format: UTF-8 text (a byte order mark is allowed); lines "[section]",
// "key=value", and comments, which start with ";" or "#". Blanks around keys
// and values do not count. A value that holds ";" (which would start a
// comment), or blanks at its ends, is written in double quotes: everything
// between them is the value. A key that stands twice: the later one counts.
// A line that is neither (no "=") and a setting before any section are
// refused: they are typing mistakes, not settings.
#include "core/error.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

namespace vyk {

class IniFile {
public:
    // Throws VykError naming `shownPath` (and the line) for text that is not
    // UTF-8, a section without its "]", a line without "=", a setting without
    // a name or before any section, and a quoted value that is not closed or
    // is followed by more text.
    static IniFile parse(const QByteArray& bytes, const QString& shownPath);

    // The sections, in the order they first appear.
    QStringList sections() const { return sectionOrder_; }
    // Where a section or a key first stands (1-based), for messages.
    int line(const QString& section) const { return sections_.value(section).line; }
    int line(const QString& section, const QString& key) const { return sections_.value(section).lines.value(key); }

    bool hasSection(const QString& section) const { return sections_.contains(section); }
    std::optional<QString> value(const QString& section, const QString& key) const;
    // The keys of a section, in the order they first appear.
    QStringList keys(const QString& section) const;

    // The first section or key that stands twice, for a reader that takes
    // no second word on anything (`key` empty for a section).
    struct Repeat {
        QString section;
        QString key;
        int line = 0;   // where it stands again
        int first = 0;  // where it stood first
    };
    std::optional<Repeat> firstRepeat() const { return repeat_; }

private:
    std::optional<Repeat> repeat_;
    struct Section {
        int line = 0;
        QStringList order;
        QHash<QString, QString> values;
        QHash<QString, int> lines;
    };
    QHash<QString, Section> sections_;
    QStringList sectionOrder_;
};

}  // namespace vyk
