// The IRC connection in a big channel and against a server that stops reading, beside the
// same runs with a 10-member channel.
// Usage: irc_bigchannel_bench [MEMBERS] [CHURN]   (defaults 50000 and 400000)
//
// Each run is a child process of its own (so that its peak resident size is its own), in
// which a forked server feeds an irc::IrcConnection on loopback:
//   names   MEMBERS in NAMES at join
//   joins   10 at join, then MEMBERS JOINs while in the channel
//   churn   CHURN distinct nicks each JOIN and QUIT while in the channel
//   stall   the server stops reading and sends PINGs until the client drops the link
// Measured: wall time until done; the client's CPU time (the event loop's work in total);
// the longest gap between ticks of a 1 ms timer, as wall time ("gap", which includes any
// time the machine gave the core to others) and as this thread's CPU time ("cpu gap": how
// long one step of the event loop held it); the peak resident size.
// Targets: names/joins at MEMBERS within 1 s of event loop in total, no cpu gap over 50 ms;
// churn and stall: peak resident size near the 10-member run's.

#include "irc/ircconnection.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// ---- the server: plain blocking sockets in a forked child ----

bool writeAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

// Reads until a line starting with `head` arrived.
bool readUntil(int fd, std::string& buffer, const char* head) {
    for (;;) {
        size_t pos;
        while ((pos = buffer.find("\r\n")) != std::string::npos) {
            const std::string line = buffer.substr(0, pos);
            buffer.erase(0, pos + 2);
            if (line.rfind(head, 0) == 0)
                return true;
        }
        char chunk[4096];
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0)
            return false;
        buffer.append(chunk, size_t(n));
    }
}

void serve(int listener, const std::string& scenario, long members, long churn) {
    const int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0)
        _exit(1);
    std::string in;
    readUntil(fd, in, "USER");
    writeAll(fd, ":srv 001 Carl :Welcome\r\n:srv 005 Carl PREFIX=(ov)@+ CHANTYPES=# :ok\r\n");
    readUntil(fd, in, "JOIN");
    const long atJoin = scenario == "names" ? members : 10;
    std::string out = ":Carl!u@h JOIN #room\r\n";
    std::string names;
    for (long i = 0; i < atJoin; ++i) {
        names += (i % 20 ? "" : "@") + std::string("member") + std::to_string(i) + ' ';
        if (names.size() > 400 || i + 1 == atJoin) {
            out += ":srv 353 Carl = #room :" + names + "\r\n";
            names.clear();
        }
    }
    out += ":srv 366 Carl #room :End of NAMES list\r\n";
    if (scenario == "joins") {
        for (long i = 0; i < members; ++i)
            out += ":guest" + std::to_string(i) + "!u@h JOIN #room\r\n";
    } else if (scenario == "churn") {
        for (long i = 0; i < churn; ++i) {
            const std::string n = "passer" + std::to_string(i);
            out += ':' + n + "!u@h JOIN #room\r\n:" + n + "!u@h QUIT :bye\r\n";
        }
    }
    // Two last arrivals: the client counts them to know that all came.
    out += ":last1!u@h JOIN #room\r\n:last2!u@h JOIN #room\r\n";
    if (!writeAll(fd, out))
        _exit(0);
    if (scenario == "stall") {
        // Reads nothing more; each PING wants a PONG that piles up on the client's side.
        const std::string ping = "PING :" + std::string(400, 'z') + "\r\n";
        std::string burst;
        for (int i = 0; i < 100; ++i)
            burst += ping;
        while (writeAll(fd, burst)) {
        }
        _exit(0);
    }
    while (readUntil(fd, in, "QUIT")) {
    }
    _exit(0);
}

// ---- the client ----

// CPU time this process has used: the event loop's work, the server being another process.
// CPU time of this thread: a gap between ticks without the time others held the core.
double threadCpuMs() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

double cpuMs() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
           (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

long peakRssKb() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

int runOne(const std::string& scenario, long members, long churn) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return 2;
    const pid_t server = ::fork(); // before any thread starts
    if (server == 0)
        serve(listener, scenario, members, churn);
    ::close(listener);

    int argc = 1;
    char name[] = "irc_bigchannel_bench";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    irc::ConnectionSettings s;
    s.server.host = QStringLiteral("127.0.0.1");
    s.server.port = ntohs(addr.sin_port);
    s.server.channel = QStringLiteral("#room");
    s.nick = QStringLiteral("Carl");
    s.capWaitMs = 100;
    irc::IrcConnection c(s);

    const long target = (scenario == "names" ? members : 10) + 1 +
                        (scenario == "joins" ? members : 0) + 2;
    QElapsedTimer clock;
    qint64 last = 0, longestGap = 0, doneAt = -1;
    double lastCpu = threadCpuMs(), longestCpu = 0;
    bool joined = false;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        longestGap = std::max(longestGap, now - last);
        last = now;
        const double cpu = threadCpuMs();
        longestCpu = std::max(longestCpu, cpu - lastCpu);
        lastCpu = cpu;
    });
    auto finish = [&] {
        if (doneAt < 0) {
            doneAt = clock.elapsed();
            QTimer::singleShot(50, &app, [&] { app.quit(); });
        }
    };
    QObject::connect(&c, &irc::IrcConnection::stateChanged, [&](irc::State st) {
        if (st == irc::State::Joined)
            joined = true;
        else if (joined && scenario == "stall")
            finish();
    });
    QObject::connect(&c, &irc::IrcConnection::membersChanged, [&] {
        if (scenario != "stall" && c.memberCount() == target)
            finish();
    });
    QString reason;
    QObject::connect(&c, &irc::IrcConnection::status, [&](const QString& line) {
        if (line.startsWith(QStringLiteral("disconnected")))
            reason = line;
    });
    QTimer::singleShot(120000, &app, [&] { app.quit(); });
    const double cpuBefore = cpuMs();
    clock.start();
    tick.start(1);
    c.open();
    app.exec();
    const bool ok = doneAt >= 0;
    std::printf("%-6s %8ld %9lld %8.0f %8lld %8.1f %11.1f  %s\n", scenario.c_str(),
                scenario == "churn" ? churn : scenario == "stall" ? 0 : members,
                ok ? doneAt : -1LL, cpuMs() - cpuBefore, longestGap, longestCpu,
                double(peakRssKb()) / 1024.0, ok ? qPrintable(reason) : "did not finish");
    std::fflush(stdout);
    ::kill(server, SIGKILL);
    ::waitpid(server, nullptr, 0);
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "--run") == 0)
        return runOne(argv[2], std::atol(argv[3]), std::atol(argv[4]));
    const long members = argc > 1 ? std::atol(argv[1]) : 50000;
    const long churn = argc > 2 ? std::atol(argv[2]) : 400000;
    std::printf("run     members   done ms   cpu ms  gap ms  cpu gap  peak RSS MB\n");
    std::fflush(stdout);
    int failures = 0;
    const struct {
        const char* scenario;
        long members, churn;
    } runs[] = {{"names", 10, 0},     {"names", members, 0}, {"joins", 10, 0},
                {"joins", members, 0}, {"churn", 0, 10},      {"churn", 0, churn},
                {"stall", 10, 0}};
    for (const auto& r : runs) {
        const pid_t child = ::fork();
        if (child == 0) {
            const std::string m = std::to_string(r.members), n = std::to_string(r.churn);
            ::execl("/proc/self/exe", argv[0], "--run", r.scenario, m.c_str(), n.c_str(),
                    static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        failures += !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    return failures ? 1 : 0;
}
