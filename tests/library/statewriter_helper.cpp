// Writes kept states one after another, as fast as it can, until it is killed: a state's
// generation "ROUND.N" names its folder and begins each of its 200 + N % 50 queued songs.
#include "library/keptstate.h"
#include "library/statefile.h"

#include <QString>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: statewriter_helper PATH ROUND\n", stderr);
        return 2;
    }
    const QString path = QString::fromLocal8Bit(argv[1]);
    const QString round = QString::fromLocal8Bit(argv[2]);
    for (int n = 0; n < 1000000; ++n) {
        const QString generation = round + QLatin1Char('.') + QString::number(n);
        library::KeptState s;
        s.folder = QStringLiteral("/music/") + generation;
        s.song = generation + QStringLiteral(" playing.mp3");
        for (int k = 0; k < 200 + n % 50; ++k)
            s.queue.append(generation + QStringLiteral(" song %1.mp3").arg(k));
        QString reason;
        if (!library::writeFileSynced(path, library::keptStateBytes(s), &reason)) {
            std::fprintf(stderr, "%s\n", reason.toLocal8Bit().constData());
            return 1;
        }
    }
    return 0;
}
