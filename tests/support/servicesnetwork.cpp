/*
 * Runs an InspIRCd and an Atheme linked to it as two child processes that share one temporary
 * folder. The ports, the link password and the configuration files are made once, before the
 * server is first launched, and later starts reuse them. The services dial into the server, so
 * they are started after it and stopped before it. Readiness is judged from outside, as a client
 * would see it: an accepted connection for the server, and SASL in the capability list for the
 * services. A failed launch or wait ends the process it concerns and puts the collected logs or a
 * short reason into the caller's error.
 */
#include "servicesnetwork.h"

#include "ircpeer.h"
#include "ngircdserver.h"
#include "unprivileged.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QThread>

#include <csignal>

namespace testsupport {

namespace {

const QString kServerName = QStringLiteral("irc.quorvel.test");
// Serves as link name, U-line and SASL target in the server's configuration and as the server name
// in the services' own. The two must agree, or the link is refused and SASL is not offered.
const QString kServicesName = QStringLiteral("services.quorvel.test");
const QString kInspircd = QStringLiteral("/usr/sbin/inspircd");
const QString kInspircdModules = QStringLiteral("/usr/lib/inspircd/modules");
const QString kAtheme = QStringLiteral("/usr/bin/atheme-services");

// Twelve random bytes become 24 hex digits, so the word fits between quotes in both configuration
// files without escaping.
QByteArray randomWord() {
    QByteArray bytes(12, Qt::Uninitialized);
    QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
    return bytes.toHex();
}

bool writeFile(const QString& path, const QString& text, QString* error) {
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text.toUtf8()) >= 0)
        return true;
    if (error)
        *error = QStringLiteral("cannot write ") + path;
    return false;
}

// A missing or unreadable file reads as empty, which lets log() be called before a daemon has
// written anything.
QString readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Polls about every 50 ms. The process is checked before the condition, so a daemon that exits at
// once, say over a bad configuration, ends the wait early instead of using up the timeout. The
// deadline is not passed on to the condition, so a slow probe can overrun it: one begun at 19.9 s
// of 20 s still runs to its own end.
bool waitFor(const std::function<bool()>& condition, ChildProcess& process, int timeoutMs) {
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        if (!process.isRunning())
            return false;
        if (condition())
            return true;
        QThread::msleep(50);
    }
    return false;
}

// Starts `program` unprivileged, its output appended to `outputFile`; null if it cannot run.
std::unique_ptr<ChildProcess> launch(const QString& program, const QStringList& args,
                                     const QString& outputFile) {
    // The command comes back as one list with the executable first and its arguments after it,
    // hence the split into first() and mid(1).
    const QStringList command = unprivilegedCommand(program, args);
    auto process = std::make_unique<ChildProcess>();
    ChildProcess::Options options;
    options.outputFile = outputFile;
    if (!process->start(command.first(), command.mid(1), options))
        return nullptr;
    return process;
}

// Ends a failed start or a stop: TERM, then KILL.
void end(std::unique_ptr<ChildProcess>& process) {
    // A null pointer or a process that has already exited gets no signal. The reset leaves null in
    // every case, so a second call does nothing and the next start launches a new process.
    if (process && process->isRunning())
        process->stop(SIGTERM);
    process.reset();
}

} // namespace

ServicesNetwork::ServicesNetwork(NetworkOptions options) : options_(options) {}

// The services go first, so that they do not lose their uplink and begin reconnecting while the
// server shuts down. Either call does nothing for a daemon that was never started.
ServicesNetwork::~ServicesNetwork() {
    stopServices();
    stopServer();
}

// Looks only at files and reports the first thing missing. The SASL module is checked apart from
// the daemon, because the configuration loads it and startServices() waits for what it announces.
QString ServicesNetwork::unavailableReason() {
    if (!QFileInfo(kInspircd).isExecutable() ||
        !QFile::exists(kInspircdModules + QStringLiteral("/m_sasl.so")))
        return QStringLiteral("inspircd is not installed (scripts/install-deps.sh installs it)");
    if (!QFileInfo(kAtheme).isExecutable())
        return QStringLiteral(
            "atheme-services is not installed (scripts/install-deps.sh installs it)");
    return unprivilegedUnavailableReason();
}

