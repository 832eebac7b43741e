/*
 * Two QtDBus adaptors that show a MprisService to the bus as the application and the player
 * interface. Both become children of the service, which is how exporting the service's adaptors
 * finds them and how they get deleted with it. They hold no playback state: reads and slots pass
 * straight to the service, apart from a few fixed answers. The property and slot names and their
 * types are what bus clients see, so changing one changes the interface.
 */
#pragma once

#include "mpris/mprisservice.h"
#include "player/songformat.h"


#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QStringList>

namespace mpris {

// org.mpris.MediaPlayer2: the player as an application.
class RootAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
    Q_PROPERTY(bool CanQuit READ canQuit)
    Q_PROPERTY(bool CanRaise READ canRaise)
    Q_PROPERTY(bool HasTrackList READ hasTrackList)
    Q_PROPERTY(QString Identity READ identity)
    Q_PROPERTY(QString DesktopEntry READ desktopEntry)
    Q_PROPERTY(QStringList SupportedUriSchemes READ supportedUriSchemes)
    Q_PROPERTY(QStringList SupportedMimeTypes READ supportedMimeTypes)
  public:
    RootAdaptor(MprisService* service, QString desktopEntry)
        : QDBusAbstractAdaptor(service), service_(service), desktopEntry_(std::move(desktopEntry)) {
    }

    bool canQuit() const { return true; }
    bool canRaise() const { return true; }
    // False because no adaptor here offers a track list interface.
    bool hasTrackList() const { return false; }
    QString identity() const { return QStringLiteral("Quorvel Player"); }
    QString desktopEntry() const { return desktopEntry_; }
    // Matches MprisService::OpenUri, which refuses any address that is not a local file.
    QStringList supportedUriSchemes() const { return {QStringLiteral("file")}; }
    QStringList supportedMimeTypes() const { return player::supportedMimeTypes(); }

  public slots:
    void Raise() { service_->Raise(); }
    void Quit() { service_->Quit(); }

  private:
    // Not owned: the service is this object's parent and deletes it.
    MprisService* service_;
    QString desktopEntry_;
};

// org.mpris.MediaPlayer2.Player: playback. Songs are chosen in the chat room; OpenUri plays
// only the music folder's own files.
class PlayerAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(QString PlaybackStatus READ playbackStatus)
    Q_PROPERTY(double Rate READ rate WRITE setRate)
    Q_PROPERTY(double MinimumRate READ rate)
    Q_PROPERTY(double MaximumRate READ rate)
    Q_PROPERTY(QVariantMap Metadata READ metadata)
    Q_PROPERTY(double Volume READ volume WRITE setVolume)
    Q_PROPERTY(qlonglong Position READ position)
    Q_PROPERTY(QString LoopStatus READ loopStatus WRITE setLoopStatus)
    Q_PROPERTY(bool Shuffle READ shuffle WRITE setShuffle)
    Q_PROPERTY(bool CanGoNext READ yes)
    Q_PROPERTY(bool CanGoPrevious READ yes)
    Q_PROPERTY(bool CanPlay READ yes)
    Q_PROPERTY(bool CanPause READ yes)
    Q_PROPERTY(bool CanSeek READ yes)
    Q_PROPERTY(bool CanControl READ yes)
  public:
    explicit PlayerAdaptor(MprisService* service)
        : QDBusAbstractAdaptor(service), service_(service) {}

    QString playbackStatus() const { return service_->playbackStatus(); }
    // Rate, MinimumRate and MaximumRate all read this, so clients see a range of 1.0 to 1.0,
    // meaning the speed is fixed.
    double rate() const { return 1.0; }
    // A written rate is dropped without an error; the next read still gives 1.0.
    void setRate(double) {}
    QVariantMap metadata() const { return service_->metadata(); }
    double volume() const { return service_->volume(); }
    void setVolume(double volume) { service_->setVolume(volume); }
    // In microseconds, worked out at each read. refresh() leaves it out of PropertiesChanged and
    // announces only jumps, through Seeked.
    qlonglong position() const { return service_->position(); }
    QString loopStatus() const { return service_->loopStatus(); }
    void setLoopStatus(const QString& status) { service_->setLoopStatus(status); }
    bool shuffle() const { return service_->shuffle(); }
    void setShuffle(bool on) { service_->setShuffle(on); }
    // Shared getter of the Can... properties; as the answer never changes, refresh() has no need
    // to report them.
    bool yes() const { return true; }

  public slots:
    void Play() { service_->Play(); }
    void Pause() { service_->Pause(); }
    void PlayPause() { service_->PlayPause(); }
    void Stop() { service_->Stop(); }
    void Next() { service_->Next(); }
    void Previous() { service_->Previous(); }
    void Seek(qlonglong offset) { service_->Seek(offset); }
    void SetPosition(const QDBusObjectPath& track, qlonglong position) {
        service_->SetPosition(track, position);
    }
    // QtDBus fills in the trailing message parameter with the call itself; it is not part of the
    // method's signature on the bus.
    void OpenUri(const QString& uri, const QDBusMessage& message) {
        QString why;
        if (service_->OpenUri(uri, &why))
            return;
        // Keeps QtDBus from sending its own empty reply when the slot returns, so the error is the
        // only answer the caller gets.
        message.setDelayedReply(true);
        service_->bus().send(message.createErrorReply(QDBusError::InvalidArgs, why));
    }

  signals:
    // Sent by the service itself (see MprisService::refresh).
    void Seeked(qlonglong position);

  private:
    MprisService* service_;
};

} // namespace mpris
