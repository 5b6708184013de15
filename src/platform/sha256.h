#pragma once
// SHA-256 by the system's own cryptography (libcrypto on Linux, CNG on
// Windows), which uses the processor's SHA instructions where it has them.
#include <cstddef>
#include <memory>
#include <string>

namespace vyk::platform {

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void add(const void* data, std::size_t size);
    // The digest of everything added, as 64 lower-case hexadecimal digits.
    // Once asked, the object takes nothing more.
    std::string hexDigest();

private:
    // The 32 bytes of the digest, by the system's implementation.
    void finish(unsigned char (&digest)[32]);
    struct State;
    std::unique_ptr<State> s_;
};

}  // namespace vyk::platform