// The ports and the link password must be set before this runs, as they are written into both
// files. Each arg() call fills the lowest placeholders still left, so the order of the chain
// matters: for the server the three strings take %1 to %3, the ports %4 and %5, and the last call
// %6 to %9. Adding a placeholder in the middle means renumbering those after it.
bool ServicesNetwork::writeConfiguration(QString* error) {
    // Client and link ports on loopback only; no DNS, ident or flood limits in the way of
    // quick test connections. The services server is the SASL target: the server offers
    // SASL (and says so with CAP NEW / CAP DEL) exactly while it is linked.
    const QString server =
        QStringLiteral(
            "<path configdir=\"%1\" datadir=\"%1\" logdir=\"%1\" runtimedir=\"%1\" "
            "moduledir=\"%2\">\n"
            "<server name=\"%3\" description=\"Quorvel test server\" network=\"QuorvelNet\" "
            "id=\"1QV\">\n"
            "<admin name=\"Quorvel tests\" nick=\"admin\" email=\"nobody@quorvel.test\">\n"
            "<bind address=\"127.0.0.1\" port=\"%4\" type=\"clients\">\n"
            "<bind address=\"127.0.0.1\" port=\"%5\" type=\"servers\">\n"
            "<connect name=\"main\" allow=\"*\" timeout=\"20\" pingfreq=\"2m\" "
            "hardsendq=\"1M\" softsendq=\"10240\" recvq=\"10K\" %8 localmax=\"100\" "
            "globalmax=\"100\" resolvehostnames=\"no\" useident=\"no\" limit=\"5000\">\n"
            "%9"
            "<module name=\"cap\">\n"
            "<module name=\"ircv3\">\n"
            "<module name=\"ircv3_capnotify\">\n"
            "<module name=\"sasl\">\n"
            "<module name=\"services_account\">\n"
            "<module name=\"spanningtree\">\n"
            "<module name=\"alias\">\n"
            // What a network with services has, so that "NICKSERV IDENTIFY" works.
            "<alias text=\"NICKSERV\" replace=\"SQUERY $requirement :$2-\" "
            "requires=\"NickServ\" uline=\"yes\">\n"
            "<sasl target=\"%6\">\n"
            "<link name=\"%6\" ipaddr=\"127.0.0.1\" port=\"%5\" allowmask=\"127.0.0.0/8\" "
            "sendpass=\"%7\" recvpass=\"%7\">\n"
            "<uline server=\"%6\" silent=\"yes\">\n"
            "<log method=\"file\" type=\"* -USERINPUT -USEROUTPUT\" level=\"default\" "
            "target=\"%1/inspircd.log\">\n"
            "<files motd=\"%1/motd.txt\">\n"
            "<dns server=\"127.0.0.1\" timeout=\"1\">\n"
            "<options prefixquit=\"Quit: \" syntaxhints=\"no\">\n"
            "<performance clonesonconnect=\"no\">\n")
            .arg(dir.path(), kInspircdModules, kServerName)
            .arg(clientPort)
            .arg(linkPort)
            .arg(kServicesName, QString::fromLatin1(linkPassword),
                 // A network that closes floods: a burst of 10 commands, then one a second.
                 options_.floodLimits
                     ? QStringLiteral("threshold=\"10\" commandrate=\"1000\" fakelag=\"off\"")
                     : QStringLiteral("threshold=\"1000\" commandrate=\"100000\" fakelag=\"no\""),
                 options_.echo ? QStringLiteral("<module name=\"ircv3_echomessage\">\n"
                                                "<module name=\"ircv3_msgid\">\n"
                                                "<module name=\"ircv3_ctctags\">\n")
                               : QString());
    // The uplink's name, password and port have to match the server name and the link block above.
    // The recontime of 1 makes Atheme retry a lost uplink after a second, which keeps tests that
    // restart the server short.
    const QString services =
        QStringLiteral("loadmodule \"modules/protocol/inspircd\";\n"
                       "loadmodule \"modules/backend/opensex\";\n"
                       "loadmodule \"modules/crypto/pbkdf2v2\";\n"
                       "loadmodule \"modules/nickserv/main\";\n"
                       "loadmodule \"modules/nickserv/identify\";\n"
                       "loadmodule \"modules/nickserv/register\";\n"
                       "loadmodule \"modules/saslserv/main\";\n"
                       "loadmodule \"modules/saslserv/plain\";\n"
                       "serverinfo {\n"
                       "  name = \"%1\"; desc = \"Quorvel test services\"; numeric = \"00A\";\n"
                       "  recontime = 1; netname = \"QuorvelNet\";\n"
                       "  hidehostsuffix = \"users.quorvel.test\"; adminname = \"Quorvel tests\";\n"
                       "  adminemail = \"nobody@quorvel.test\";\n"
                       "  registeremail = \"nobody@quorvel.test\";\n"
                       "  loglevel = { error; info; admin; network; };\n"
                       "  maxlogins = 5; maxusers = 5; mdlimit = 30; emaillimit = 10;\n"
                       "  emailtime = 300; auth = none; casemapping = rfc1459;\n"
                       "};\n"
                       "uplink \"%2\" { host = \"127.0.0.1\"; password = \"%3\"; port = %4; };\n"
                       "nickserv { nick = \"NickServ\"; user = \"NickServ\"; host = \"%1\";\n"
                       "  real = \"Nickname Services\"; maxnicks = 5; expire = 30; };\n"
                       "saslserv { nick = \"SaslServ\"; user = \"SaslServ\"; host = \"%1\";\n"
                       "  real = \"SASL Authentication Agent\"; };\n"
                       "general { commit_interval = 5; ratelimit_uses = 100;\n"
                       "  ratelimit_period = 1; };\n")
            .arg(kServicesName, kServerName, QString::fromLatin1(linkPassword))
            .arg(linkPort);
    // The atheme folder must exist before launch, since the services get it as their data
    // directory and for their pid file.
    if (!writeFile(file("inspircd.conf"), server, error) ||
        !writeFile(file("motd.txt"), QStringLiteral("Quorvel test server\n"), error) ||
        !writeFile(file("atheme.conf"), services, error) || !QDir(dir.path()).mkpath("atheme"))
        return false;
    // Comes after the writing so that it covers the files and the folder just made. The daemons
    // run as that user and need to read their configuration and create logs and a database here.
    handOver(dir.path(), unprivilegedUser());
    return true;
}

