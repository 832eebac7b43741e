/*
 * Writes a configuration into the temporary folder, starts icecast2 on it as a child process and
 * waits until its ports accept connections. Ports, password and certificate are settled once and
 * kept in the object, so start() after kill() brings the server back at the same addresses. What
 * the server did is read from outside: logins from its error log, the title from its status page
 * over a plain socket. IcyTitles is a separate listener that takes sound and titles apart, and it
 * parses only while titles() is called.
 */
#include "icecastserver.h"

#include "ngircdserver.h"
#include "selfsignedcertificate.h"
#include "unprivileged.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QUrl>

#include <csignal>
#include <unistd.h>

namespace testsupport {

namespace {

QString icecastPath() {
    return QStandardPaths::findExecutable(QStringLiteral("icecast2"));
}

} // namespace

// A number in base 36 has only digits and lower-case letters, so the password needs no escaping in
// the XML of the configuration.
IcecastServer::IcecastServer(bool tls)
    : tls_(tls), password_(QByteArray::number(QRandomGenerator::global()->generate64(), 36)) {}

IcecastServer::~IcecastServer() {
    kill();
}

QString IcecastServer::unavailableReason(bool tls) {
    if (icecastPath().isEmpty())
        return QStringLiteral("icecast2 is not installed (scripts/install-deps.sh installs it)");
    if (const QString why = unprivilegedUnavailableReason(); !why.isEmpty())
        return why;
    return tls ? selfSignedUnavailableReason() : QString();
}

QString IcecastServer::sourceUrl() const {
    return QStringLiteral("icecast://127.0.0.1:%1%2").arg(port_).arg(mount());
}

QString IcecastServer::listenUrl() const {
    return QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(mount());
}

QString IcecastServer::tlsSourceUrl(const QString& host) const {
    return QStringLiteral("icecast+tls://%1:%2%3").arg(host).arg(tlsPort_).arg(mount());
}

QString IcecastServer::tlsListenUrl() const {
    return QStringLiteral("https://127.0.0.1:%1%2").arg(tlsPort_).arg(mount());
}

QString IcecastServer::log() const {
    QFile file(dir_.filePath(QStringLiteral("error.log")));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Blocks the caller until the server closes the connection or is silent for a second. An answer
// that is missing or is no JSON becomes empty objects down the chain, and so an empty title.
QString IcecastServer::title() const {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port_);
    if (!socket.waitForConnected(2000))
        return {};
    socket.write("GET /status-json.xsl HTTP/1.0\r\n\r\n");
    QByteArray answer;
    while (socket.waitForReadyRead(1000))
        answer += socket.readAll();
    const QJsonObject source = QJsonDocument::fromJson(answer.mid(answer.indexOf("\r\n\r\n") + 4))
                                   .object()
                                   .value(QStringLiteral("icestats"))
                                   .toObject()
                                   .value(QStringLiteral("source"))
                                   .toObject();
    return source.value(QStringLiteral("title")).toString();
}

int IcecastServer::sourceLogins() const {
    return int(log().count(QStringLiteral("Source logging in at mountpoint")));
}

bool IcecastServer::start(QString* error) {
    // Stops the child too, so a server that ran but did not answer in time is not left behind. The
    // text in `why` is complete by then, log included.
    const auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        kill();
        return false;
    };
    if (const QString missing = unavailableReason(tls_); !missing.isEmpty())
        return fail(missing);
    if (!dir_.isValid())
        return fail(QStringLiteral("cannot make a temporary folder"));
    if (port_ == 0)
        port_ = freeLoopbackPort();
    if (tls_ && tlsPort_ == 0)
        tlsPort_ = freeLoopbackPort();
    if (port_ == 0 || (tls_ && (tlsPort_ == 0 || tlsPort_ == port_)))
        return fail(QStringLiteral("no free port"));
    // Icecast reads the certificate and its key from one file.
    const QString pem = dir_.filePath(QStringLiteral("icecast.pem"));
    // A set fingerprint marks the certificate as made, so a later start keeps it and a client that
    // expects this fingerprint still finds it. It is set only after the joined file has been
    // written.
    if (tls_ && fingerprint_.isEmpty()) {
        QString why;
        const auto made = makeSelfSignedCertificate(dir_.path(), &why);
        if (!made)
            return fail(why);
        QFile cert(made->certificate), key(made->key), both(pem);
        if (!cert.open(QIODevice::ReadOnly) || !key.open(QIODevice::ReadOnly) ||
            !both.open(QIODevice::WriteOnly) || both.write(cert.readAll() + key.readAll()) < 0)
            return fail(QStringLiteral("cannot write ") + pem);
        fingerprint_ = made->fingerprint;
        certificate_ = made->certificate;
    }
    const QString tlsSocket =
        tls_ ? QStringLiteral("<listen-socket><port>%1</port><bind-address>127.0.0.1</bind-address>"
                              "<ssl>1</ssl></listen-socket>\n")
                   .arg(tlsPort_)
             : QString();
    const QString tlsPath =
        tls_ ? QStringLiteral("<ssl-certificate>%1</ssl-certificate>").arg(pem) : QString();
    // A small burst: a new listener is not put seconds behind. Sources silent for 10 s go.
    const QString config =
        QStringLiteral(
            "<icecast>\n"
            "<location>test</location><admin>test@localhost</admin>\n"
            "<limits><clients>100</clients><sources>4</sources><source-timeout>10</source-timeout>"
            "<burst-on-connect>1</burst-on-connect><burst-size>8192</burst-size></limits>\n"
            "<authentication><source-password>%1</source-password>"
            "<admin-user>admin</admin-user><admin-password>%1-admin</admin-password>"
            "</authentication>\n"
            "<hostname>127.0.0.1</hostname>\n"
            "<listen-socket><port>%2</port><bind-address>127.0.0.1</bind-address></listen-socket>\n"
            "<mount type=\"normal\"><mount-name>%3</mount-name><charset>UTF-8</charset>"
            "<burst-size>8192</burst-size></mount>\n"
            "<fileserve>1</fileserve>\n"
            "<paths><basedir>/usr/share/icecast2</basedir><logdir>%4</logdir>"
            "<webroot>/usr/share/icecast2/web</webroot>"
            "<adminroot>/usr/share/icecast2/admin</adminroot>%6</paths>\n"
            "<logging><accesslog>access.log</accesslog><errorlog>error.log</errorlog>"
            "<loglevel>3</loglevel></logging>\n"
            "<security><chroot>0</chroot></security>\n"
            "%5"
            "</icecast>\n")
            .arg(QString::fromLatin1(password_))
            .arg(port_)
            .arg(mount(), dir_.path(), tlsSocket, tlsPath);
    const QString configPath = dir_.filePath(QStringLiteral("icecast.xml"));
    QFile file(configPath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(config.toUtf8()) < 0)
        return fail(QStringLiteral("cannot write ") + configPath);
    // Closing writes out what QFile still buffers; otherwise the child could find a short or empty
    // file.
    file.close();

