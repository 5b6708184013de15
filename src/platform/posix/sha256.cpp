#include "platform/sha256.h"

#include <openssl/evp.h>

#include <new>
#include <stdexcept>

namespace vyk::platform {

struct Sha256::State {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    ~State() { EVP_MD_CTX_free(context); }
};

Sha256::Sha256() : s_(std::make_unique<State>())
{
    // A throw from here on leaks nothing: s_ is already built, so State's destructor runs.
    if (!s_->context)
        throw std::bad_alloc();
    if (EVP_DigestInit_ex(s_->context, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 is not available from libcrypto");
}

Sha256::~Sha256() = default;

void Sha256::add(const void* data, std::size_t size)
{
    EVP_DigestUpdate(s_->context, data, size);
}

void Sha256::finish(unsigned char (&digest)[32])
{
    unsigned int length = sizeof digest;
    EVP_DigestFinal_ex(s_->context, digest, &length);
}

}  // namespace vyk::platform
