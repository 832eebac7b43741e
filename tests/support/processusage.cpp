/*
 * Gathers CPU time, memory and scheduling figures from two sources: the text files under /proc for
 * a process given by its pid, and getrusage() for the calling process and its ended children.
 * Nothing is kept between calls, so a span is measured as the difference of two readings.
 */
#include "processusage.h"

#include <QDir>
#include <QFile>
#include <QList>

#include <sys/resource.h>
#include <unistd.h>

namespace testsupport {

double cpuSeconds(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // Fields after the command name, which is in parentheses and may hold blanks.
    const QList<QByteArray> f = text.mid(text.lastIndexOf(')') + 2).split(' ');
    // Counted from the process state as 0, the two times are at 11 and 12, hence at least 13
    // fields. At 100 ticks a second, 250 and 50 give 3.0 seconds.
    if (f.size() < 13)
        return -1;
    const double ticks = double(sysconf(_SC_CLK_TCK));
    return (f.at(11).toDouble() + f.at(12).toDouble()) / ticks; // utime, stime
}

namespace {

double usageSeconds(int who) {
    rusage u{};
    getrusage(who, &u);
    const auto s = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return s(u.ru_utime) + s(u.ru_stime);
}

} // namespace

double ownCpuSeconds() {
    return usageSeconds(RUSAGE_SELF);
}

double endedChildrenCpuSeconds() {
    return usageSeconds(RUSAGE_CHILDREN);
}

double residentMb(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        // "VmRSS: 2048 kB" gives 2. A process without this line, such as a zombie, ends in -1.
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024;
    }
    return -1;
}

ThreadsUsage threadsUsage(qint64 pid) {
    ThreadsUsage u;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile sched(tasks.filePath(task + "/schedstat"));
        // A thread may end between the listing and this read; it is then left out of the sum.
        if (sched.open(QIODevice::ReadOnly))
            u.cpuNs += sched.readAll().split(' ').value(0).toLongLong();
        QFile status(tasks.filePath(task + "/status"));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        // Matches both the voluntary and the nonvoluntary line, so the two kinds are added up.
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.contains("ctxt_switches:"))
                u.switches += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
    }
    return u;
}

} // namespace testsupport
