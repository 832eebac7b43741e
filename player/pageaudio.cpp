/*
 * Runs yt-dlp as a child process and returns the first web address it prints. The child writes
 * into a pipe that the parent polls until end of output, the deadline or a cancel; the child is
 * then reaped, and only after that is the collected text searched. Each return without an address
 * sets *why first.
 */
#include "player/pageaudio.h"

#include "player/webaddress.h"

#include <QByteArray>
#include <QList>
#include <QStandardPaths>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace player {

namespace {

constexpr qsizetype outputLimit = 64 * 1024;

} // namespace

QString pageAudioAddress(const QString& page, std::chrono::milliseconds limit,
                         const std::atomic<bool>& cancel, QString* why) {
    const QString program = QStandardPaths::findExecutable(QStringLiteral("yt-dlp"));
    if (program.isEmpty()) {
        *why = QStringLiteral("no sound there; to play the sound of web pages, install yt-dlp "
                              "(apt install yt-dlp)");
        return {};
    }
    int out[2];
    // Close-on-exec keeps both pipe ends out of the child; the copy that adddup2 puts on its
    // standard output lacks that flag and survives.
    if (::pipe2(out, O_CLOEXEC) != 0) {
        *why = QStringLiteral("cannot run yt-dlp");
        return {};
    }
    const QByteArray path = program.toLocal8Bit();
    const QByteArray address = page.toUtf8();
    // Its best sound, one address a line; never a playlist's, never a file of its own.
    const char* const argv[] = {path.constData(), "--get-url", "--format", "bestaudio/best",
                                "--no-playlist", "--no-warnings", "--quiet",
                                "--no-cache-dir", "--socket-timeout", "10", "--",
                                address.constData(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, path.constData(), &actions, nullptr,
                                    const_cast<char* const*>(argv), environ);
    // The parent's write end must be closed too, or read() would never report the end of output.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
        ::close(out[0]);
        *why = QStringLiteral("cannot run yt-dlp");
        return {};
    }
    QByteArray text;
    const auto until = std::chrono::steady_clock::now() + limit;
    bool late = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left.count() <= 0 || cancel.load()) {
            late = true;
            break;
        }
        pollfd p{out[0], POLLIN, 0};
        // Waits at most 100 ms at a time, so that a cancel is noticed soon; with 30 ms left it
        // waits 30. A timeout or a signal goes round again to check both.
        const int ready = ::poll(&p, 1, int(std::min<long long>(left.count(), 100)));
        if (ready < 0 && errno != EINTR)
            break;
        if (ready <= 0)
            continue;
        char chunk[4096];
        const ssize_t got = ::read(out[0], chunk, sizeof chunk);
        if (got <= 0)
            break;
        // Beyond the limit the output is still read but dropped, so that the child doesn't block
        // on a full pipe.
        if (text.size() < outputLimit)
            text.append(chunk, std::min<qsizetype>(got, outputLimit - text.size()));
    }
    ::close(out[0]);
    // Killed before the wait below, which would otherwise last until the child ended by itself.
    if (late)
        ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (late) {
        *why = cancel.load() ? QStringLiteral("cancelled")
                             : QStringLiteral("yt-dlp found no sound in time");
        return {};
    }
    // Blank lines and anything else that is no web address are passed over.
    for (const QByteArray& line : text.split('\n')) {
        const QString found = QString::fromUtf8(line.trimmed());
        if (isWebAddress(found))
            return found;
    }
    *why = QStringLiteral("no sound there, and yt-dlp found none");
    return {};
}

} // namespace player
