/*
 * Runs a ZNC process for a test, from generated configuration to shutdown. start() picks a port,
 * writes the configuration, gives the data folder to the unprivileged user if there is one, forks,
 * and polls until the port accepts a connection or the process ends. pid_ is the state shared by
 * start(), isRunning() and stop(): it is positive only while there is a child that has not been
 * reaped. The port and the folder outlive stop(), so a later start() of the same object comes back
 * at the same address with the same data.
 */
#include "zncbouncer.h"

#include "ngircdserver.h"
#include "unprivileged.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace testsupport {

namespace {

// Goes into both the configuration and clientPassword(); the two have to agree for a client to
// reach this network.
constexpr char kNetwork[] = "test";

QString zncPath() {
    return QStandardPaths::findExecutable(QStringLiteral("znc"));
}

} // namespace

ZncBouncer::ZncBouncer(ZncOptions options) : opts(std::move(options)) {}

ZncBouncer::~ZncBouncer() {
    stop();
}

QString ZncBouncer::unavailableReason() {
    if (zncPath().isEmpty())
        return QStringLiteral("znc is not installed (scripts/install-deps.sh installs it)");
    return unprivilegedUnavailableReason();
}

// With the default options this gives "carl/test:bouncer-secret".
QByteArray ZncBouncer::clientPassword() const {
    return opts.user.toUtf8() + '/' + kNetwork + ':' + opts.password;
}

// Usable once start() has chosen a port; until then the port in it is 0. "#room" becomes "/room".
QString ZncBouncer::url() const {
    QString channel = opts.channel;
    if (channel.startsWith(QLatin1Char('#')))
        channel.remove(0, 1);
    return QStringLiteral("irc://127.0.0.1:%1/%2").arg(port_).arg(channel);
}

