#pragma once

#include <QByteArray>

namespace tavik::Ed25519 {

// Raw 32-byte keys and 64-byte signatures (OpenSSL 3).
struct KeyPair {
    QByteArray privateKey;
    QByteArray publicKey;
};

KeyPair generate();
// Empty when the key is not a raw Ed25519 private key.
QByteArray sign(const QByteArray &privateKey, const QByteArray &message);
bool verify(const QByteArray &publicKey, const QByteArray &message, const QByteArray &signature);
// The public key of a raw private key; empty when it is not one.
QByteArray publicKeyOf(const QByteArray &privateKey);

} // namespace tavik::Ed25519
