#pragma once
// Signatures in minisign's format, checked with libcrypto's Ed25519 and
// BLAKE2b-512: what the stock `minisign -Sm FILE` writes, and what
// `minisign -Vm FILE -P KEY` accepts.
//
// A public key is the base64 of "Ed", its 8-byte key id and the 32-byte
// Ed25519 key. A signature file has four lines: an untrusted comment; the
// base64 of the algorithm ("ED": over the file's BLAKE2b-512 hash), the key
// id and the 64-byte signature; "trusted comment: " and its text; the base64
// of the global signature over the signature and that text.
#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace vyk {

struct MinisignKey {
    QByteArray keyId;      // 8 bytes, as they stand in the key
    QByteArray publicKey;  // 32 bytes
    // The key id as minisign shows it: hexadecimal digits, little-endian.
    QString keyIdText() const;
};

// The second line of a minisign .pub file ("RW…"); nothing, with the
// reason in `why`, when it is no such key.
std::optional<MinisignKey> parseMinisignKey(const QString& text, QString* why = nullptr);

struct MinisignVerdict {
    bool verified = false;
    QString error;           // why not, when not
    QString trustedComment;  // its text, once verified
    QString keyIdText;       // the key that signed it, once verified
    bool legacy = false;     // signed by one of the keys, but in minisign's legacy format
};

// Whether `signatureFile` is a signature over `message` by one of `keys`,
// with its trusted comment unchanged.
MinisignVerdict verifyMinisign(const QByteArray& message, const QByteArray& signatureFile,
                               const QList<MinisignKey>& keys);

}  // namespace vyk
