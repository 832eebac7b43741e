#pragma once

// What a running process has used, read from /proc, for benchmarks.

#include <QtGlobal>

namespace testsupport {

// User and system CPU seconds the process has used so far; -1 when it cannot be read.
double cpuSeconds(qint64 pid);
// Its resident size in MB; -1 when it cannot be read.
double residentMb(qint64 pid);

} // namespace testsupport
