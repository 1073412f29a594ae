/*
 * Generates Ed25519 keys, signs and verifies through OpenSSL's EVP interface, with raw byte arrays
 * outside and owned EVP objects inside. Each call builds its key and context afresh, so nothing is
 * shared between calls. Failures come back as empty arrays or false, so a caller has to test the
 * result.
 */
#include "core/download/Ed25519.h"

#include <openssl/evp.h>

#include <memory>

namespace tavik::Ed25519 {

namespace {

// Lets unique_ptr release the OpenSSL object on the early returns below.
struct KeyDeleter {
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
struct ContextDeleter {
    void operator()(EVP_MD_CTX *context) const { EVP_MD_CTX_free(context); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using Context = std::unique_ptr<EVP_MD_CTX, ContextDeleter>;

QByteArray rawKey(EVP_PKEY *key, bool isPrivate)
{
    // OpenSSL reads length as the buffer's size and writes back the bytes it stored, so any other
    // value afterwards counts as failure.
    std::size_t length = 32;
    QByteArray raw(32, Qt::Uninitialized);
    const int ok = isPrivate ? EVP_PKEY_get_raw_private_key(key, reinterpret_cast<unsigned char *>(raw.data()), &length)
                             : EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char *>(raw.data()), &length);
    return ok == 1 && length == 32 ? raw : QByteArray();
}

// Null unless given exactly 32 bytes; sign and publicKeyOf turn that null into an empty result.
Key privateKeyFrom(const QByteArray &raw)
{
    if (raw.size() != 32)
        return nullptr;
    return Key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                            reinterpret_cast<const unsigned char *>(raw.constData()), 32));
}

} // namespace

KeyPair generate()
{
    const Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    if (!key)
        return {};
    return {rawKey(key.get(), true), rawKey(key.get(), false)};
}

QByteArray publicKeyOf(const QByteArray &privateKey)
{
    const Key key = privateKeyFrom(privateKey);
    return key ? rawKey(key.get(), false) : QByteArray();
}

QByteArray sign(const QByteArray &privateKey, const QByteArray &message)
{
    const Key key = privateKeyFrom(privateKey);
    const Context context(EVP_MD_CTX_new());
    // The digest argument stays null because Ed25519 does its own hashing and OpenSSL refuses a
    // separately named digest for it.
    if (!key || !context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return {};
    std::size_t length = 64;
    QByteArray signature(64, Qt::Uninitialized);
    if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char *>(signature.data()), &length,
                       reinterpret_cast<const unsigned char *>(message.constData()), std::size_t(message.size()))
        != 1)
        return {};
    signature.resize(qsizetype(length));
    return signature;
}

bool verify(const QByteArray &publicKey, const QByteArray &message, const QByteArray &signature)
{
    // Has to come first: the key call below reads 32 bytes from the pointer, whatever the array
    // holds.
    if (publicKey.size() != 32 || signature.size() != 64)
        return false;
    const Key key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                              reinterpret_cast<const unsigned char *>(publicKey.constData()), 32));
    const Context context(EVP_MD_CTX_new());
    if (!key || !context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    // A mismatch returns 0 and other errors may be negative, so only 1 counts as a match.
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char *>(signature.constData()),
                            std::size_t(signature.size()), reinterpret_cast<const unsigned char *>(message.constData()),
                            std::size_t(message.size()))
        == 1;
}

} // namespace tavik::Ed25519
