/*
 * Runs a private mpd as a child process on a free loopback port and steers it over mpd's text
 * protocol. start() writes a configuration, launches the daemon and polls until the song database
 * is built, which the playing calls depend on. Commands go through ask(), which opens a new
 * connection to port_ each time, so no connection state is kept between calls. The destructor asks
 * the daemon to end before it resorts to killing it.
 */
#include "mpddaemon.h"

#include "unprivileged.h"

#include <QFile>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

namespace testsupport {

QString MpdDaemon::unavailableReason() {
    if (QStandardPaths::findExecutable(QStringLiteral("mpd")).isEmpty())
        return QStringLiteral("mpd is not installed");
    return unprivilegedUnavailableReason();
}

QString MpdDaemon::nullOutput() {
    return QStringLiteral("audio_output {\n type \"null\"\n name \"null\"\n sync \"yes\"\n}\n");
}

QString MpdDaemon::shoutOutput(quint16 port, const QString& mount, const QByteArray& password) {
    return QStringLiteral("audio_output {\n type \"shout\"\n name \"shout\"\n"
                          " host \"127.0.0.1\"\n port \"%1\"\n mount \"%2\"\n"
                          " user \"source\"\n password \"%3\"\n protocol \"icecast2\"\n"
                          " encoder \"lame\"\n bitrate \"128\"\n format \"44100:16:2\"\n}\n")
        .arg(port)
        .arg(mount, QString::fromUtf8(password));
}

bool MpdDaemon::start(const QDir& music, const QDir& work, const QString& outputs) {
    // Listening without a port number lets the system choose a free one. The probe has to let go
    // of it again before mpd can bind it.
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost))
        return false;
    port_ = probe.serverPort();
    probe.close();
    const QString conf = work.filePath(QStringLiteral("mpd.conf"));
    QFile f(conf);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // Narrowed before anything is written, since `outputs` may hold the shout password.
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    f.write(QStringLiteral("music_directory \"%1\"\ndb_file \"%2/db\"\nstate_file \"%2/state\"\n"
                           "pid_file \"%2/pid\"\nbind_to_address \"127.0.0.1\"\nport \"%3\"\n")
                .arg(music.absolutePath(), work.absolutePath())
                .arg(port_)
                .toUtf8() +
            outputs.toUtf8());
    f.close();
    handOver(work.absolutePath(), unprivilegedUser());
    // setpriv becomes mpd: the process started is the daemon itself.
    const QStringList command = unprivilegedCommand(
        QStandardPaths::findExecutable(QStringLiteral("mpd")), {QStringLiteral("--no-daemon"), conf});
    process_.setStandardOutputFile(QProcess::nullDevice());
    process_.setStandardErrorFile(QProcess::nullDevice());
    process_.start(command.first(), command.mid(1));
    if (!process_.waitForStarted())
        return false;
    bool up = false;
    for (int i = 0; i < 50 && !(up = ask({"ping"})); ++i)
        QThread::msleep(100);
    if (!up || !ask({"update"}))
        return false;
    // "update" only sets the scan going. While it runs, status carries an updating_db field, so an
    // answer without that field means the database is ready.
    for (int i = 0; i < 100; ++i) {
        QByteArray status;
        if (ask({"status"}, &status) && !status.contains("updating_db"))
            return true;
        QThread::msleep(100);
    }
    return false;
}

MpdDaemon::~MpdDaemon() {
    if (process_.state() == QProcess::NotRunning)
        return;
    // The result is ignored: the wait below decides whether the daemon has gone.
    ask({"kill"});
    if (!process_.waitForFinished(5000)) {
        process_.kill();
        process_.waitForFinished();
    }
}

bool MpdDaemon::play(const QString& song) {
    return ask({"clear", "add \"" + song.toUtf8() + "\"", "play"});
}

// Songs a and b become clear, add "a", add "b", play 0, as queue positions count from 0.
bool MpdDaemon::queue(const QStringList& songs) {
    QList<QByteArray> commands{"clear"};
    for (const QString& song : songs)
        commands.append("add \"" + song.toUtf8() + "\"");
    commands.append("play 0");
    return ask(commands);
}

bool MpdDaemon::playAt(int position) {
    return ask({"play " + QByteArray::number(position)});
}

bool MpdDaemon::stop() {
    return ask({"stop"});
}

bool MpdDaemon::ask(const QList<QByteArray>& commands, QByteArray* reply) {
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, port_);
    // mpd speaks first. Its greeting is awaited and dropped here, or it would be mixed into the
    // first command's answer.
    if (!s.waitForConnected(1000) || !s.waitForReadyRead(1000))
        return false;
    s.readAll(); // the greeting
    for (const QByteArray& c : commands) {
        s.write(c + "\n");
        QByteArray answer;
        // An answer may arrive in pieces, so they are gathered until a closing OK or an ACK error
        // shows up. An ACK ends the whole sequence: if the add in play() is refused, the queue is
        // already cleared and "play" is not sent.
        while (!answer.endsWith("OK\n") && !answer.contains("ACK ")) {
            if (!s.waitForReadyRead(5000))
                return false;
            answer += s.readAll();
        }
        if (answer.contains("ACK "))
            return false;
        if (reply)
            *reply += answer;
    }
    return true;
}

} // namespace testsupport
