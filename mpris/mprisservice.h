#pragma once

#include "mpris/covercache.h"
#include "player/mediaplayer.h"

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>

namespace mpris {

struct MprisDeps {
    player::MediaPlayer& player;
    // Runs a chat command as the signed-on user's own (".pause", ".vol 50", ".exit" ...).
    std::function<void(const QString& command)> runCommand;
    // Shows and raises the main window.
    std::function<void()> raise;
    // The installed desktop entry's name without ".desktop".
    QString desktopEntry;
    // Whether the passes play in a random order; false when not given.
    std::function<bool()> shuffle;
    // Whether a playlist starts over after its last song; false when not given.
    std::function<bool()> playlistRepeats;
    // The music folder; OpenUri plays only its files.
    std::function<QString()> musicFolder;
    // Plays the song of the music folder with this name (relative to the folder) and says so.
    std::function<void(const QString& name)> playSong;
    // Title, artist and album of the open song; the player's own when not given.
    std::function<player::SongTags()> songTags;
};

// The standard media-player interface on a bus, for media keys and the desktop's media
// panel. Actions run the matching chat command, so the room sees what happened; property
// changes are sent when the player reports them, never polled.
class MprisService : public QObject {
    Q_OBJECT
  public:
    explicit MprisService(MprisDeps deps, QObject* parent = nullptr);
    ~MprisService() override;

    // Offers the interface on `bus` as org.mpris.MediaPlayer2.quorvel (or, when another
    // player holds that name, with ".instancePID" added); false with the reason otherwise.
    bool registerOn(const QDBusConnection& bus, QString* why);
    // The bus name in use; empty before registerOn() succeeded.
    QString serviceName() const { return service_; }
    // The bus it is offered on.
    const QDBusConnection& bus() const { return bus_; }

    // org.mpris.MediaPlayer2
    void Raise();
    void Quit();

    // org.mpris.MediaPlayer2.Player
    void Play();
    void Pause();
    void PlayPause();
    void Stop();
    void Next();
    void Previous();
    void Seek(qlonglong offsetMicros);
    void SetPosition(const QDBusObjectPath& track, qlonglong positionMicros);
    // Plays a "file://" address inside the music folder; false, with the reason, for
    // anything else.
    bool OpenUri(const QString& uri, QString* why);
    void setVolume(double volume);
    void setLoopStatus(const QString& status);
    void setShuffle(bool on);

    QString playbackStatus() const;
    QVariantMap metadata() const;
    double volume() const;
    qlonglong position() const;
    QString loopStatus() const;
    bool shuffle() const;

    // Something the panel shows changed that the player does not report: repeat, shuffle, or
    // the open song's tags that the index has learned since. The panel is told what differs.
    void shownChanged();

  private:
    struct Guard;

    // Sends PropertiesChanged for what differs from the last values sent.
    void refresh();
    // Runs a command after the bus call has been answered: some commands wait and pump
    // events, and ".exit" ends the process.
    void runLater(const QString& command);
    quint64 trackNumber() const;
    bool playlistRepeats() const;

    MprisDeps d_;
    std::shared_ptr<Guard> guard_;
    QDBusConnection bus_;
    QString service_;
    QString sentStatus_;
    QVariantMap sentMetadata_;
    double sentVolume_ = -1;
    QString sentLoop_;
    bool sentShuffle_ = false;
    unsigned long long sentSeeks_ = 0;
    mutable QString trackFile_;
    mutable quint64 trackNumber_ = 0;
    mutable CoverCache covers_;
};

} // namespace mpris
