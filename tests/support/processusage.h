#pragma once

// What a running process has used, read from /proc, for benchmarks.

#include <QtGlobal>

namespace testsupport {

// User and system CPU seconds the process has used so far; -1 when it cannot be read.
double cpuSeconds(qint64 pid);
// User and system CPU seconds of this process so far.
double ownCpuSeconds();
// User and system CPU seconds of this process's children that have ended and been waited for.
double endedChildrenCpuSeconds();
// Its resident size in MB; -1 when it cannot be read.
double residentMb(qint64 pid);

// CPU time and context switches of all its live threads, to the nanosecond (from each
// thread's schedstat rather than the clock ticks of stat).
struct ThreadsUsage {
    qint64 cpuNs = 0;
    qint64 switches = 0;
};
ThreadsUsage threadsUsage(qint64 pid);

} // namespace testsupport