bool ServicesNetwork::startServer(QString* error) {
    // Reports the reason and also drops the process, so a failed start leaves no half-started
    // server behind.
    auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        end(server);
        return false;
    };
    // A running server is left alone, so its clients stay connected.
    if (server && server->isRunning())
        return true;
    if (const QString missing = unavailableReason(); !missing.isEmpty())
        return fail(missing);
    if (!dir.isValid())
        return fail(QStringLiteral("cannot make a temporary folder"));
    // A clientPort of 0 marks a network that has not been set up. Later starts keep the same
    // ports, so a client can reconnect to the same url() after stopServer(), and the services find
    // their uplink again.
    if (clientPort == 0) {
        clientPort = freeLoopbackPort();
        linkPort = freeLoopbackPort();
        linkPassword = randomWord();
        QString why;
        if (clientPort == 0 || linkPort == 0 || clientPort == linkPort)
            return fail(QStringLiteral("no free ports"));
        if (!writeConfiguration(&why))
            return fail(why);
    }
    // With --nofork the daemon stays the child process itself. If it went to the background, the
    // child would exit and waitFor() would take that for a failure.
    server = launch(kInspircd,
                    {QStringLiteral("--config"), file("inspircd.conf"), QStringLiteral("--nofork"),
                     QStringLiteral("--nopid")},
                    file("inspircd.out"));
    if (!server)
        return fail(QStringLiteral("cannot run inspircd"));
    if (!waitFor([&] { return accepts(clientPort); }, *server, 20000))
        return fail(
            QStringLiteral("inspircd did not listen on port %1: %2").arg(clientPort).arg(log()));
    return true;
}

// Ends the server alone; services that are running keep their process and lose only their uplink.
void ServicesNetwork::stopServer() {
    end(server);
}

