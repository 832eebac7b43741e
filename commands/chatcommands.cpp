#include "commands/chatcommands.h"

#include "commands/commandcontext.h"
#include "commands/commandtable.h"
#include "commands/listencommands.h"
#include "commands/statekeeper.h"
#include "stream/broadcaster.h"

#include <QMetaObject>
#include <QObject>
#include <QTimer>

#include <cstdio>
#include <deque>
#include <mutex>
#include <unistd.h>

namespace commands {

QString ReplyPrefix() {
    return QStringLiteral("«¬» Quorvel Player ¬ ");
}

QStringList HelpLines() {
    return {
        QString(33, QLatin1Char(' ')) + QStringLiteral("Mp³ Player Options") +
            QString(7, QLatin1Char(' ')),
        QStringLiteral("* - means something goes after command, like a song, etc.."),
        QStringLiteral(".pause - pauses the playing mp3"),
        QStringLiteral(".resume - resumes the paused mp3"),
        QStringLiteral(".exit - exits the program"),
        QStringLiteral(".vol * - changes the volume of the mp3"),
        QStringLiteral(".rand - plays random mp3"),
        QStringLiteral(".play * - plays a specific song"),
        QStringLiteral(".stop - stops the playing mp3"),
        QStringLiteral(".mute - mutes playing mp3"),
        QStringLiteral(".xmute - unmutes playing muted mp3"),
        QStringLiteral(".dir * - sets the mp3 directory"),
        QStringLiteral(".mp3s? - tells how many mp3's are playing"),
        QStringLiteral(".min - minimises the mp3 player form"),
        QStringLiteral(".max - un minimises the mp3 player form"),
        QStringLiteral(".length - tells how long the song is"),
        QStringLiteral(".refdir - refreshes the current directory"),
        QStringLiteral(".rep - repeats the song thats playing"),
        QStringLiteral(".xrep - stops the repeating process"),
    };
}

void ProcessEnd::endNow() {
    // Everything the program prints goes through C's streams (no iostreams: their start-up
    // alone costs memory).
    std::fflush(nullptr);
    ::_exit(0);
}

// The player tells of a song's end, and the stream of its link, from their own threads; this
// lets the news reach the commands, on their thread, only while they exist.
struct SongEndGuard {
    std::mutex mutex;
    QObject* receiver = nullptr;
    std::function<void()> ended;
    std::function<void(const QString&)> failed;
    std::function<void(const QString&)> titled;

    // Runs `what` of the guard with the text on the commands' thread, while they exist.
    void post(std::function<void(const QString&)> SongEndGuard::*what, const QString& text,
              const std::shared_ptr<SongEndGuard>& self) {
        std::lock_guard lock(mutex);
        if (receiver)
            QMetaObject::invokeMethod(
                receiver,
                [self, what, text] {
                    if ((*self).*what)
                        ((*self).*what)(text);
                },
                Qt::QueuedConnection);
    }
};

struct ChatCommands::Impl {
    explicit Impl(CommandDeps deps) : c(std::move(deps)), groups(c) {}

    CommandContext c;
    CommandGroups groups;
    QObject receiver;
    std::shared_ptr<SongEndGuard> endGuard = std::make_shared<SongEndGuard>();
    std::unique_ptr<StateKeeper> keeper;

    void noteChange() const {
        if (keeper)
            keeper->noteChange();
    }

    // Lines said during a wait run nested in it; deeper than this they wait in
    // `deferred` until a run ends, so that a burst of lines cannot exhaust the stack.
    static constexpr int kMaxNestedRuns = 64;
    int runs = 0;
    std::deque<QString> deferred;

    struct Count {
        explicit Count(int& n) : n(n) { ++n; }
        ~Count() { --n; }
        int& n;
    };

    void dispatch(const QString& screenName, const QString& whatSaid,
                  const QString* signedOnThen = nullptr) {
        const QString me = c.d.room.signedOnName();
        const QString& signedOn = signedOnThen ? *signedOnThen : me;
        // Nobody signed on means nobody may command, not even a sender without a name.
        if (me.isEmpty() || signedOn.isEmpty() || screenName != signedOn)
            return;
        enqueue(whatSaid);
    }

    void enqueue(const QString& whatSaid) {
        if (whatSaid.isEmpty() || whatSaid.front() != QLatin1Char('.'))
            return;
        // Behind any line still deferred, so that commands start in the order said.
        deferred.push_back(whatSaid);
        runDeferred();
    }

    // Runs deferred lines, oldest first, while there is room for another nested run;
    // each run that ends makes room for the next one here.
    void runDeferred() {
        while (runs < kMaxNestedRuns && !deferred.empty()) {
            const QString whatSaid = std::move(deferred.front());
            deferred.pop_front();
            const Count running(runs);
            // Before as well: a command that waits (".pa") changes what plays meanwhile.
            noteChange();
            run(whatSaid);
            noteChange();
            lookAheadSoon();
        }
    }

    // The song to play next is read ahead, once what is running now has settled which.
    void lookAheadSoon() {
        if (c.d.loudnessIndex)
            QMetaObject::invokeMethod(&receiver, [this] { lookAhead(); }, Qt::QueuedConnection);
    }
    void lookAhead() {
        const QString name =
            !c.playback.queue.isEmpty() ? c.playback.queue.front() : c.pass.upcoming();
        if (!name.isEmpty())
            c.d.loudnessIndex->ahead(name);
    }

