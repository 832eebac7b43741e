/*
 * Sets up and runs an ngircd child on loopback ports, with its configuration and log in one
 * temporary folder. start() holds the whole sequence: at first it makes the certificate if TLS is
 * wanted, picks ports and writes and checks the configuration, then it launches the server and
 * polls until the wanted ports accept connections. A plainPort other than 0 tells that ports were
 * picked before, so later starts reuse the same files and ports. freeze() and thaw() signal the
 * child by its pid, and stop() drops the child but keeps the rest.
 */
#include "ngircdserver.h"

#include "selfsignedcertificate.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <csignal>
#include <sys/types.h>

namespace testsupport {

namespace {

// QUORVEL_NGIRCD wins over the search and is taken as it is. Given a list of folders,
// findExecutable() looks there instead of in PATH, which for ordinary users often lacks the sbin
// folders.
QString ngircdPath() {
    const QByteArray chosen = qgetenv("QUORVEL_NGIRCD");
    if (!chosen.isEmpty())
        return QString::fromLocal8Bit(chosen);
    return QStandardPaths::findExecutable(QStringLiteral("ngircd"),
                                          {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin"),
                                           QStringLiteral("/usr/local/sbin")});
}

QString opensslPath() {
    return QStandardPaths::findExecutable(QStringLiteral("openssl"));
}

// The tool's collected output goes into the message, so that a refused configuration or a failed
// openssl run explains itself.
bool runTool(const QString& program, const QStringList& args, QString* error) {
    QByteArray output;
    if (runProgram(program, args, &output))
        return true;
    if (error)
        *error = program + QStringLiteral(" failed: ") + QString::fromLocal8Bit(output);
    return false;
}

// Started as root, ngIRCd drops to "nobody" and must still read its files.
void readableByAll(const QString& path) {
    // Rights are added to those present, none taken away. A folder also needs the execute bits,
    // without which the files in it could not be opened: 0700 becomes 0755, while a 0600 file
    // becomes 0644.
    QFile::setPermissions(path, QFile::permissions(path) | QFile::ReadOther | QFile::ReadGroup |
                                    (QFileInfo(path).isDir() ? QFile::ExeOther | QFile::ExeGroup
                                                             : QFile::Permissions()));
}

} // namespace

// Port 0 lets the system choose. The probe's destructor frees the port on return, so that the
// server can bind it.
quint16 freeLoopbackPort() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

bool accepts(quint16 port) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    const bool ok = socket.waitForConnected(500);
    socket.abort();
    return ok;
}

// QTemporaryDir makes its folder for the owner alone, so it is opened up before any file goes in.
NgircdServer::NgircdServer(NgircdOptions options) : opts(std::move(options)) {
    readableByAll(dir.path());
}

NgircdServer::~NgircdServer() {
    stop();
}

QString NgircdServer::unavailableReason(bool tls) {
    if (ngircdPath().isEmpty())
        return QStringLiteral("ngircd is not installed (scripts/install-deps.sh installs it)");
    return tls ? selfSignedUnavailableReason() : QString();
}

// The first probe is closed before the second one opens, so the system may hand out the same
// number twice. An equal pair counts as a failure, and start() goes on to its next attempt.
bool NgircdServer::pickPorts() {
    plainPort = freeLoopbackPort();
    securePort = opts.tls ? freeLoopbackPort() : 0;
    return plainPort != 0 && (!opts.tls || (securePort != 0 && securePort != plainPort));
}

bool NgircdServer::makeCertificate(QString* error) {
    const std::optional<SelfSignedCertificate> made = makeSelfSignedCertificate(dir.path(), error);
    if (!made)
        return false;
    // writeConfiguration() builds this path again for DHFile, so the two names must agree.
    const QString dh = dir.filePath(QStringLiteral("dh.pem"));
    // A standard group, so that the server need not generate DH parameters (seconds).
    if (!runTool(opensslPath(),
                 {"genpkey", "-genparam", "-algorithm", "DH", "-pkeyopt", "dh_param:ffdhe2048",
                  "-out", dh},
                 error))
        return false;
    for (const QString& file : {made->certificate, made->key, dh})
        readableByAll(file);
    fingerprint = made->fingerprint;
    return true;
}