bool ServicesNetwork::startServices(QString* error) {
    auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        end(services);
        return false;
    };
    if (!server || !server->isRunning())
        return fail(QStringLiteral("the services need the server"));
    if (services && services->isRunning())
        return true;
    // Here -n keeps Atheme in the foreground, for the same reason as --nofork for the server.
    services = launch(kAtheme,
                      {QStringLiteral("-n"), QStringLiteral("-c"), file("atheme.conf"),
                       QStringLiteral("-D"), file("atheme"), QStringLiteral("-l"),
                       file("atheme.log"), QStringLiteral("-p"), file("atheme/atheme.pid")},
                      file("atheme.out"));
    if (!services)
        return fail(QStringLiteral("cannot run atheme-services"));
    // The server lists SASL only while its SASL target is linked, so this one probe shows that the
    // services are up and joined.
    if (!waitFor([&] { return offersSasl(); }, *services, 20000))
        return fail(QStringLiteral("the services did not link: ") + log());
    return true;
}

void ServicesNetwork::stopServices() {
    end(services);
}

// The services are not tried when the server fails, so the error tells of the first failure. If
// only the services fail, the server keeps running.
bool ServicesNetwork::start(QString* error) {
    return startServer(error) && startServices(error);
}

// Uses a raw socket with blocking waits, so it needs no event loop. It asks for the list before
// registering and then drops the connection, so no nick is taken.
bool ServicesNetwork::offersSasl() const {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, clientPort);
    if (!socket.waitForConnected(1000))
        return false;
    // Version 302 allows the list to span several lines and capabilities to carry values, which is
    // why "*" and "sasl=" are handled below.
    socket.write("CAP LS 302\r\n");
    QByteArray caps;
    QByteArray pending;
    const QDeadlineTimer deadline(3000);
    // The three seconds cover the whole answer, as each wait gets only the time that remains.
    while (!deadline.hasExpired() && socket.waitForReadyRead(int(deadline.remainingTime()))) {
        pending += socket.readAll();
        qsizetype endOfLine;
        // A read can end in the middle of a line, so only text up to a line feed is parsed and the
        // rest waits in pending.
        while ((endOfLine = pending.indexOf('\n')) >= 0) {
            const IrcLine line = IrcLine::parse(pending.left(endOfLine).trimmed());
            pending.remove(0, endOfLine + 1);
            if (line.command != "CAP" || line.param(1) != "LS")
                continue;
            // "CAP * LS * :a b" has "*" as its third parameter, so more follows; "CAP * LS
            // :sasl=PLAIN" has the list there and ends it. The added space keeps the last name of
            // one line from running into the first of the next.
            caps += ' ' + line.params.last();
            if (line.param(2) != "*") { // the last line of the list
                socket.abort();
                for (const QByteArray& cap : caps.split(' '))
                    if (cap == "sasl" || cap.startsWith("sasl="))
                        return true;
                return false;
            }
        }
    }
    // Reached when the time runs out or the connection closes before the list is complete, which
    // counts as not offered.
    return false;
}

bool ServicesNetwork::registerAccount(const QString& nick, const QByteArray& password,
                                      QString* error) {
    IrcPeer user(nick);
    if (!user.connectTo(clientPort, {}, error))
        return false;
    user.say(QStringLiteral("NickServ"),
             QStringLiteral("REGISTER %1 %2@quorvel.test").arg(QString::fromUtf8(password), nick));
    // The first NOTICE from NickServ decides the result. The answer is an index into lines(),
    // negative when none came, so it is tested before each at().
    const int answer = user.waitForLine(
        [](const IrcLine& l) { return l.nick == "NickServ" && l.command == "NOTICE"; });
    const bool registered =
        answer >= 0 && user.lines().at(answer).text().contains(QStringLiteral("is now registered"));
    if (!registered && error)
        *error = answer < 0 ? QStringLiteral("NickServ did not answer")
                            : QStringLiteral("NickServ: ") + user.lines().at(answer).text();
    // Leaves after a refusal too, which frees the nick for the test's own client.
    user.quit();
    return registered;
}

QString ServicesNetwork::url(const QString& channel) const {
    return QStringLiteral("irc://127.0.0.1:%1/%2").arg(clientPort).arg(channel);
}

QString ServicesNetwork::log() const {
    return QStringLiteral("--- inspircd\n") + readFile(file("inspircd.out")) +
           readFile(file("inspircd.log")) + QStringLiteral("--- atheme\n") +
           readFile(file("atheme.out"));
}

} // namespace testsupport
