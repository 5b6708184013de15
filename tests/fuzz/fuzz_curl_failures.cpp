// What curl passes on from the server and OpenSSL that we read: the fields
// of the server's certificate (the names a message offers the user) and a
// failed handshake's words.
#include "net/curl_handle.h"

#include <QStringList>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QStringList fields = text.split(QLatin1Char('\n'));
    // Each name is one name: never a list, never twice.
    const QStringList names = vyk::certificateNamesOf(fields);
    for (const QString& name : names)
        if (name.contains(QLatin1Char(',')) || names.count(name) != 1)
            std::abort();
    for (const QString& field : fields)
        (void)vyk::saysTlsTooOld(field);
    return 0;
}
