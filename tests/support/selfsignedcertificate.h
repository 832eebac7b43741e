#pragma once

// A self-signed certificate for a loopback test server, made with openssl.

#include <QByteArray>
#include <QString>

#include <optional>

namespace testsupport {

struct SelfSignedCertificate {
    QString certificate;    // PEM file
    QString key;            // PEM file, unencrypted
    QByteArray fingerprint; // SHA-256 of the certificate, 32 bytes, as a client pins it
};

// Empty when openssl can be used; else why not.
QString selfSignedUnavailableReason();

// Writes cert.pem and key.pem into `dir`: for 127.0.0.1 and localhost, valid for two days.
// Nothing (and `error`) when openssl fails.
std::optional<SelfSignedCertificate> makeSelfSignedCertificate(const QString& dir,
                                                               QString* error = nullptr);

} // namespace testsupport
