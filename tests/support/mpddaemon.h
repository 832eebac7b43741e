#pragma once

// The music daemon (mpd) on loopback with a null output that keeps real time, for benchmarks
// that put the program beside it; as root it runs as nobody.

#include <QDir>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace testsupport {

class MpdDaemon {
  public:
    // Empty when mpd is installed; else why not.
    static QString unavailableReason();

    MpdDaemon() = default;
    ~MpdDaemon();
    MpdDaemon(const MpdDaemon&) = delete;
    MpdDaemon& operator=(const MpdDaemon&) = delete;

    // The output that plays into nothing at real-time pace.
    static QString nullOutput();
    // Icecast's shout output: an MP3 stream of 128 kbps to the mount.
    static QString shoutOutput(quint16 port, const QString& mount, const QByteArray& password);

    // Starts it on `music` with its files in `work` and `outputs` (configuration blocks), and
    // waits until its database is read. The configuration file is readable to it alone.
    bool start(const QDir& music, const QDir& work, const QString& outputs = nullOutput());
    // Plays the song (a name relative to the music folder) from its start, alone in the queue.
    bool play(const QString& song);
    // Puts these songs in the queue, in order, and plays the first.
    bool queue(const QStringList& songs);
    // Goes over to the queue's song at this place while playing, as a listener's change of
    // song does: the outputs stay open.
    bool playAt(int position);
    bool stop();
    qint64 processId() const { return process_.processId(); }

  private:
    // Sends the commands in turn; false on an error or no answer. The answers are appended
    // to *reply.
    bool ask(const QList<QByteArray>& commands, QByteArray* reply = nullptr);

    QProcess process_;
    quint16 port_ = 0;
};

} // namespace testsupport