// Empty when the file cannot be opened, as before the first start. Output of several starts
// accumulates, since the log is opened for appending.
QString ZncBouncer::log() const {
    QFile file(dir.filePath(QStringLiteral("znc.log")));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Lines for the inside of the <Network> block. With no modules and connectAtStart on, the text is
// empty and its place in the configuration vanishes.
QString ZncBouncer::networkSettings() const {
    QString text;
    for (const QString& module : opts.networkModules)
        text += QStringLiteral("\t\tLoadModule = %1\n").arg(module);
    if (!opts.connectAtStart)
        text += QStringLiteral("\t\tIRCConnectEnabled = false\n");
    return text;
}

bool ZncBouncer::writeConfiguration(QString* error) {
    const QString configs = dir.filePath(QStringLiteral("data/configs"));
    QDir().mkpath(configs);
    // Each arg() call fills the lowest numbers still left: the port takes %1, the five strings %2
    // to %6, the server port %7, and the last call %8 and %9. A new placeholder must keep that
    // order. The %H, %M and %S of the timestamp format stay as they are because no digit follows
    // the percent sign.
    const QString text =
        QStringLiteral("Version = 1.8.2\n"
                       // Back on the server soon after it restarts, as tests wait for it.
                       "ConnectDelay = 1\n"
                       "ServerThrottle = 1\n"
                       "<Listener l>\n"
                       "\tPort = %1\n"
                       "\tIPv4 = true\n"
                       "\tIPv6 = false\n"
                       "\tSSL = false\n"
                       "\tHost = 127.0.0.1\n"
                       "</Listener>\n"
                       "<User %2>\n"
                       "\tPass = plain#%3\n"
                       "\tNick = %4\n"
                       "\tAltNick = %4_\n"
                       "\tIdent = %2\n"
                       "\tRealName = %4\n"
                       "\tAdmin = true\n"
                       "\tAutoClearChanBuffer = false\n"
                       "\tChanBufferSize = 50\n"
                       "\tPrependTimestamp = %5\n"
                       "\tAppendTimestamp = false\n"
                       "\tTimestampFormat = [%H:%M:%S]\n"
                       "\t<Network %6>\n"
                       "%9"
                       "\t\tServer = 127.0.0.1 %7\n"
                       // The client paces its lines; the bouncer's own pace only slows tests.
                       "\t\tFloodRate = 100\n"
                       "\t\tFloodBurst = 100\n"
                       "\t\t<Chan %8>\n"
                       "\t\t</Chan>\n"
                       "\t</Network>\n"
                       "</User>\n")
            .arg(port_)
            .arg(opts.user, QString::fromUtf8(opts.password), opts.nick,
                 opts.timestampPrefix ? QStringLiteral("true") : QStringLiteral("false"),
                 QString::fromLatin1(kNetwork))
            .arg(opts.serverPort)
            .arg(opts.channel, networkSettings());
    QFile file(configs + QStringLiteral("/znc.conf"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text.toUtf8()) < 0) {
        if (error)
            *error = QStringLiteral("cannot write ") + file.fileName();
        return false;
    }
    return true;
}

bool ZncBouncer::start(QString* error) {
    auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        stop();
        return false;
    };
    if (pid_ > 0)
        return true;
    if (const QString missing = unavailableReason(); !missing.isEmpty())
        return fail(missing);
    if (!dir.isValid())
        return fail(QStringLiteral("cannot make a temporary folder"));
    // Chosen once and kept for later starts, so url() stays the same across a restart.
    if (port_ == 0)
        port_ = freeLoopbackPort();
    if (port_ == 0 || !writeConfiguration(error))
        return fail(error && !error->isEmpty() ? *error : QStringLiteral("no free port"));
    // ZNC refuses root (or makes it wait 30 s): as root the bouncer runs as nobody.
    const passwd* user = unprivilegedUser();
    if (user) {
        // A QTemporaryDir is open to its owner alone; without the search permission for others,
        // nobody could not reach the data folder inside it.
        QFile::setPermissions(dir.path(), QFile::permissions(dir.path()) | QFile::ExeOther);
        handOver(dir.filePath(QStringLiteral("data")), user);
    }

    // Everything the child needs is made before fork(): after it, only exec.
    std::vector<QByteArray> words;
    for (const QString& word : unprivilegedCommand(
             zncPath(), {QStringLiteral("--foreground"),
                         QStringLiteral("--datadir=") + dir.filePath(QStringLiteral("data"))}))
        words.push_back(QFile::encodeName(word));
    // Holds pointers into `words`, which must stay alive and unchanged until execv().
    std::vector<const char*> argv;
    for (const QByteArray& word : words)
        argv.push_back(word.constData());
    argv.push_back(nullptr);
    const QByteArray logPath = QFile::encodeName(dir.filePath(QStringLiteral("znc.log")));
    // Opened here, before the user changes, so the bouncer needs no write access to the outer
    // folder. dup2() clears close-on-exec on its copies: the child keeps its standard streams
    // while the original descriptors close at exec.
    const int logFd = ::open(logPath.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    const int nullFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (logFd < 0 || nullFd < 0)
        return fail(QStringLiteral("cannot open the log"));

    // With --foreground ZNC does not detach, and setpriv replaces itself with it, so this pid is
    // the bouncer's own. If execv() fails, _exit() ends the child with 127 without running the
    // test program's exit handlers.
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(nullFd, STDIN_FILENO);
        ::dup2(logFd, STDOUT_FILENO);
        ::dup2(logFd, STDERR_FILENO);
        ::execv(argv.front(), const_cast<char* const*>(argv.data()));
        ::_exit(127);
    }
    ::close(logFd);
    ::close(nullFd);
    if (pid_ < 0)
        return fail(QStringLiteral("fork failed"));

    const QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
        // Checked before the port, so a bouncer that dies early is reported at once with its log
        // instead of after the full 20 seconds.
        if (!isRunning())
            return fail(QStringLiteral("znc ended: ") + log());
        if (accepts(port_))
            return true;
        QThread::msleep(50);
    }
    return fail(QStringLiteral("znc did not listen on port %1: %2").arg(port_).arg(log()));
}

// Also reaps: waitpid() yields 0 while the child runs and its pid once it has ended. pid_ is then
// cleared, so that no later signal goes to a reused pid.
bool ZncBouncer::isRunning() {
    if (pid_ <= 0)
        return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
    }
    return true;
}

void ZncBouncer::stop() {
    // Guards the kill() below as well: a pid of -1 would signal every process the tests may
    // signal.
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGTERM);
    const QDeadlineTimer deadline(10000);
    while (isRunning() && !deadline.hasExpired())
        QThread::msleep(20);
    // Still there after 10 seconds: SIGKILL cannot be ignored, so the wait without WNOHANG may
    // block until the child is reaped.
    if (isRunning()) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
}

} // namespace testsupport
