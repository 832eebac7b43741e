/*
 * Spawns a program with pipes on its standard streams and follows it to its end. start() wires the
 * descriptors, the waiting methods pump events while they empty both output pipes, and isRunning()
 * is where an ended child is usually noticed and handed to reap(), which settles its exit state.
 * What the program prints gathers in two buffers, filled by socket notifiers and by direct reads,
 * until a take call empties them. pid_ is good for signals only while running_ holds, so the
 * signalling methods ask isRunning() first.
 */
#include "childprocess.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace testsupport {

namespace {

struct Pipe {
    int read = -1;
    int write = -1;
    // O_CLOEXEC keeps the pipe ends out of other programs started later. One that inherited the
    // write end of a child's input would hold it open, and closeInput() would no longer give that
    // child an end of file.
    bool open() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return false;
        read = fds[0];
        write = fds[1];
        return true;
    }
};

// Resets the descriptor to -1, which the other methods read as closed, so closing twice does no
// harm.
void closeFd(int& fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// Everything the pipe holds now; *ended when its writer has closed it.
QByteArray drain(int fd, bool* ended = nullptr) {
    QByteArray got;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0)
            got.append(buffer, n);
        else if (n < 0 && errno == EINTR)
            continue;
        else {
            // A read of 0 is the end of the pipe; a negative result, such as EAGAIN on an empty
            // pipe, only means nothing more for now.
            if (ended)
                *ended = n == 0;
            return got;
        }
    }
}