    // Icecast refuses root: as root the folder (config, certificate, logs) goes to nobody.
    handOver(dir_.path(), unprivilegedUser());
    QStringList command = unprivilegedCommand(icecastPath(), {QStringLiteral("-c"), configPath});
    const QString program = command.takeFirst();
    ChildProcess::Options options;
    options.outputFile = dir_.filePath(QStringLiteral("output.txt"));
    if (!process_.start(program, command, options))
        return fail(QStringLiteral("cannot start icecast2"));
    const QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
        // Checked before the ports, so a server that ended early is reported at once with its log
        // and not after the full 20 seconds.
        if (!process_.isRunning())
            return fail(QStringLiteral("icecast2 ended: ") + log());
        if (accepts(port_) && (!tls_ || accepts(tlsPort_)))
            return true;
        QThread::msleep(50);
    }
    return fail(QStringLiteral("icecast2 did not listen on port %1: %2").arg(port_).arg(log()));
}

void IcecastServer::kill() {
    if (process_.isRunning())
        process_.stop(SIGKILL, 5000);
}

// Holds the bytes not yet used up and the place in the stream: first the HTTP header, then in turn
// untilMeta bytes of sound and one title block.
struct IcyTitles::Private {
    QTcpSocket socket;
    QByteArray pending;
    bool headerDone = false;
    qint64 metaInterval = 0;
    qint64 untilMeta = 0;
    QStringList titles;

