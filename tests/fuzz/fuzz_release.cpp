// The signed release's two parsers on any bytes from a server: the release
// file either is refused with a message or names every file of the list with
// a digest and a size; a signature file never verifies what its key did not
// sign. The first byte chooses: 's' a signature file, anything else a
// release file.
#include "core/error.h"
#include "net/release.h"
#include "net/transfer_worker.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char*>(data) + 1, static_cast<qsizetype>(size - 1));
    static const QStringList files = vyk::Manifest::product().names();
    if (data[0] == 's') {
        // The key that signed the seed's signature, over other bytes than its own message.
        static const std::optional<vyk::MinisignKey> key =
            vyk::parseMinisignKey(QStringLiteral("RWSP2g7jQrONBXBjyxqRKfOa/5aL61KmheJl/es1gUR/p96cs+M4b0CV"));
        if (!key)
            std::abort();
        const vyk::MinisignVerdict verdict = vyk::verifyMinisign("not what was signed", bytes, {*key});
        if (verdict.verified || verdict.error.isEmpty())
            std::abort();
        return 0;
    }
    try {
        const vyk::Release release = vyk::parseRelease(bytes, QStringLiteral("vyk-release.ini"), files);
        if (!vyk::isVersion(release.version) || !release.expires.isValid())
            std::abort();
        for (const QString& name : files)
            if (release.sha256.value(name).size() != 64 || release.sizes.value(name, -1) < 0)
                std::abort();
        if (release.sha256.size() != files.size() || release.sizes.size() != files.size())
            std::abort();
    } catch (const vyk::VykError& error) {
        if (error.message().isEmpty())
            std::abort();
    }
    return 0;
}