    // The word is the line up to its first space; its argument is what follows that space.
    void run(const QString& whatSaid) {
        const qsizetype space = whatSaid.indexOf(QLatin1Char(' '));
        const QString word = space >= 0 ? whatSaid.left(space) : whatSaid;
        if (const CommandWord* command = FindCommand(word))
            command->run(groups,
                         Argument{space >= 0 ? whatSaid.mid(space + 1) : QString(), space >= 0});
    }
};

ChatCommands::ChatCommands(CommandDeps deps) : d(new Impl(std::move(deps))) {
    // The indexes follow every listing of the song list, and one filled before the commands
    // existed.
    library::SongList& songs = d->c.d.File1;
    const auto followListings = [&](auto* index) {
        if (!index)
            return;
        const auto follow = [index, &songs] { index->update(songs.folder(), songs.songNames()); };
        QObject::connect(&songs, &library::SongList::listed, &d->receiver, follow);
        if (songs.count() > 0)
            follow();
    };
    followListings(d->c.d.tagIndex);
    followListings(d->c.d.loudnessIndex);
    if (d->c.d.loudnessIndex)
        d->c.playback.opened = [this] { d->lookAheadSoon(); };
    d->endGuard->receiver = &d->receiver;
    d->endGuard->ended = [this] {
        d->groups.songs.songEnded();
        d->noteChange();
    };
    d->endGuard->failed = [this](const QString& why) { d->groups.streams.failed(why); };
    d->endGuard->titled = [this](const QString& title) { d->groups.streams.titleChanged(title); };
    d->c.d.player.setFailureHandler([guard = d->endGuard](const QString& why) {
        guard->post(&SongEndGuard::failed, why, guard);
    });
    d->c.d.player.setTitleHandler([guard = d->endGuard](const QString& title) {
        guard->post(&SongEndGuard::titled, title, guard);
    });
    d->c.d.player.setEndHandler([guard = d->endGuard] {
        std::lock_guard lock(guard->mutex);
        if (guard->receiver)
            QMetaObject::invokeMethod(
                guard->receiver,
                [guard] {
                    if (guard->ended)
                        guard->ended();
                },
                Qt::QueuedConnection);
    });
}

ChatCommands::~ChatCommands() {
    d->keeper.reset();
    d->c.d.player.setEndHandler(nullptr);
    d->c.d.player.setFailureHandler(nullptr);
    d->c.d.player.setTitleHandler(nullptr);
    if (d->c.listen.broadcaster)
        d->c.listen.broadcaster->setReport(nullptr);
    {
        std::lock_guard lock(d->endGuard->mutex);
        d->endGuard->receiver = nullptr;
        d->endGuard->ended = nullptr;
        d->endGuard->failed = nullptr;
        d->endGuard->titled = nullptr;
    }
    delete d;
}

void ChatCommands::setWindowControl(WindowControl* window) {
    d->c.window = window;
}

void ChatCommands::setListenAlong(ListenAlong listen) {
    d->c.listen = std::move(listen);
    if (stream::Broadcaster* broadcaster = d->c.listen.broadcaster) {
        // Reports come on the sender's thread: said on this one, while the commands live.
        // The address is posted when the server has the mount, not before.
        broadcaster->setReport([guard = d->endGuard, room = &d->c.d.room,
                                url = d->c.listen.url](stream::BroadcastNews news,
                                                       const QString& line) {
            const QString text = news == stream::BroadcastNews::OnAir ? onAirLine(url) : line;
            std::lock_guard lock(guard->mutex);
            if (guard->receiver)
                QMetaObject::invokeMethod(
                    guard->receiver, [room, text] { room->say(reply(text)); },
                    Qt::QueuedConnection);
        });
    }
}

void ChatCommands::setModeChangeHandler(std::function<void()> handler) {
    d->c.modeChanged = std::move(handler);
}

bool ChatCommands::shuffle() const {
    return d->c.pass.shuffle();
}

bool ChatCommands::playlistRepeats() const {
    return d->c.pass.repeatFollowed();
}

void ChatCommands::PlaySong(const QString& name) {
    d->c.playback.playNamed(name);
    d->noteChange();
}

void ChatCommands::Chat1_ChatMsg(const QString& Screen_Name, const QString& What_Said) {
    d->dispatch(Screen_Name, What_Said);
}

void ChatCommands::Chat1_ChatMsg(const QString& Screen_Name, const QString& What_Said,
                                 const QString& Signed_On_Then) {
    d->dispatch(Screen_Name, What_Said, &Signed_On_Then);
}

void ChatCommands::RunLocalCommand(const QString& What_Said) {
    d->enqueue(What_Said);
}

void ChatCommands::AnnounceLoad() {
    d->groups.announce.AnnounceLoad();
}

void ChatCommands::AnnounceCredits(int waitSeconds) {
    d->groups.announce.AnnounceCredits(waitSeconds);
}

void ChatCommands::AnnounceUnload() {
    d->groups.announce.AnnounceUnload();
}

void ChatCommands::PlayRandomSong() {
    d->groups.songs.PlayRandomSong();
    d->noteChange();
}

void ChatCommands::ApplyKeptVolume() {
    d->groups.player.applyKeptVolume();
}

void ChatCommands::ApplyKeptLoudness() {
    d->groups.player.applyKeptLoudness();
}

void ChatCommands::KeepState(std::unique_ptr<library::StateStore> store,
                             std::function<void(const QString& message)> report,
                             WritePacing pacing) {
    d->keeper = std::make_unique<StateKeeper>(d->c, std::move(store), std::move(report), pacing);
}

void ChatCommands::PickUpKeptState() {
    if (!d->keeper)
        return;
    // From the event loop: taking up a folder pass waits through its songs, as ".pa" does.
    QTimer::singleShot(0, &d->receiver, [this] {
        if (d->keeper)
            d->keeper->pickUp();
    });
}

void ChatCommands::NoteStateChange() {
    d->noteChange();
}

void ChatCommands::KeepStateNow() {
    if (d->keeper)
        d->keeper->keepNow();
}

} // namespace commands