    // Takes new data in pieces of whatever size: where a part is incomplete it returns and leaves
    // the rest in `pending` for the next call. An answer without icy-metaint leaves metaInterval
    // at 0 and yields no titles.
    void read() {
        pending += socket.readAll();
        if (!headerDone) {
            const qsizetype end = pending.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            for (const QByteArray& line : pending.left(end).split('\n')) {
                if (line.toLower().startsWith("icy-metaint:"))
                    metaInterval = line.mid(12).trimmed().toLongLong();
            }
            pending.remove(0, end + 4);
            headerDone = true;
            untilMeta = metaInterval;
        }
        while (metaInterval > 0) {
            if (untilMeta > 0) {
                // With 16000 bytes to go and 10000 here, all 10000 are dropped and untilMeta stays
                // at 6000 for the next call.
                const qint64 skip = std::min<qint64>(untilMeta, pending.size());
                pending.remove(0, skip);
                untilMeta -= skip;
                if (untilMeta > 0)
                    return;
            }
            if (pending.isEmpty())
                return;
            // The cast matters from 128 units on, where a signed char would give a negative
            // length. A byte of 2 means 32 bytes of text; 0 means an empty block, in which no
            // title is found.
            const qsizetype length = qsizetype(quint8(pending[0])) * 16;
            if (pending.size() < 1 + length)
                return;
            const QByteArray meta = pending.mid(1, length);
            pending.remove(0, 1 + length);
            untilMeta = metaInterval;
            const qsizetype start = meta.indexOf("StreamTitle='");
            if (start >= 0) {
                // Quote and semicolon are searched for together, so the apostrophe in a title such
                // as Don't Stop does not end it. 13 is the length of StreamTitle=' itself.
                const qsizetype end = meta.indexOf("';", start + 13);
                const QString title = QString::fromUtf8(meta.mid(start + 13, end - start - 13));
                // Only a change of title is kept: A, A, B, A is stored as A, B, A.
                if (titles.isEmpty() || titles.last() != title)
                    titles << title;
            }
        }
    }
};

// The URL has to name its port, as no default is filled in. Without a connection within 2 seconds
// no request is sent, and titles() stays empty.
IcyTitles::IcyTitles(const QString& url) : d(new Private) {
    const QUrl u(url);
    d->socket.connectToHost(u.host(), quint16(u.port()));
    if (d->socket.waitForConnected(2000))
        d->socket.write("GET " + u.path().toUtf8() + " HTTP/1.0\r\nHost: " + u.host().toUtf8() +
                        "\r\nIcy-MetaData: 1\r\n\r\n");
}

IcyTitles::~IcyTitles() {
    delete d;
}

// Waits in slices of at most 50 ms, and once for 1 ms even when `ms` is 0, so that data waiting at
// the socket is taken in. The list returned is the object's own: it grows with later calls and
// goes with the object.
const QStringList& IcyTitles::titles(int ms) {
    const QDeadlineTimer deadline(ms);
    do {
        if (d->socket.waitForReadyRead(
                std::max<qint64>(1, std::min<qint64>(50, deadline.remainingTime()))))
            d->read();
    } while (!deadline.hasExpired());
    d->read();
    return d->titles;
}

bool IcyTitles::connected() const {
    return d->socket.state() == QAbstractSocket::ConnectedState;
}

} // namespace testsupport
