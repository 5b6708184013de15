// What the server sends that we read ourselves: the size in a 150 reply and
// the machine-readable listing.
#include "net/ftp_session.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    // Each line as a reply: a stated size is a count of bytes or nothing.
    for (const QByteArray& line : bytes.split('\n'))
        if (vyk::statedSizeInReply(QString::fromUtf8(line)) < -1)
            std::abort();
    const QHash<QString, qint64> sizes = vyk::parseMlsdSizes(bytes);
    for (auto it = sizes.cbegin(); it != sizes.cend(); ++it)
        if (it.value() < 0 || it.key().isEmpty() || it.key().contains(QLatin1Char('\n')))
            std::abort();
    return 0;
}
