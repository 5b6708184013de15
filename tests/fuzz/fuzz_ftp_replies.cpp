// What the server sends that we read ourselves: the size in a 150 reply, the
// machine-readable listing, a refusal that says the server is full and the
// port of a passive reply.
#include "net/ftp_replies.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    // Each line as a reply: a stated size is a count of bytes or nothing.
    for (const QByteArray& line : bytes.split('\n')) {
        const QString reply = QString::fromUtf8(line);
        if (vyk::statedSizeInReply(reply) < -1)
            std::abort();
        // A port is a port or nothing; a refusal is full or not, and never throws.
        const int port = vyk::passivePortInReply(reply);
        if (port < -1 || port == 0 || port > 0xFFFF)
            std::abort();
        (void)vyk::isServerBusyReply(reply);
    }
    const QHash<QString, qint64> sizes = vyk::parseMlsdSizes(bytes);
    for (auto it = sizes.cbegin(); it != sizes.cend(); ++it)
        if (it.value() < 0 || it.key().isEmpty() || it.key().contains(QLatin1Char('\n')))
            std::abort();
    return 0;
}
