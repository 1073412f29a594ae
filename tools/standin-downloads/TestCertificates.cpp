/*
 * Makes a self-signed authority and a server certificate signed by it with OpenSSL, then hands
 * both to Qt's types by way of PEM text. The authority has to exist first, since its name, key and
 * key identifier go into the server certificate. OpenSSL objects are held by owning pointers, so
 * they are released when check() throws halfway.
 */
#include "TestCertificates.h"

#include <QFile>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace tavik::standin {

namespace {

template<typename T, void (*Free)(T *)>
struct Freeing {
    void operator()(T *p) const { Free(p); }
};
// A named deleter, not a lambda: each mention of a lambda's type would be a type of its own.
template<typename T, void (*Free)(T *)>
using Owned = std::unique_ptr<T, Freeing<T, Free>>;

// Turns a failed step into an exception, so the code after it can rely on the result.
void check(bool ok, const char *what)
{
    if (!ok)
        throw std::runtime_error(std::string("test certificates: ") + what);
}

Owned<EVP_PKEY, EVP_PKEY_free> makeKey()
{
    Owned<EVP_PKEY, EVP_PKEY_free> key(EVP_EC_gen("P-256"));
    check(key != nullptr, "key generation failed");
    return key;
}

void addExtension(X509 *certificate, X509 *issuer, int nid, const char *value)
{
    // The context tells OpenSSL whose keys to use: "hash" is computed from the certificate's own
    // public key, "keyid" is taken from the issuer.
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION *extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    check(extension != nullptr, "extension failed");
    // Adds a copy at the end (-1), so the extension made here still has to be freed.
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

// A null issuer makes the certificate self-signed: it names itself as issuer, and issuerKey has to
// be its own key.
Owned<X509, X509_free> makeCertificate(const char *commonName, EVP_PKEY *key, X509 *issuer, EVP_PKEY *issuerKey,
                                       long serial, bool authority)
{
    Owned<X509, X509_free> certificate(X509_new());
    check(certificate != nullptr, "X509_new failed");
    // Versions count from zero, so 2 means X.509 v3, the version that allows extensions.
    X509_set_version(certificate.get(), 2);
    // The two certificates carry the same issuer name, so their serials have to differ; make()
    // passes 1 and 2.
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), serial);
    // Starting an hour back tolerates a client clock that runs a little behind.
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 2 * 24 * 3600);
    // Has to come before the extensions, because the subject key identifier is a hash of this key.
    X509_set_pubkey(certificate.get(), key);
    X509_NAME *name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>(commonName), -1, -1,
                               0);
    X509_set_issuer_name(certificate.get(), issuer ? X509_get_subject_name(issuer) : name);
    X509 *signer = issuer ? issuer : certificate.get();
    if (authority) {
        addExtension(certificate.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(certificate.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
        addExtension(certificate.get(), signer, NID_subject_key_identifier, "hash");
    } else {
        addExtension(certificate.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(certificate.get(), signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
        addExtension(certificate.get(), signer, NID_ext_key_usage, "serverAuth");
        // A client connecting by address matches the IP entry, one using the host name matches the
        // DNS entry.
        addExtension(certificate.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
        addExtension(certificate.get(), signer, NID_authority_key_identifier, "keyid:always");
    }
    // Signing comes last, as the signature covers all the fields set above. X509_sign returns the
    // signature's size, or 0 on failure.
    check(X509_sign(certificate.get(), issuerKey, EVP_sha256()) > 0, "signing failed");
    return certificate;
}

QByteArray pem(X509 *certificate)
{
    Owned<BIO, BIO_free_all> bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(bio.get(), certificate);
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    // The data belongs to the BIO, so it is copied before the BIO is freed on return.
    return QByteArray(data, int(size));
}

QByteArray pem(EVP_PKEY *key)
{
    Owned<BIO, BIO_free_all> bio(BIO_new(BIO_s_mem()));
    // No cipher and no passphrase: the key is written unencrypted, so Qt can read it without one.
    PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return QByteArray(data, int(size));
}

} // namespace

TestCertificates TestCertificates::make(const QString &folder)
{
    const auto authorityKey = makeKey();
    const auto authority =
        makeCertificate("tavik test authority", authorityKey.get(), nullptr, authorityKey.get(), 1, true);
    const auto serverKey = makeKey();
    const auto server = makeCertificate("127.0.0.1", serverKey.get(), authority.get(), authorityKey.get(), 2, false);

    TestCertificates made;
    made.authority = QSslCertificate(pem(authority.get()), QSsl::Pem);
    made.server = QSslCertificate(pem(server.get()), QSsl::Pem);
    // The algorithm has to match what makeKey() generates.
    made.serverKey = QSslKey(pem(serverKey.get()), QSsl::Ec, QSsl::Pem);
    made.caFile = folder + u"/test-ca.pem"_s;
    QFile file(made.caFile);
    // The folder has to exist, since QFile does not create it. Only the authority's certificate
    // goes to disk, not the keys.
    check(file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(made.authority.toPem()) > 0,
          "cannot write the authority's PEM");
    // Qt's constructors report unreadable PEM by a null object, not by an exception.
    check(!made.authority.isNull() && !made.server.isNull() && !made.serverKey.isNull(), "Qt cannot read them");
    return made;
}

} // namespace tavik::standin