// Pumps events in short steps until `done` holds or the time is up.
template <typename Done> bool pumpUntil(Done done, int timeoutMs) {
    const QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        // Looks once more at the deadline, so a condition met during the last sleep still counts.
        if (deadline.hasExpired())
            return done();
        if (QCoreApplication::instance())
            QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace

bool runProgram(const QString& program, const QStringList& args, QByteArray* output,
                int timeoutMs) {
    ChildProcess child;
    if (!child.start(program, args, {}))
        return false;
    // A program that reads its standard input sees the end at once instead of waiting.
    child.closeInput();
    const bool ended = child.waitForExit(timeoutMs);
    if (!ended)
        child.stop(SIGKILL);
    // Taken after the end or the kill, so a program that ran out of time still yields what it had
    // printed, standard output first and then the errors.
    if (output)
        *output = child.takeOutput() + child.takeErrors();
    return ended && !child.crashed() && child.exitCode() == 0;
}

ChildProcess::~ChildProcess() {
    // stop() reaps, which also removes the notifiers, so none still watches a descriptor when it
    // is closed below.
    if (running_)
        stop(SIGKILL);
    closeFd(in_);
    closeFd(out_);
    closeFd(err_);
}

bool ChildProcess::start(const QString& program, const QStringList& args, const Options& options) {
    // A child that ends before it read its input must not end the test with it.
    std::signal(SIGPIPE, SIG_IGN);

    std::vector<std::string> argStore{QFile::encodeName(program).toStdString()};
    for (const QString& a : args)
        argStore.push_back(a.toStdString());
    // argv points into the strings of argStore, so it is filled only once argStore has stopped
    // growing; a later push_back could move them. The same holds for envp and envStore.
    std::vector<char*> argv;
    for (std::string& a : argStore)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> envStore;
    for (const QString& e : options.env.toStringList())
        envStore.push_back(e.toStdString());
    std::vector<char*> envp;
    for (std::string& e : envStore)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    Pipe in, out, err;
    if (!in.open() || !out.open() || !err.open())
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions run in the child in the order added. The copies made by dup2 lack the
    // close-on-exec flag, so they alone outlive the exec.
    posix_spawn_file_actions_adddup2(&actions, in.read, 0);
    const QByteArray file = QFile::encodeName(options.outputFile);
    // The errors follow output into the same open file. As the open comes before the change of
    // folder, a relative outputFile is resolved in the test's folder, not in workDir.
    if (!file.isEmpty()) {
        posix_spawn_file_actions_addopen(&actions, 1, file.constData(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    } else {
        posix_spawn_file_actions_adddup2(&actions, out.write, 1);
        posix_spawn_file_actions_adddup2(&actions, err.write, 2);
    }
    const QByteArray dir = QFile::encodeName(options.workDir);
    if (!dir.isEmpty())
        posix_spawn_file_actions_addchdir_np(&actions, dir.constData());
    const int rc = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(),
                                options.env.isEmpty() ? environ : envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The child's ends must be closed here too: while this process held a write end, reading would
    // not come to an end of file.
    closeFd(in.read);
    closeFd(out.write);
    closeFd(err.write);
    in_ = in.write;
    out_ = out.read;
    err_ = err.read;
    if (rc != 0) {
        pid_ = 0;
        closeFd(in_);
        closeFd(out_);
        closeFd(err_);
        return false;
    }
    running_ = true;
    // Non-blocking, so that drain() returns when the pipe is empty rather than waiting for the
    // program to print.
    for (int fd : {out_, err_})
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    // Read as the event loop runs, as a full pipe would stall the program.
    if (QCoreApplication::instance()) {
        // The handler keeps a reference to the member buffer and a plain pointer to its own
        // notifier; the object cannot be copied, so both stay valid until reap() resets the
        // notifier.
        const auto watch = [](int fd, QByteArray& into) {
            auto notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
            QSocketNotifier* n = notifier.get();
            QObject::connect(n, &QSocketNotifier::activated, [fd, n, &into] {
                bool ended = false;
                into += drain(fd, &ended);
                // A pipe at its end stays readable, so the notifier would fire without pause.
                if (ended)
                    n->setEnabled(false);
            });
            return notifier;
        };
        outNotifier_ = watch(out_, outBuffer_);
        errNotifier_ = watch(err_, errBuffer_);
    }
    return true;
}

void ChildProcess::reap(int status) {
    running_ = false;
    // An exit with 3 gives crashed_ false and exitCode_ 3; death by SIGKILL gives true and -1.
    crashed_ = WIFSIGNALED(status);
    exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    readPipes();
    // Nothing more comes once the pipes are read to their end.
    outNotifier_.reset();
    errNotifier_.reset();
}

bool ChildProcess::isRunning() {
    if (!running_)
        return false;
    int status = 0;
    pid_t got;
    // WNOHANG makes this a poll: 0 means the child still runs, its pid means it has ended and is
    // now reaped.
    do
        got = ::waitpid(pid_, &status, WNOHANG);
    while (got < 0 && errno == EINTR);
    if (got == pid_ || got < 0)
        reap(got == pid_ ? status : 0);
    return running_;
}

bool ChildProcess::waitForExit(int timeoutMs) {
    return pumpUntil(
        [this] {
            // Emptied on each round, also without an event loop, since a program blocked on a full
            // pipe would not end.
            readPipes();
            return !isRunning();
        },
        timeoutMs);
}

void ChildProcess::terminate() {
    // Without this check the signal could reach a stranger that got the reaped pid, or, with pid_
    // still 0, the test's whole process group.
    if (isRunning())
        ::kill(pid_, SIGTERM);
}

void ChildProcess::kill() {
    if (isRunning())
        ::kill(pid_, SIGKILL);
}

void ChildProcess::stop(int signal, int timeoutMs) {
    if (!isRunning())
        return;
    ::kill(pid_, signal);
    // SIGKILL cannot be caught, so there is no grace period for it and the blocking wait below is
    // short.
    if (signal != SIGKILL && waitForExit(timeoutMs))
        return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reap(status);
}

bool ChildProcess::write(const QByteArray& bytes) {
    qsizetype done = 0;
    // A pipe may take only part of the bytes, so the rest is offered again. With SIGPIPE ignored,
    // a reader that has gone shows as a failed write.
    while (in_ >= 0 && done < bytes.size()) {
        const ssize_t n = ::write(in_, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return in_ >= 0;
}

void ChildProcess::closeInput() {
    closeFd(in_);
}

void ChildProcess::readPipes() {
    if (out_ >= 0)
        outBuffer_ += drain(out_);
    if (err_ >= 0)
        errBuffer_ += drain(err_);
}

QByteArray ChildProcess::takeOutput() {
    readPipes();
    return std::exchange(outBuffer_, {});
}

QByteArray ChildProcess::takeErrors() {
    readPipes();
    return std::exchange(errBuffer_, {});
}

} // namespace testsupport
