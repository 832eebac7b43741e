#pragma once

// Programs that tests start (servers, tools, the quorvel binary), made with fork/exec on the
// calling thread. QProcess is not used in test processes: its helper thread hides the main
// thread's locks from ThreadSanitizer, which then reports races that are none.

#include <QByteArray>
#include <QProcessEnvironment>
#include <QSocketNotifier>
#include <QString>
#include <QStringList>

#include <memory>
#include <sys/types.h>

namespace testsupport {

// Runs a program to its end; true when it exited with 0 within the time. Standard output
// and error, merged, go to `output` when given (else nowhere).
bool runProgram(const QString& program, const QStringList& args, QByteArray* output = nullptr,
                int timeoutMs = 60000);

class ChildProcess {
  public:
    struct Options {
        QString workDir;         // empty: the test's own
        QProcessEnvironment env; // empty: the test's own
        QString outputFile;      // not empty: output and errors appended there, not piped
    };

    ChildProcess() = default;
    ~ChildProcess(); // kills the program if it still runs
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts the program (looked up in PATH unless a path); false if it could not be run.
    bool start(const QString& program, const QStringList& args, const Options& options);
    pid_t pid() const { return pid_; }
    bool isRunning();
    // Waits (pumping events) until the program has ended; false if it still runs.
    bool waitForExit(int timeoutMs);
    void terminate(); // SIGTERM
    void kill();      // SIGKILL
    // Sends the signal, then SIGKILL if it has not ended within the time; reaps it.
    void stop(int signal, int timeoutMs = 10000);
    // After the end: the exit code, or -1 when a signal ended it.
    int exitCode() const { return exitCode_; }
    bool crashed() const { return crashed_; }

    // Onto its standard input; false when it cannot take it.
    bool write(const QByteArray& bytes);
    void closeInput();
    // What it printed since the last call (read as the event loop runs, and now).
    QByteArray takeOutput();
    QByteArray takeErrors();

  private:
    void readPipes();
    void reap(int status);

    pid_t pid_ = 0;
    bool running_ = false;
    int exitCode_ = -1;
    bool crashed_ = false;
    int in_ = -1;
    int out_ = -1;
    int err_ = -1;
    QByteArray outBuffer_;
    QByteArray errBuffer_;
    std::unique_ptr<QSocketNotifier> outNotifier_;
    std::unique_ptr<QSocketNotifier> errNotifier_;
};

} // namespace testsupport
