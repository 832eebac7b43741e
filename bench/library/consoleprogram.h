#pragma once

// The program on the console with a settings file and a cache of its own, for the benchmarks
// that time its answers and read its size.

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QThread>

#include <algorithm>

class Program {
  public:
    bool start(const QString& program, const QString& work) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        // The tag index it keeps goes with the bench's tree, not into the user's cache.
        env.insert("XDG_CACHE_HOME", work + "/cache");
        p_.setProcessEnvironment(env);
        p_.setWorkingDirectory(work);
        p_.setProcessChannelMode(QProcess::SeparateChannels);
        p_.setStandardErrorFile(work + "/quorvel.err");
        p_.start(program, {"--console", "--audio", "null", "--nick", "Carl", "--settings",
                           work + "/mp3.ini"});
        return p_.waitForStarted() && waitFor("loaded", 20000) >= 0;
    }

    void type(const QByteArray& line) {
        p_.write(line + '\n');
        p_.waitForBytesWritten();
    }

    // Milliseconds until a line holding `text` is printed (the line in *line when given); -1
    // on time-out.
    double waitFor(const QByteArray& text, int timeoutMs = 60000, QByteArray* line = nullptr) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < timeoutMs) {
            while (p_.canReadLine()) {
                const QByteArray got = p_.readLine();
                if (got.contains(text)) {
                    if (line)
                        *line = got;
                    return double(t.nsecsElapsed()) / 1e6;
                }
            }
            p_.waitForReadyRead(10);
        }
        return -1;
    }

    // Types `line` and gives the milliseconds until its answer `text`; meanwhile types
    // "/player" every 5 ms and keeps the longest wait for its answer in *stall.
    double timed(const QByteArray& line, const QByteArray& text, double* stall) {
        QElapsedTimer t;
        t.start();
        type(line);
        double answered = -1;
        *stall = 0;
        while (answered < 0 && t.elapsed() < 60000) {
            QElapsedTimer asked;
            asked.start();
            type("/player");
            bool status = false;
            while (!status && asked.elapsed() < 60000) {
                while (p_.canReadLine()) {
                    const QByteArray got = p_.readLine();
                    if (got.contains(text) && answered < 0)
                        answered = double(t.nsecsElapsed()) / 1e6;
                    if (got.startsWith("# player"))
                        status = true;
                }
                if (!status)
                    p_.waitForReadyRead(1);
            }
            *stall = std::max(*stall, double(asked.nsecsElapsed()) / 1e6);
            QThread::usleep(5000);
        }
        return answered;
    }

    // Types `line` alone and gives the milliseconds until its answer.
    double alone(const QByteArray& line, const QByteArray& text) {
        QElapsedTimer t;
        t.start();
        type(line);
        const double waited = waitFor(text);
        return waited < 0 ? -1 : double(t.nsecsElapsed()) / 1e6;
    }

    double megabytes(const char* field) const {
        QFile status(QStringLiteral("/proc/%1/status").arg(p_.processId()));
        status.open(QIODevice::ReadOnly);
        for (const QByteArray& l : status.readAll().split('\n'))
            if (l.startsWith(field))
                return l.mid(qstrlen(field)).trimmed().split(' ').first().toDouble() / 1024.0;
        return -1;
    }

    qint64 pid() const { return p_.processId(); }

    void end() {
        type(".exit");
        if (!p_.waitForFinished(10000))
            p_.kill();
    }

  private:
    QProcess p_;
};
