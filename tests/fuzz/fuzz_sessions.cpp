// The sessions file's line counting: fed in pieces it must count what the
// whole content counts, in any split.
#include "core/base_ce.h"

#include <QByteArray>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    // The first byte chooses the piece size (1 to 256 bytes).
    const qsizetype piece = data[0] + 1;
    const QByteArray content(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
    vyk::SessionLineCounter counter;
    for (qsizetype at = 0; at < content.size(); at += piece)
        counter.feed(content.constData() + at, std::min(piece, content.size() - at));
    const int lines = counter.lines();
    if (lines != vyk::countSessionLines(content) || lines < 0 || lines > content.size())
        std::abort();
    return 0;
}