bool NgircdServer::writeConfiguration(QString* error) {
    // Nothing is put into this folder; IncludeDir points at it so that the file written here alone
    // settles the configuration.
    const QString includes = dir.filePath(QStringLiteral("conf.d"));
    QDir().mkpath(includes);
    readableByAll(includes);
    QString text = QStringLiteral("[Global]\n"
                                  "Name = %1\n"
                                  "Info = Quorvel test server\n"
                                  "AdminInfo1 = Quorvel tests\n"
                                  "AdminInfo2 = loopback only\n"
                                  "AdminEMail = nobody@quorvel.test\n"
                                  "Listen = 127.0.0.1\n"
                                  "Ports = %2\n"
                                  "MotdPhrase = Quorvel test server\n")
                       .arg(opts.serverName)
                       .arg(plainPort);
    // Still part of [Global], so it has to be added before the next section header. The same holds
    // for the flood settings below, which belong to [Limits].
    if (!opts.password.isEmpty())
        text += QStringLiteral("Password = %1\n").arg(QString::fromUtf8(opts.password));
    text += QStringLiteral("[Limits]\n"
                           "MaxNickLength = 30\n"
                           "MaxJoins = 10\n");
    if (!opts.floodLimits)
        text += QStringLiteral("MaxConnectionsIP = 0\n"
                               "MaxPenaltyTime = 0\n");
    text += QStringLiteral("[Options]\n"
                           "PAM = no\n"
                           "Ident = no\n"
                           "DNS = no\n"
                           "IncludeDir = %1\n")
                .arg(includes);
    if (!opts.operatorPassword.isEmpty())
        text += QStringLiteral("[Operator]\n"
                               "Name = oper\n"
                               "Password = %1\n")
                    .arg(QString::fromUtf8(opts.operatorPassword));
    if (opts.tls)
        text += QStringLiteral("[SSL]\n"
                               "CertFile = %1\n"
                               "KeyFile = %2\n"
                               "DHFile = %3\n"
                               "Ports = %4\n")
                    .arg(dir.filePath(QStringLiteral("cert.pem")),
                         dir.filePath(QStringLiteral("key.pem")),
                         dir.filePath(QStringLiteral("dh.pem")))
                    .arg(securePort);
    const QString path = dir.filePath(QStringLiteral("ngircd.conf"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text.toUtf8()) < 0) {
        if (error)
            *error = QStringLiteral("cannot write ") + path;
        return false;
    }
    file.close();
    readableByAll(path);
    // ngircd parses the file and exits, so a bad setting is reported here in its own words and not
    // later as a server that does not listen.
    if (!runTool(ngircdPath(), {"--configtest", "-f", path}, error))
        return false;
    return true;
}

// Each round looks at the child first, so a server that exits early ends the wait at once instead
// of using up the timeout. With TLS both ports must accept in the same round.
bool NgircdServer::waitUntilListening(int timeoutMs) {
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        if (!isRunning())
            return false;
        if (accepts(plainPort) && (!opts.tls || accepts(securePort)))
            return true;
        QThread::msleep(50);
    }
    return false;
}

bool NgircdServer::start(QString* error) {
    if (isRunning())
        return true;
    QString why;
    if (!dir.isValid()) {
        why = QStringLiteral("cannot make a temporary folder");
    } else if (const QString missing = unavailableReason(opts.tls); !missing.isEmpty()) {
        why = missing;
    } else {
        // Read once, before the loop: pickPorts() sets plainPort, yet the retries must still count
        // as a first start. A later start gets a single attempt, because its ports are fixed and
        // clients may already hold URLs with them.
        const bool firstStart = plainPort == 0;
        // The certificate does not depend on the ports, so it is made outside the loop and the
        // retries share it.
        if (firstStart && opts.tls && !makeCertificate(&why)) {
            if (error)
                *error = why;
            return false;
        }
        // Another program may take a port between the probe and the start: try others.
        for (int attempt = 0; attempt < (firstStart ? 3 : 1); ++attempt) {
            if (firstStart && (!pickPorts() || !writeConfiguration(&why)))
                continue;
            process = std::make_unique<ChildProcess>();
            ChildProcess::Options options;
            options.outputFile = dir.filePath(QStringLiteral("ngircd.log"));
            // -n keeps ngircd in the foreground. The child's pid is then the server's own, which
            // freeze(), thaw() and stop() need for their signals.
            if (process->start(ngircdPath(),
                               {"-n", "-f", dir.filePath(QStringLiteral("ngircd.conf"))},
                               options) &&
                waitUntilListening(20000))
                return true;
            why = QStringLiteral("ngircd did not listen on port %1: %2").arg(plainPort).arg(log());
            // Clears away a child that runs but does not listen before the next attempt makes a
            // new one.
            stop();
        }
    }
    if (error)
        *error = why;
    return false;
}

// The kernel goes on completing connections for a stopped process until the listening queue is
// full, so accepts() may still return true while frozen.
void NgircdServer::freeze() {
    if (isRunning())
        ::kill(process->pid(), SIGSTOP);
}

void NgircdServer::thaw() {
    if (isRunning())
        ::kill(process->pid(), SIGCONT);
}

void NgircdServer::stop() {
    if (!process)
        return;
    if (process->isRunning()) {
        thaw(); // a frozen server would not end on TERM
        process->stop(SIGTERM);
    }
    process.reset();
}

bool NgircdServer::isRunning() const {
    return process && process->isRunning();
}

QString NgircdServer::url(const QString& channel, bool tls) const {
    return QStringLiteral("%1://127.0.0.1:%2/%3")
        .arg(tls ? QStringLiteral("ircs") : QStringLiteral("irc"))
        .arg(tls ? securePort : plainPort)
        .arg(channel);
}

QString NgircdServer::log() const {
    // Read from the file and not from the child, so it also works after stop(). Empty if the file
    // cannot be opened, as before the first start.
    QFile file(dir.filePath(QStringLiteral("ngircd.log")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

} // namespace testsupport
