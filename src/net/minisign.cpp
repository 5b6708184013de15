/*
 * Parses minisign public keys and decides whether a signature file vouches for a message. Decoded
 * base64 is cut into algorithm, key id and signature at fixed byte offsets, with the length
 * checked before any slice is taken. Verification then has two stages under one key: the first
 * signature over the message's BLAKE2b-512 hash, the second over the first signature plus the
 * trusted comment. A failure comes back as a reason in the result, not as an exception, and the
 * success fields are filled in only after both stages pass.
 */
#include "net/minisign.h"

#include <QStringList>

#include <openssl/evp.h>

#include <memory>

namespace vyk {
namespace {

constexpr qsizetype kKeyIdBytes = 8;
constexpr qsizetype kPublicKeyBytes = 32;
constexpr qsizetype kSignatureBytes = 64;

// Strict base64: the whole text, no blanks, no other alphabet.
std::optional<QByteArray> decodeBase64(const QByteArray& text)
{
    const auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    // Empty text decodes without an error to zero bytes, so it needs its own refusal.
    if (!decoded || text.isEmpty())
        return std::nullopt;
    return *decoded;
}

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

bool ed25519Verify(const QByteArray& publicKey, const QByteArray& signature, const QByteArray& message)
{
    const std::unique_ptr<EVP_PKEY, PkeyFree> key(EVP_PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(publicKey.constData()),
        static_cast<size_t>(publicKey.size())));
    const std::unique_ptr<EVP_MD_CTX, MdCtxFree> context(EVP_MD_CTX_new());
    // The digest argument is null because Ed25519 does its own hashing and OpenSSL takes no
    // separate digest for it. A key or context that could not be made stops here, before it is
    // used.
    if (!key || !context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    // Ed25519 works only through this one-shot call, not through piecewise updates. It returns 1
    // for a match, 0 for a mismatch and possibly a negative value for an error, so a plain truth
    // test would let an error pass as a match.
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                            static_cast<size_t>(signature.size()),
                            reinterpret_cast<const unsigned char*>(message.constData()),
                            static_cast<size_t>(message.size())) == 1;
}

std::optional<QByteArray> blake2b512(const QByteArray& bytes)
{
    const std::unique_ptr<EVP_MD_CTX, MdCtxFree> context(EVP_MD_CTX_new());
    unsigned char hash[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!context || EVP_DigestInit_ex(context.get(), EVP_blake2b512(), nullptr) != 1 ||
        EVP_DigestUpdate(context.get(), bytes.constData(), static_cast<size_t>(bytes.size())) != 1 ||
        EVP_DigestFinal_ex(context.get(), hash, &length) != 1)
        return std::nullopt;
    return QByteArray(reinterpret_cast<const char*>(hash), static_cast<qsizetype>(length));
}

QString keyIdText(const QByteArray& id)
{
    // Going from the last byte down makes the first byte the least significant: bytes 01 02
    // followed by six zeros give 0x0201, shown as "201" without a leading zero.
    quint64 value = 0;
    for (qsizetype i = id.size(); i-- > 0;)
        value = (value << 8) | static_cast<unsigned char>(id[i]);
    return QString::number(value, 16).toUpper();
}

}  // namespace

QString MinisignKey::keyIdText() const
{
    return vyk::keyIdText(keyId);
}

std::optional<MinisignKey> parseMinisignKey(const QString& text, QString* why)
{
    const auto refuse = [&](const QString& reason) -> std::optional<MinisignKey> {
        if (why)
            *why = reason;
        return std::nullopt;
    };
    const std::optional<QByteArray> bytes = decodeBase64(text.trimmed().toLatin1());
    if (!bytes)
        return refuse(QStringLiteral("it is not base64 (the second line of a minisign .pub file, \"RW…\")"));
    // 2 + 8 + 32 = 42 bytes; the slices below rely on exactly this length.
    if (bytes->size() != 2 + kKeyIdBytes + kPublicKeyBytes || !bytes->startsWith("Ed"))
        return refuse(QStringLiteral("it is no minisign public key (the second line of a minisign .pub file, "
                                     "\"RW…\")"));
    return MinisignKey{bytes->mid(2, kKeyIdBytes), bytes->mid(2 + kKeyIdBytes)};
}

