/*
 * Runs the openssl program to make a short-lived key and certificate for loopback use, then reads
 * the certificate back through Qt to compute the digest that a client can pin.
 */
#include "selfsignedcertificate.h"

#include "childprocess.h"

#include <QCryptographicHash>
#include <QDir>
#include <QSslCertificate>
#include <QStandardPaths>

namespace testsupport {

namespace {

QString opensslPath() {
    return QStandardPaths::findExecutable(QStringLiteral("openssl"));
}

} // namespace

QString selfSignedUnavailableReason() {
    return opensslPath().isEmpty()
               ? QStringLiteral("openssl is not installed (scripts/install-deps.sh installs it)")
               : QString();
}

std::optional<SelfSignedCertificate> makeSelfSignedCertificate(const QString& dir, QString* error) {
    SelfSignedCertificate made{QDir(dir).filePath(QStringLiteral("cert.pem")),
                               QDir(dir).filePath(QStringLiteral("key.pem")),
                               {}};
    QByteArray output;
    // The key stays unencrypted (-nodes), so a server can load it without a passphrase. The
    // subjectAltName names both the address and localhost, because TLS clients match the host they
    // dialled against it.
    if (!runProgram(opensslPath(),
                    {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                     "-nodes", "-keyout", made.key, "-out", made.certificate, "-days", "2", "-subj",
                     "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost"},
                    &output)) {
        if (error)
            *error = QStringLiteral("openssl failed: ") + QString::fromLocal8Bit(output);
        return std::nullopt;
    }
    // fromPath() gives an empty list for a missing or unparsable file, so first() below is reached
    // only with a certificate.
    const QList<QSslCertificate> certs = QSslCertificate::fromPath(made.certificate);
    if (certs.isEmpty()) {
        if (error)
            *error = QStringLiteral("cannot read the generated certificate");
        return std::nullopt;
    }
    made.fingerprint = certs.first().digest(QCryptographicHash::Sha256);
    return made;
}

} // namespace testsupport
