#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QProcess>
#include <QString>

#include <algorithm>

// Milliseconds a shell command takes, the best of three (the cache is warm after the first);
// its output, trimmed, in `out` when given.
inline double ShellMs(const QString& command, QByteArray* out = nullptr) {
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
        QProcess p;
        QElapsedTimer t;
        t.start();
        p.start("/bin/sh", {"-c", command});
        p.waitForFinished(-1);
        best = std::min(best, double(t.nsecsElapsed()) / 1e6);
        if (out)
            *out = p.readAllStandardOutput().trimmed();
    }
    return best;
}
