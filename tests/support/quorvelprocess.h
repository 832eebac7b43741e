#pragma once

// The real `quorvel` program for end-to-end tests and benchmarks: started with its
// console front end, typed into line by line, its output read as lines.

#include "childprocess.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>

namespace testsupport {

class QuorvelProcess {
  public:
    // `program` is the quorvel binary; it runs in `workDir` (its song folder).
    QuorvelProcess(QString program, QStringList args, QString workDir,
                   QProcessEnvironment env = QProcessEnvironment::systemEnvironment());
    ~QuorvelProcess(); // kills the program if it still runs
    QuorvelProcess(const QuorvelProcess&) = delete;
    QuorvelProcess& operator=(const QuorvelProcess&) = delete;

    bool start(int timeoutMs = 30000);
    // One line on its standard input, as typed on the console.
    void type(const QString& line);
    void closeInput();

    // Complete lines so far, without the line end, decoded as UTF-8.
    const QStringList& out() { return read().outLines; }
    const QStringList& err() { return read().errLines; }
    // Waits (pumping events) until a line from index `from` on satisfies `match`; its index or -1.
    int waitForOut(const std::function<bool(const QString&)>& match, int from = 0,
                   int timeoutMs = 30000);
    int waitForErr(const std::function<bool(const QString&)>& match, int from = 0,
                   int timeoutMs = 30000);
    bool isRunning() { return process.isRunning(); }
    bool waitForExit(int timeoutMs = 30000);
    int exitCode() const { return process.exitCode(); }
    QProcess::ExitStatus exitStatus() const {
        return process.crashed() ? QProcess::CrashExit : QProcess::NormalExit;
    }
    qint64 pid() const { return process.pid(); }
    // Everything it printed, for failure messages.
    QString transcript();

  private:
    QuorvelProcess& read();

    ChildProcess process;
    QString program;
    QStringList args;
    ChildProcess::Options options;
    QByteArray outPending;
    QByteArray errPending;
    QStringList outLines;
    QStringList errLines;
};

// The folder of the demo songs (scripts/make-demo-songs.sh), made on first use in
// `parent`; empty (and `error`) when sox or lame are missing.
QString demoSongs(const QString& sourceDir, const QString& parent, QString* error = nullptr);
// Copies of the demo songs (made in `parent`) in `folder`, a music folder of the test's own;
// false (and `error`) when the demo songs cannot be made.
bool copyDemoSongs(const QString& sourceDir, const QString& parent, const QString& folder,
                   QString* error = nullptr);

// Quicker retries and pacing than on a real network, for the program's tests on IRC.
inline const QString kQuickIrcTimings =
    QStringLiteral("reconnectMinMs=200,reconnectMaxMs=1000,lineIntervalMs=250,sendBurst=10,"
                   "sendIntervalMs=250");
// The command line of the player on the console in the IRC room at `url`, as Carl, with no
// sound and the settings file `settings`.
QStringList consoleOnIrc(const QString& url, const QString& settings,
                         const QString& timings = kQuickIrcTimings);

} // namespace testsupport
