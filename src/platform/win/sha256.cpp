/*
 * Computes SHA-256 piece by piece through Windows CNG. The constructor makes a hash object from
 * one shared provider, add feeds it in order, and finish writes the 32 bytes; the object takes no
 * more data after that.
 */
#include "platform/sha256.h"

#include <windows.h>

#include <bcrypt.h>

#include <stdexcept>

namespace vyk::platform {
namespace {

// The algorithm provider, opened once for the whole process.
BCRYPT_ALG_HANDLE sha256Provider()
{
    // A failed opening is remembered too: the null handle makes each later constructor throw.
    static const BCRYPT_ALG_HANDLE provider = [] {
        BCRYPT_ALG_HANDLE handle = nullptr;
        if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
            return BCRYPT_ALG_HANDLE{};
        return handle;
    }();
    return provider;
}

}  // namespace

struct Sha256::State {
    BCRYPT_HASH_HANDLE hash = nullptr;
    ~State()
    {
        if (hash)
            BCryptDestroyHash(hash);
    }
};

Sha256::Sha256() : s_(std::make_unique<State>())
{
    // The hash object lives in CNG's own memory.
    const BCRYPT_ALG_HANDLE provider = sha256Provider();
    if (!provider || !BCRYPT_SUCCESS(BCryptCreateHash(provider, &s_->hash, nullptr, 0, nullptr, 0, 0)))
        throw std::runtime_error("SHA-256 is not available from CNG");
}

Sha256::~Sha256() = default;

void Sha256::add(const void* data, std::size_t size)
{
    auto* bytes = static_cast<PUCHAR>(const_cast<void*>(data));
    while (size > 0) {
        // CNG takes a 32-bit length, so larger input goes in pieces of 1 GiB: 2.5 GiB becomes 1, 1
        // and 0.5.
        const ULONG piece = size > 0x40000000 ? 0x40000000 : static_cast<ULONG>(size);
        BCryptHashData(s_->hash, bytes, piece, 0);
        bytes += piece;
        size -= piece;
    }
}

void Sha256::finish(unsigned char (&digest)[32])
{
    BCryptFinishHash(s_->hash, digest, sizeof digest, 0);
}

}  // namespace vyk::platform
