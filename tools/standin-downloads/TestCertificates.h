#pragma once

#include <QSslCertificate>
#include <QSslKey>
#include <QString>

namespace tavik::standin {

// A throwaway certificate authority and a server certificate it signed for 127.0.0.1 and
// localhost, made fresh for each test run (P-256 keys, valid for two days). Clients trust the
// authority through `caFile`; nothing else does.
struct TestCertificates {
    QSslCertificate authority;
    QSslCertificate server;
    QSslKey serverKey;
    QString caFile; // PEM of the authority, written into the folder given to make()

    // Throws std::runtime_error when OpenSSL fails or the folder cannot be written.
    static TestCertificates make(const QString &folder);
};

} // namespace tavik::standin
