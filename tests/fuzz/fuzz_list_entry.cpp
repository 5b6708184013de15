// findListEntry with its delimiters, the bar lists and the 8-bit conversion.
#include "core/bar_list.h"
#include "core/base.h"

#include <QStringList>

#include <cstdint>
#include <cstdlib>

namespace {

class Lines : public vyk::LineList {
public:
    QStringList lines;
    int count() const override { return static_cast<int>(lines.size()); }
    QString line(int index) const override { return lines.at(index); }
    void append(const QString& text) override { lines.append(text); }
    void select(int) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Pieces separated by NUL: the text, the opening and closing delimiter, then the lines.
    const QStringList pieces =
        QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)).split(QChar(0));
    if (pieces.size() < 3)
        return 0;
    Lines list;
    list.lines = pieces.mid(3);
    const int found = vyk::findListEntry(list, pieces[0], pieces[1], pieces[2]);
    if (found < -1 || found >= list.count())
        std::abort();
    if (found >= 0 && !list.lines.at(found).contains(pieces[0]))
        std::abort();

    // A bar list cut piece by piece shrinks every time and ends.
    QString source = pieces[0] + pieces[1];
    for (int guard = 0; !source.isEmpty(); ++guard) {
        const qsizetype before = source.size();
        QString piece;
        vyk::cutAtBar(source, 255, piece);
        if (source.size() >= before || piece.size() > before || guard > 100000)
            std::abort();
    }
    const QString shortText = vyk::toShortText(pieces[2], 50);
    if (shortText.size() > 50)
        std::abort();
    return 0;
}