MinisignVerdict verifyMinisign(const QByteArray& message, const QByteArray& signatureFile,
                               const QList<MinisignKey>& keys)
{
    MinisignVerdict verdict;
    const auto refuse = [&](const QString& reason) {
        verdict.error = reason;
        return verdict;
    };
    QList<QByteArray> lines = signatureFile.split('\n');
    for (QByteArray& line : lines)
        if (line.endsWith('\r'))
            line.chop(1);
    // A file that ends in a newline splits into five pieces, the last one empty; without this step
    // it would fail the count of four.
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    if (lines.size() != 4)
        return refuse(
            QStringLiteral("the signature file has %1 lines, not the 4 of a minisign signature").arg(lines.size()));
    if (!lines[0].startsWith("untrusted comment: "))
        return refuse(QStringLiteral("the signature file's first line is not minisign's \"untrusted comment: \""));
    const QByteArray trustedPrefix = "trusted comment: ";
    if (!lines[2].startsWith(trustedPrefix))
        return refuse(QStringLiteral("the signature file's third line is not minisign's \"trusted comment: \""));

    const std::optional<QByteArray> signature = decodeBase64(lines[1]);
    // 2 + 8 + 64 = 74 bytes, so the slices at offsets 2 and 10 below need no checks of their own.
    if (!signature || signature->size() != 2 + kKeyIdBytes + kSignatureBytes)
        return refuse(QStringLiteral("the signature file's second line is no minisign signature"));
    const QByteArray algorithm = signature->left(2);
    if (algorithm == "Ed") {
        // Set from the key id alone, with no signature checked; the verdict stays unverified
        // either way.
        for (const MinisignKey& candidate : keys)
            verdict.legacy = verdict.legacy || candidate.keyId == signature->mid(2, kKeyIdBytes);
        return refuse(QStringLiteral("it is signed the legacy way (algorithm Ed, over the file's own bytes): sign it "
                                     "again with a current minisign (0.10 or later, without -l)"));
    }
    if (algorithm != "ED")
        return refuse(QStringLiteral("its signature algorithm is not minisign's ED"));
    const QByteArray keyId = signature->mid(2, kKeyIdBytes);
    const MinisignKey* key = nullptr;
    for (const MinisignKey& candidate : keys)
        if (candidate.keyId == keyId)
            key = &candidate;
    if (!key) {
        QStringList known;
        for (const MinisignKey& candidate : keys)
            known << candidate.keyIdText();
        return refuse(QStringLiteral("it is signed by key %1, not by the distributor's (%2)")
                          .arg(keyIdText(keyId), known.join(QStringLiteral(", "))));
    }
    const std::optional<QByteArray> hash = blake2b512(message);
    const QByteArray signatureBytes = signature->mid(2 + kKeyIdBytes);
    if (!hash || !ed25519Verify(key->publicKey, signatureBytes, *hash))
        return refuse(QStringLiteral("its signature by key %1 does not match its content").arg(key->keyIdText()));

    // The global signature covers the 64 raw signature bytes followed by the comment without its
    // prefix, which ties the comment to this one signature: it cannot be carried over from
    // another. The text goes in byte for byte, so even a changed blank fails.
    const QByteArray comment = lines[2].mid(trustedPrefix.size());
    const std::optional<QByteArray> global = decodeBase64(lines[3]);
    if (!global || global->size() != kSignatureBytes ||
        !ed25519Verify(key->publicKey, *global, signatureBytes + comment))
        return refuse(QStringLiteral("its trusted comment is not the one that key %1 signed").arg(key->keyIdText()));
    verdict.verified = true;
    verdict.trustedComment = QString::fromUtf8(comment);
    verdict.keyIdText = key->keyIdText();
    return verdict;
}

}  // namespace vyk
