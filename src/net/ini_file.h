#pragma once
// The settings file, read literally: every value is exactly the text that
// stands in the file, with no escapes, types or lists made of it.
//
// The format: UTF-8 text (a byte order mark is allowed); lines "[section]",
// "key=value", and comments, which start with ";" or "#". Blanks around keys
// and values do not count. A value that holds ";" (which would start a
// comment), or blanks at its ends, is written in double quotes: everything
// between them is the value. A line without "=" is no setting and is passed
// over. A key that stands twice: the later one counts.
#include "error.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

namespace vyk {

class IniFile {
public:
    // Throws VykError naming `shownPath` (and the line) for text that is not
    // UTF-8, a section without its "]", a setting without a name, and a
    // quoted value that is not closed or is followed by more text.
    static IniFile parse(const QByteArray& bytes, const QString& shownPath);

    bool hasSection(const QString& section) const { return sections_.contains(section); }
    std::optional<QString> value(const QString& section, const QString& key) const;
    // The keys of a section, in the order they first appear.
    QStringList keys(const QString& section) const;

private:
    struct Section {
        QStringList order;
        QHash<QString, QString> values;
    };
    QHash<QString, Section> sections_;
};

} // namespace vyk
