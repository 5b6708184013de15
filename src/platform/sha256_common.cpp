#include "platform/sha256.h"

// What SHA-256 does alike on every OS.

namespace vyk::platform {

std::string Sha256::hexDigest()
{
    unsigned char digest[32] = {};
    finish(digest);
    static const char hex[] = "0123456789abcdef";
    std::string text;
    for (const unsigned char byte : digest) {
        text += hex[byte >> 4];
        text += hex[byte & 15];
    }
    return text;
}

}  // namespace vyk::platform
