/*
 * Turns the bytes of a settings file into sections of literal text values, in one pass over its
 * lines. parse() keeps a current section: a header line selects it, and the key lines below write
 * into it. The first faulty line throws, so a caller gets a whole IniFile or none. Repeats do not
 * throw; the first one is noted for the caller to judge. The look-ups afterwards change nothing
 * and answer an unknown name with an empty result.
 */
#include "net/ini_file.h"

#include <QStringDecoder>

namespace vyk {
namespace {

bool isBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

// Only spaces and tabs go, so any other white space stays part of a name or value. Text made of
// blanks alone gives an empty string.
QString trimmedBlanks(QStringView text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isBlank(text[start]))
        ++start;
    while (end > start && isBlank(text[end - 1]))
        --end;
    return text.mid(start, end - start).toString();
}

}  // namespace

IniFile IniFile::parse(const QByteArray& bytes, const QString& shownPath)
{
    QByteArray content = bytes;
    if (content.startsWith("\xEF\xBB\xBF"))
        content.remove(0, 3);
    // Stateless makes a character cut off at the end of the file an error, instead of being held
    // back for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(content);
    if (decoder.hasError())
        throw VykError(QStringLiteral("The settings file \"%1\" is not UTF-8 text: save it as UTF-8").arg(shownPath));

    const auto refuse = [&](qsizetype line, const QString& what) {
        return VykError(QStringLiteral("Line %1 of the settings file \"%2\" %3").arg(line).arg(shownPath, what));
    };
    IniFile ini;
    // Points into sections_, where an insertion may move the entries. Only header lines insert,
    // and each sets the pointer again afterwards.
    Section* section = nullptr;
    QString sectionName;
    qsizetype number = 0;
    for (QStringView rawLine : QStringView(text).split(QLatin1Char('\n'))) {
        ++number;
        // The trimming below does not take a carriage return, so without this one would end every
        // value of a file with Windows line ends.
        if (rawLine.endsWith(QLatin1Char('\r')))
            rawLine.chop(1);
        const QString line = trimmedBlanks(rawLine);
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            const qsizetype close = line.indexOf(QLatin1Char(']'));
            if (close < 0)
                throw refuse(number,
                             QStringLiteral("opens a section name with \"[\" but does not close it with \"]\""));
            const QString name = trimmedBlanks(QStringView(line).mid(1, close - 1));
            // A section that stands again goes on filling the first one's entry, which keeps its
            // place in the order and its line.
            if (!ini.sections_.contains(name)) {
                ini.sectionOrder_.append(name);
                ini.sections_[name].line = static_cast<int>(number);
            } else if (!ini.repeat_) {
                ini.repeat_ = Repeat{name, {}, static_cast<int>(number), ini.sections_[name].line};
            }
            section = &ini.sections_[name];
            sectionName = name;
            continue;
        }
        // The first "=" divides the line, so "key=a=b" gives key the value "a=b".
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals < 0)
            // (The line itself is not quoted: it may be a password without its name.)
            throw refuse(number, QStringLiteral("is no setting: a setting is written name=value, a comment starts "
                                                "with \";\" or \"#\""));
        const QString key = trimmedBlanks(QStringView(line).left(equals));
        if (key.isEmpty())
            throw refuse(number, QStringLiteral("has a value without a name before its \"=\""));
        const QString rest = trimmedBlanks(QStringView(line).mid(equals + 1));
        QString value;
        // The next double quote closes the value, as there are no escapes: from "a;b" ; note the
        // quote found at 4 leaves the three characters a;b.
        if (rest.startsWith(QLatin1Char('"'))) {
            const qsizetype close = rest.indexOf(QLatin1Char('"'), 1);
            if (close < 0)
                throw refuse(
                    number, QStringLiteral("opens the value of %1 with a double quote but does not close it").arg(key));
            const QString after = trimmedBlanks(QStringView(rest).mid(close + 1));
            if (!after.isEmpty() && !after.startsWith(QLatin1Char(';')) && !after.startsWith(QLatin1Char('#')))
                throw refuse(number, QStringLiteral("has more text after the closing double quote of %1").arg(key));
            value = rest.mid(1, close - 1);
        } else {
            // Without quotes only ";" ends the value; a "#" inside it stays.
            const qsizetype comment = rest.indexOf(QLatin1Char(';'));
            value = comment < 0 ? rest : trimmedBlanks(QStringView(rest).left(comment));
        }
        if (!section)
            throw refuse(
                number,
                QStringLiteral("sets %1 before any section: settings stand below [server] or [sha256]").arg(key));
        if (!section->values.contains(key)) {
            section->order.append(key);
            section->lines.insert(key, static_cast<int>(number));
        } else if (!ini.repeat_) {
            ini.repeat_ = Repeat{sectionName, key, static_cast<int>(number), section->lines.value(key)};
        }
        section->values.insert(key, value);
    }
    return ini;
}

// Nothing means the key is absent; "key=" gives an empty string instead.
std::optional<QString> IniFile::value(const QString& section, const QString& key) const
{
    const auto found = sections_.constFind(section);
    if (found == sections_.constEnd() || !found->values.contains(key))
        return std::nullopt;
    return found->values.value(key);
}

QStringList IniFile::keys(const QString& section) const
{
    return sections_.value(section).order;
}

}  // namespace vyk
