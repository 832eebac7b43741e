/*
 * Answers media-panel calls from the player and the MprisDeps callbacks, and signals the bus when
 * something shown has changed. Actions are put off to the event loop and mostly become chat
 * commands, while property reads ask the player at once. In the other direction, the player's
 * change handler queues refresh(), which compares current values with the last ones sent and
 * signals the differences. registerOn() must succeed first: until service_ is set, refresh() sends
 * nothing.
 */
#include "mpris/mprisservice.h"

#include "mpris/mprisadaptors.h"
#include "mpris/mprisstate.h"

#include "library/songpath.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFileInfo>
#include <QMetaObject>
#include <QTimer>
#include <QUrl>

#include <cmath>
#include <mutex>
#include <unistd.h>

namespace mpris {

namespace {

const QString kObjectPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString kPlayerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");

} // namespace

// The player reports changes from its own thread; this lets such a report reach the
// service only while it exists.
struct MprisService::Guard {
    // Held while the handler checks and uses the pointer and while the destructor clears it, so
    // the service cannot vanish between the two.
    std::mutex mutex;
    MprisService* service = nullptr;
};

MprisService::MprisService(MprisDeps deps, QObject* parent)
    : QObject(parent), d_(std::move(deps)), guard_(std::make_shared<Guard>()), bus_(QString()) {
    // Not stored: the adaptors are children of the service, which owns them.
    new RootAdaptor(this, d_.desktopEntry);
    new PlayerAdaptor(this);
    guard_->service = this;
    // The handler holds its own reference to the guard and not to the service, so a late call
    // still finds a valid mutex.
    d_.player.setChangeHandler([guard = guard_] {
        std::lock_guard lock(guard->mutex);
        // Queued, so that refresh() runs on the service's thread; the sent values and the track
        // counter it touches have no lock.
        if (guard->service)
            QMetaObject::invokeMethod(guard->service, &MprisService::refresh, Qt::QueuedConnection);
    });
}

MprisService::~MprisService() {
    d_.player.setChangeHandler(nullptr);
    {
        // A handler already running either posts its call before this, and Qt discards that call
        // with the object, or finds null and does nothing.
        std::lock_guard lock(guard_->mutex);
        guard_->service = nullptr;
    }
    if (!service_.isEmpty()) {
        bus_.unregisterObject(kObjectPath);
        bus_.unregisterService(service_);
    }
}

bool MprisService::registerOn(const QDBusConnection& bus, QString* why) {
    if (!bus.isConnected()) {
        *why =
            bus.lastError().isValid() ? bus.lastError().message() : QStringLiteral("not connected");
        return false;
    }
    bus_ = bus;
    // ExportAdaptors offers just the adaptors' interfaces, not the service's own members. The
    // object goes up before the name, so a client that sees the name appear can call it straight
    // away.
    if (!bus_.registerObject(kObjectPath, this, QDBusConnection::ExportAdaptors)) {
        *why = QStringLiteral("cannot offer %1").arg(kObjectPath);
        return false;
    }
    const QString name = QStringLiteral("org.mpris.MediaPlayer2.quorvel");
    // With process id 4321 the second choice is org.mpris.MediaPlayer2.quorvel.instance4321.
    const QString names[] = {name,
                             name + QStringLiteral(".instance") + QString::number(::getpid())};
    for (const QString& candidate : names) {
        if (bus_.registerService(candidate)) {
            service_ = candidate;
            break;
        }
    }
    // Neither name was granted, so the object is withdrawn again and service_ stays empty.
    if (service_.isEmpty()) {
        bus_.unregisterObject(kObjectPath);
        *why = bus_.lastError().message();
        return false;
    }
    // Taken as already sent, so the first refresh() reports only what changed after registration,
    // and earlier seeks raise no Seeked.
    sentStatus_ = playbackStatus();
    sentMetadata_ = metadata();
    sentVolume_ = volume();
    sentLoop_ = loopStatus();
    sentShuffle_ = shuffle();
    sentSeeks_ = d_.player.seekCount();
    return true;
}

void MprisService::Raise() {
    QTimer::singleShot(0, this, [this] {
        if (d_.raise)
            d_.raise();
    });
}

void MprisService::Quit() {
    runLater(QStringLiteral(".exit"));
}

void MprisService::Play() {
    runLater(QStringLiteral(".resume"));
}

void MprisService::Pause() {
    runLater(QStringLiteral(".pause"));
}

void MprisService::PlayPause() {
    // Decided when it runs, after any press before it, so two quick presses toggle twice.
    QTimer::singleShot(0, this, [this] {
        if (d_.runCommand)
            d_.runCommand(playPauseCommand(d_.player.state()));
    });
}

void MprisService::Stop() {
    runLater(QStringLiteral(".stop"));
}

void MprisService::Next() {
    runLater(QStringLiteral(".next"));
}

void MprisService::Previous() {
    runLater(QStringLiteral(".prev"));
}

void MprisService::Seek(qlonglong offsetMicros) {
    // Past the song's end is the next song, as the interface asks; before its start, its start.
    const double length = d_.player.knownDuration();
    // At 170 s of a 180 s song, an offset of 15000000 gives 185 and so the next song. With no
    // known length the check is skipped and the seek is passed on.
    if (length > 0 && d_.player.position() + double(offsetMicros) / 1e6 > length) {
        runLater(QStringLiteral(".next"));
        return;
    }
    runLater(seekCommand(offsetMicros));
}

void MprisService::SetPosition(const QDBusObjectPath& track, qlonglong positionMicros) {
    // Meant for another song, or outside this one: ignored, as the interface asks.
    const QVariantMap meta = metadata();
    if (track.path() != meta.value(QStringLiteral("mpris:trackid")).value<QDBusObjectPath>().path())
        return;
    // Should the metadata lack a length, it reads as 0 and only position 0 gets through.
    if (positionMicros < 0 ||
        positionMicros > meta.value(QStringLiteral("mpris:length")).toLongLong())
        return;
    runLater(positionCommand(positionMicros));
}

bool MprisService::OpenUri(const QString& uri, QString* why) {
    const QUrl url(uri);
    const QString folder = d_.musicFolder ? d_.musicFolder() : QString();
    if (!url.isLocalFile() || folder.isEmpty()) {
        *why = QStringLiteral("only file:// addresses of the music folder can be opened");
        return false;
    }
    // The address becomes a name within the folder, and the file check is made on the path built
    // back from that name, since the name is all that playSong receives.
    const QString name = library::SongNameOf(folder, folder, url.toLocalFile());
    if (name.isEmpty() || !QFileInfo(library::SongPath(folder, name)).isFile()) {
        *why = QStringLiteral("not a file in the music folder: %1").arg(url.toLocalFile());
        return false;
    }
    QTimer::singleShot(0, this, [this, name] {
        if (d_.playSong)
            d_.playSong(name);
    });
    // True means accepted and queued; how the playing itself turns out is not reported to the
    // caller.
    return true;
}

void MprisService::setLoopStatus(const QString& status) {
    // The commands are chosen from the state at the time of the call, then queued one by one.
    for (const QString& command : loopCommands(status, d_.player.playCount(), playlistRepeats()))
        runLater(command);
}

void MprisService::setShuffle(bool on) {
    runLater(on ? QStringLiteral(".shuffle") : QStringLiteral(".xshuffle"));
}

QString MprisService::loopStatus() const {
    // The qualifier is needed: inside the class, the plain name finds this member and not the free
    // function.
    return mpris::loopStatus(d_.player.playCount(), playlistRepeats());
}

bool MprisService::playlistRepeats() const {
    return d_.playlistRepeats && d_.playlistRepeats();
}

bool MprisService::shuffle() const {
    return d_.shuffle && d_.shuffle();
}

void MprisService::shownChanged() {
    refresh();
}

void MprisService::setVolume(double value) {
    const QString command = volumeCommand(value);
    // A NaN volume gives an empty command, which must not be run.
    if (!command.isEmpty())
        runLater(command);
}

QString MprisService::playbackStatus() const {
    return mpris::playbackStatus(d_.player.state());
}

QVariantMap MprisService::metadata() const {
    const player::PlayState state = d_.player.state();
    const QString file = state == player::PlayState::None ? QString() : d_.player.currentFile();
    // Never waits for a length still being found: the player reports it when known.
    return mpris::metadata(file, d_.player.knownDuration(), trackNumber(),
                           d_.songTags ? d_.songTags() : d_.player.tags(), covers_.urlFor(file));
}

double MprisService::volume() const {
    return volumeFromPlayer(d_.player.volume());
}

qlonglong MprisService::position() const {
    const double seconds = d_.player.position();
    // NaN and infinity are caught before the cast, where converting them would be undefined. 12.5
    // s gives 12500000; anything below zero gives 0.
    return std::isfinite(seconds) && seconds > 0 ? static_cast<qlonglong>(seconds * 1e6) : 0;
}

// Counts changes of file as seen by these calls: asked during A, A, B, A it gives 1, 1, 2, 3. The
// same file again keeps its number, and a change that comes and goes between two calls is missed.
quint64 MprisService::trackNumber() const {
    const QString file = d_.player.currentFile();
    if (file != trackFile_) {
        trackFile_ = file;
        ++trackNumber_;
    }
    return trackNumber_;
}

void MprisService::runLater(const QString& command) {
    QTimer::singleShot(0, this, [this, command] {
        if (d_.runCommand)
            d_.runCommand(command);
    });
}

// Each differing value is stored as sent when it is found, so several queued reports of one change
// lead to one signal.
void MprisService::refresh() {
    if (service_.isEmpty())
        return;
    QVariantMap changed;
    const QString status = playbackStatus();
    if (status != sentStatus_) {
        sentStatus_ = status;
        changed.insert(QStringLiteral("PlaybackStatus"), status);
    }
    const QVariantMap meta = metadata();
    if (meta != sentMetadata_) {
        sentMetadata_ = meta;
        changed.insert(QStringLiteral("Metadata"), meta);
    }
    const double vol = volume();
    if (vol != sentVolume_) {
        sentVolume_ = vol;
        changed.insert(QStringLiteral("Volume"), vol);
    }
    const QString loop = loopStatus();
    if (loop != sentLoop_) {
        sentLoop_ = loop;
        changed.insert(QStringLiteral("LoopStatus"), loop);
    }
    const bool shuffled = shuffle();
    if (shuffled != sentShuffle_) {
        sentShuffle_ = shuffled;
        changed.insert(QStringLiteral("Shuffle"), shuffled);
    }
    const unsigned long long seeks = d_.player.seekCount();
    // Several seeks since the last refresh, say a count going from 4 to 6, give one Seeked with
    // the position as it is now.
    if (seeks != sentSeeks_) {
        sentSeeks_ = seeks;
        QDBusMessage seeked =
            QDBusMessage::createSignal(kObjectPath, kPlayerInterface, QStringLiteral("Seeked"));
        seeked << position();
        bus_.send(seeked);
    }
    // A seek alone changes no property, so it ends here.
    if (changed.isEmpty())
        return;
    QDBusMessage signal =
        QDBusMessage::createSignal(kObjectPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                   QStringLiteral("PropertiesChanged"));
    // The arguments are the interface, the new values and the names of properties changed without
    // a value; the last is empty because values are always included.
    signal << kPlayerInterface << changed << QStringList();
    bus_.send(signal);
}

} // namespace mpris
