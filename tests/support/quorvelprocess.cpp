/*
 * Drives a program as a child process through its standard streams, and prepares the songs and
 * arguments for it. read() moves what the child has written into two growing lists of complete
 * lines, one for each stream, and the wait functions poll the lines of out() or err() until one
 * matches. The code here only appends to these lists, so an index returned by one wait can serve
 * as the starting point of the next.
 */
#include "quorvelprocess.h"

#include "ircpeer.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace testsupport {

namespace {

// Output arrives cut at any point, so an unfinished tail stays in `pending` until its newline
// comes. With "ab" pending, "c\nde" adds the line "abc" and leaves "de". Decoding whole lines also
// keeps a UTF-8 character from being split.
void takeLines(QByteArray& pending, const QByteArray& more, QStringList& lines) {
    pending += more;
    qsizetype end;
    while ((end = pending.indexOf('\n')) >= 0) {
        lines << QString::fromUtf8(pending.left(end));
        pending.remove(0, end + 1);
    }
}

// The accessor is passed as a member pointer so that one search serves both streams. It is called
// again in each round, as new lines may have come, and the search restarts at `from`; -1 is left
// standing if the time runs out.
int waitForLine(QuorvelProcess& p, const QStringList& (QuorvelProcess::*lines)(),
                const std::function<bool(const QString&)>& match, int from, int timeoutMs) {
    int at = -1;
    waitUntil(
        [&] {
            const QStringList& all = (p.*lines)();
            for (qsizetype i = from; i < all.size(); ++i)
                if (match(all.at(i))) {
                    at = int(i);
                    return true;
                }
            return false;
        },
        timeoutMs);
    return at;
}

} // namespace

QuorvelProcess::QuorvelProcess(QString program_, QStringList args_, QString workDir,
                               QProcessEnvironment env)
    : program(std::move(program_)), args(std::move(args_)) {
    options.workDir = workDir;
    // A value that differs from this process's own environment counts as chosen by the caller and
    // is kept. Only an inherited or unset one is redirected below: with work folder /tmp/t the
    // cache goes to /tmp/t/.cache. Without a work folder both stay as they are.
    options.env = env;
    // The tag index the program keeps goes with the test's songs, not into the user's cache.
    if (env.value("XDG_CACHE_HOME") ==
            QProcessEnvironment::systemEnvironment().value("XDG_CACHE_HOME") &&
        !workDir.isEmpty())
        options.env.insert(QStringLiteral("XDG_CACHE_HOME"), workDir + QStringLiteral("/.cache"));
    // So does the state it keeps between runs (a test of that names its own folder).
    if (env.value("XDG_STATE_HOME") ==
            QProcessEnvironment::systemEnvironment().value("XDG_STATE_HOME") &&
        !workDir.isEmpty())
        options.env.insert(QStringLiteral("XDG_STATE_HOME"), workDir + QStringLiteral("/.state"));
}

QuorvelProcess::~QuorvelProcess() = default;

bool QuorvelProcess::start(int) {
    return process.start(program, args, options);
}

void QuorvelProcess::type(const QString& line) {
    process.write(line.toUtf8() + '\n');
}

void QuorvelProcess::closeInput() {
    process.closeInput();
}

// A last piece without a newline stays pending and shows up neither in the lines nor in
// transcript().
QuorvelProcess& QuorvelProcess::read() {
    takeLines(outPending, process.takeOutput(), outLines);
    takeLines(errPending, process.takeErrors(), errLines);
    return *this;
}

int QuorvelProcess::waitForOut(const std::function<bool(const QString&)>& match, int from,
                               int timeoutMs) {
    return waitForLine(*this, &QuorvelProcess::out, match, from, timeoutMs);
}

int QuorvelProcess::waitForErr(const std::function<bool(const QString&)>& match, int from,
                               int timeoutMs) {
    return waitForLine(*this, &QuorvelProcess::err, match, from, timeoutMs);
}

bool QuorvelProcess::waitForExit(int timeoutMs) {
    const bool ended = process.waitForExit(timeoutMs);
    // Fetches what the child wrote just before it ended; after a timeout it takes what has come so
    // far.
    read();
    return ended;
}

QString QuorvelProcess::transcript() {
    read();
    return QStringLiteral("standard output:\n") + outLines.join(QLatin1Char('\n')) +
           QStringLiteral("\nstandard error:\n") + errLines.join(QLatin1Char('\n'));
}

QString demoSongs(const QString& sourceDir, const QString& parent, QString* error) {
    // Looked for before the script runs, so that a missing tool is named in the error.
    for (const char* tool : {"sox", "lame"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
            if (error)
                *error = QStringLiteral("%1 is not installed").arg(QString::fromLatin1(tool));
            return {};
        }
    const QString dir = QDir(parent).filePath(QStringLiteral("demo-songs"));
    QByteArray output;
    if (!runProgram(QStringLiteral("sh"),
                    {sourceDir + QStringLiteral("/scripts/make-demo-songs.sh"), dir}, &output,
                    120000)) {
        if (error)
            *error = QStringLiteral("make-demo-songs.sh failed: ") + QString::fromLocal8Bit(output);
        return {};
    }
    return dir;
}

bool copyDemoSongs(const QString& sourceDir, const QString& parent, const QString& folder,
                   QString* error) {
    const QString demo = demoSongs(sourceDir, parent, error);
    if (demo.isEmpty() || !QDir().mkpath(folder))
        return false;
    // QFile::copy() does not overwrite, so a song already in the folder under the same name stays
    // as it is.
    for (const QString& name : QDir(demo).entryList(QDir::Files))
        QFile::copy(QDir(demo).filePath(name), QDir(folder).filePath(name));
    return true;
}

QStringList consoleOnIrc(const QString& url, const QString& settings, const QString& timings) {
    // Each argument is a list item of its own, so a settings path with blanks needs no quoting.
    return {QStringLiteral("--console"),
            QStringLiteral("--irc"),
            url,
            QStringLiteral("--nick"),
            QStringLiteral("Carl"),
            QStringLiteral("--audio"),
            QStringLiteral("null"),
            QStringLiteral("--settings"),
            settings,
            QStringLiteral("--test-only-irc-timings"),
            timings};
}

} // namespace testsupport
