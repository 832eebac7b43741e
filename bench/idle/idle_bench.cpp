// What the program costs while nothing happens, and while it plays, side by side with an
// idle reference player (mpv --idle --ao=null) in the same run.
// Usage: idle_bench [SECONDS [PROGRAM [EARLIER]]]   (default 20 s and this build's quorvel;
// needs sox and lame; ngircd for the IRC row; run under xvfb-run for the window row; mpv for
// the reference rows; mpd for its rows). EARLIER, another build of the program, gets idle rows of its own beside
// PROGRAM's, in the same run: resident size depends on what the machine has cached, so a
// change is measured against the build before it, not against a number of another day.
//
// Every program is measured from outside through /proc: wake-ups are the context switches
// (voluntary and not) of all its threads, CPU is user + system time of the process,
// memory its resident size at the end.
// Targets: idle (console, IRC, window) at most 2 wake-ups a second and 0.05% of a core;
// resident size idle at most 30 MB on the console and 34 MB with the window; playing a
// 320 kbps song at most 0.6 x the reference player's CPU on the same file.

#include "support/childprocess.h"
#include "support/mpddaemon.h"
#include "support/ngircdserver.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

QByteArray readProc(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

qint64 statusField(const QByteArray& status, const QByteArray& name) {
    for (const QByteArray& line : status.split('\n'))
        if (line.startsWith(name + ':'))
            return line.mid(name.size() + 1).trimmed().split(' ').first().toLongLong();
    return 0;
}

struct Sample {
    QMap<QString, qint64> switches; // context switches of each live thread
    double cpu = 0;                 // seconds of user + system time
    double rssMb = 0;
};

// Switches between two samples: those of threads that live at the second, counted from
// the first (or from their start); a thread that ended meanwhile takes its count with it.
qint64 switchesBetween(const Sample& before, const Sample& after) {
    qint64 n = 0;
    for (auto it = after.switches.begin(); it != after.switches.end(); ++it)
        n += it.value() - before.switches.value(it.key(), 0);
    return n;
}

Sample sample(qint64 pid) {
    Sample s;
    const QString proc = QStringLiteral("/proc/%1").arg(pid);
    for (const QString& task : QDir(proc + "/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QByteArray status = readProc(proc + "/task/" + task + "/status");
        s.switches[task] = statusField(status, "voluntary_ctxt_switches") +
                           statusField(status, "nonvoluntary_ctxt_switches");
    }
    // Fields after the command name, which may hold blanks: utime is the 14th, stime the 15th.
    const QByteArray stat = readProc(proc + "/stat");
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (fields.size() > 13)
        s.cpu = double(fields[11].toLongLong() + fields[12].toLongLong()) /
                double(sysconf(_SC_CLK_TCK));
    s.rssMb = double(statusField(readProc(proc + "/status"), "VmRSS")) / 1024.0;
    return s;
}

struct Subject {
    Subject(QString n, std::unique_ptr<QProcess> p) : name(std::move(n)), process(std::move(p)) {}
    // One that another owner starts and stops (the music daemon).
    Subject(QString n, qint64 p) : name(std::move(n)), pid(p) {}

    qint64 processId() const { return process ? process->processId() : pid; }

    QString name;
    std::unique_ptr<QProcess> process;
    qint64 pid = 0;
    Sample before;
    Sample after;
    double seconds = 0;

    double wakeups() const { return double(switchesBetween(before, after)) / seconds; }
    double cpuPercent() const { return (after.cpu - before.cpu) / seconds * 100.0; }
};

std::unique_ptr<QProcess> launch(const QString& program, const QStringList& args,
                                 const QString& workDir, const QProcessEnvironment& env) {
    auto p = std::make_unique<QProcess>();
    p->setWorkingDirectory(workDir);
    p->setProcessEnvironment(env);
    p->setStandardOutputFile(QProcess::nullDevice());
    p->setStandardErrorFile(QProcess::nullDevice());
    p->start(program, args);
    if (!p->waitForStarted(10000))
        return nullptr;
    return p;
}

// Lets the programs settle, then measures them all over the same `seconds`.
void measure(std::vector<Subject>& subjects, double settle, double seconds) {
    QThread::msleep(static_cast<unsigned long>(settle * 1000));
    for (Subject& s : subjects)
        s.before = sample(s.processId());
    QElapsedTimer wall;
    wall.start();
    QThread::msleep(static_cast<unsigned long>(seconds * 1000));
    const double took = double(wall.nsecsElapsed()) / 1e9;
    for (Subject& s : subjects) {
        s.after = sample(s.processId());
        s.seconds = took;
    }
}

void print(const std::vector<Subject>& subjects) {
    std::printf("%-37s %12s %10s %9s\n", "", "wake-ups/s", "CPU %", "RSS MB");
    for (const Subject& s : subjects)
        std::printf("%-37s %12.2f %10.3f %9.1f\n", qPrintable(s.name), s.wakeups(), s.cpuPercent(),
                    s.after.rssMb);
}

void stopAll(std::vector<Subject>& subjects) {
    for (Subject& s : subjects) {
        if (!s.process)
            continue;
        s.process->kill();
        s.process->waitForFinished(10000);
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const double seconds = argc > 1 ? QString::fromLocal8Bit(argv[1]).toDouble() : 20.0;
    const QString program = argc > 2 ? QString::fromLocal8Bit(argv[2])
                                     : QStringLiteral(QUORVEL_BINARY_DIR "/app/quorvel");
    const QString earlier = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QString();
    QTemporaryDir work;
    const QString songs = work.filePath("songs");
    QDir().mkpath(songs);
    const QString wav = work.filePath("tone.wav");
    const QString song = songs + "/Song 320.mp3";
    if (!testsupport::runProgram("sox", {"-n", "-r", "44100", "-c", "2", wav, "synth", "120",
                                         "sine", "300-3000", "vol", "0.5"}) ||
        !testsupport::runProgram("lame", {"--quiet", "--cbr", "-b", "320", wav, song})) {
        std::fprintf(stderr, "cannot make the test song (sox and lame needed)\n");
        return 2;
    }
    const QString mpv = QStandardPaths::findExecutable("mpv");
    const QStringList mpvArgs{"--no-config", "--no-terminal", "--ao=null", "--vo=null"};
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The console rows run as a user starts them: the program picks its own platform.
    QProcessEnvironment console = env;
    console.remove("QT_QPA_PLATFORM");
    const QStringList common{"--audio", "null",       "--nick",
                             "Carl",    "--settings", work.filePath("mp3.ini")};
    QFile ini(work.filePath("mp3.ini"));
    if (ini.open(QIODevice::WriteOnly))
        ini.write(("[mp3dir]\ndir=" + songs + "\n").toUtf8());
    ini.close();

    // Idle, all side by side.
    std::vector<Subject> idle;
    if (!mpv.isEmpty())
        idle.push_back({"reference (mpv --idle)",
                        launch(mpv, mpvArgs + QStringList{"--idle"}, work.path(), env)});
    else
        std::printf("mpv is not installed: no reference rows\n");
    testsupport::NgircdServer server;
    const bool haveIrc = testsupport::NgircdServer::unavailableReason().isEmpty() && server.start();
    if (!haveIrc)
        std::printf("ngircd is missing or did not start: no IRC row\n");
    const bool haveDisplay = !env.value("DISPLAY").isEmpty();
    if (!haveDisplay)
        std::printf("no DISPLAY (run under xvfb-run): no window row\n");
    QStringList builds{program};
    if (!earlier.isEmpty())
        builds.append(earlier);
    // Each row reads the song's tags itself, into a tag index of its own, and has a nick of its
    // own on the server.
    int row = 0;
    const auto own = [&](const QProcessEnvironment& base) {
        QProcessEnvironment e = base;
        e.insert("XDG_CACHE_HOME", work.filePath(QStringLiteral("cache%1").arg(++row)));
        return e;
    };
    for (const QString& build : builds) {
        const bool isEarlier = build != program;
        const QString of = isEarlier ? QStringLiteral(", earlier") : QString();
        QStringList args = common;
        args[args.indexOf("Carl")] = isEarlier ? "Dave" : "Carl";
        idle.push_back({"idle, local room (console)" + of,
                        launch(build, QStringList{"--console"} + args, work.path(), own(console))});
        if (haveIrc)
            idle.push_back(
                {"idle, IRC (console)" + of,
                 launch(build, QStringList{"--console", "--irc", server.url("room")} + args,
                        work.path(), own(console))});
        if (haveDisplay)
            idle.push_back(
                {"idle, window (X display)" + of, launch(build, args, work.path(), own(env))});
    }
    // The music daemon idle with the same song in its database, and later playing it.
    testsupport::MpdDaemon mpd;
    const QString noMpd = testsupport::MpdDaemon::unavailableReason();
    QDir().mkpath(work.filePath("mpd"));
    // It runs as nobody when we are root: the songs must be readable to it.
    QFile::setPermissions(work.path(),
                          QFile::permissions(work.path()) | QFile::ReadOther | QFile::ExeOther);
    const bool haveMpd = noMpd.isEmpty() && mpd.start(QDir(songs), QDir(work.filePath("mpd")));
    if (haveMpd)
        idle.push_back({"mpd idle", mpd.processId()});
    else
        std::printf("no mpd rows: %s\n", noMpd.isEmpty() ? "mpd did not start" : qPrintable(noMpd));
    for (const Subject& s : idle)
        if (!s.process && !s.pid) {
            std::fprintf(stderr, "cannot start %s\n", qPrintable(s.name));
            return 2;
        }
    // Qt ends the threads of its pool 30 s after their last task (start-up drew the skin
    // with them): idle is measured after that.
    measure(idle, 35, seconds);
    std::printf("\nIdle, %.0f s:\n", seconds);
    print(idle);
    stopAll(idle);

    // Playing the same file, side by side.
    std::vector<Subject> playing;
    if (!mpv.isEmpty())
        playing.push_back({"reference (mpv) playing",
                           launch(mpv, mpvArgs + QStringList{song}, work.path(), env)});
    auto player = std::make_unique<QProcess>();
    player->setWorkingDirectory(work.path());
    player->setProcessEnvironment(console);
    player->setStandardOutputFile(QProcess::nullDevice());
    player->setStandardErrorFile(QProcess::nullDevice());
    player->start(program, QStringList{"--console"} + common);
    if (!player->waitForStarted(10000))
        return 2;
    QThread::msleep(1000);
    player->write(".play 320\n");
    player->waitForBytesWritten(5000);
    playing.push_back({"quorvel playing (console)", std::move(player)});
    if (haveMpd && mpd.play(QFileInfo(song).fileName()))
        playing.push_back({"mpd playing (null output)", mpd.processId()});
    measure(playing, 3, seconds);
    std::printf("\nPlaying a 320 kbps song, %.0f s:\n", seconds);
    print(playing);
    const auto cpuOf = [&](const QString& prefix) {
        for (const Subject& s : playing)
            if (s.name.startsWith(prefix))
                return s.cpuPercent();
        return 0.0;
    };
    const double ours = cpuOf("quorvel"), mpvCpu = cpuOf("reference"), mpdCpu = cpuOf("mpd");
    if (mpvCpu > 0)
        std::printf("CPU ratio to the reference: %.2f (target <= 0.6)\n", ours / mpvCpu);
    if (mpdCpu > 0)
        std::printf("CPU ratio to mpd: %.2f (target <= 1.0)\n", ours / mpdCpu);
    stopAll(playing);
    return 0;
}
