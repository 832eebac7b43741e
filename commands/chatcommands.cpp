#include "commands/chatcommands.h"

#include "common/randompick.h"
#include "common/rounding.h"
#include "common/textreplace.h"
#include "common/waits.h"
#include "hostlink/hostlink.h"
#include "library/playlist.h"
#include "library/songpath.h"

#include <cmath>
#include <cstdio>
#include <deque>
#include <iostream>
#include <limits>
#include <unistd.h>

namespace commands {

namespace {

const QString kSection = QStringLiteral("mp3dir");

QString reply(const QString& text) {
    return ReplyPrefix() + text;
}

void say(const QString& line) {
    hostlink::SendChatLine(line);
}

// A file name without any ".mp3", in any letter case, wherever it stands.
QString bareName(QString name) {
    return common::ReplaceAllNoCase(name, QStringLiteral(".mp3"), QString());
}

// A number as typed by a user: blanks around it allowed, nothing else.
bool readNumber(const QString& text, double* value) {
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(v))
        return false;
    *value = v;
    return true;
}

int clampToInt(double v) {
    if (v <= std::numeric_limits<int>::min())
        return std::numeric_limits<int>::min();
    if (v >= std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    return static_cast<int>(v);
}

QString twoDigits(long long n) {
    return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'));
}

} // namespace

QString ReplyPrefix() {
    return QStringLiteral("«¬» Quorvel Player ¬ ");
}

QString CreditLine() {
    return ReplyPrefix() + QStringLiteral("\\›y Vundo");
}

QString AdvertLine(const QString& downloadPageAddress) {
    return QStringLiteral("«¬» < a href=") + downloadPageAddress +
           QStringLiteral("></U>get it here</A>");
}

QString LoadedLine() {
    return QStringLiteral("«¬» loaded ¬ by ") + hostlink::SignedOnName().toLower();
}

QString UnloadedLine() {
    return QStringLiteral("«¬» unloaded ¬ by ") + hostlink::SignedOnName().toLower();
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
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    ::_exit(0);
}

struct ChatCommands::Impl {
    explicit Impl(CommandDeps deps) : d(std::move(deps)) {}

    CommandDeps d;
    WindowControl* window = nullptr;

    using Handler = void (Impl::*)(const QString& whatSaid, qsizetype firstSpace);
    struct Command {
        const char* word;
        Handler handler;
    };

    // Compared in this order, each word exactly.
    static const Command kCommands[29];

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

    void dispatch(const QString& screenName, const QString& whatSaid) {
        const QString me = hostlink::SignedOnName();
        // Nobody signed on means nobody may command, not even a sender without a name.
        if (me.isEmpty() || screenName != me)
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
            run(whatSaid);
        }
    }

    void run(const QString& whatSaid) {
        const qsizetype firstSpace = whatSaid.indexOf(QLatin1Char(' ')) + 1;
        const QString word = firstSpace ? whatSaid.left(firstSpace - 1) : whatSaid;
        for (const Command& c : kCommands) {
            if (word == QLatin1String(c.word)) {
                (this->*c.handler)(whatSaid, firstSpace);
                return;
            }
        }
    }

    QString songPath(const QString& name) const {
        return library::SongPath(d.File1.folder(), name);
    }

    // Player commands.

    void pause(const QString&, qsizetype) {
        d.player.pause();
        say(reply(QStringLiteral("Paused")));
    }

    void resume(const QString&, qsizetype) {
        d.player.play();
        say(reply(QStringLiteral("Resumed")));
    }

    void stop(const QString&, qsizetype) {
        say(reply(QStringLiteral("Stopped")));
        d.player.stop();
    }

    void mute(const QString&, qsizetype) {
        say(reply(QStringLiteral("muted")));
        d.player.setMute(true);
    }

    void unmute(const QString&, qsizetype) {
        say(reply(QStringLiteral("unmuted")));
        d.player.setMute(false);
    }

    void repeatOn(const QString&, qsizetype) {
        d.player.setPlayCount(0);
        say(reply(QStringLiteral("repeat now enabled")));
    }

    void repeatOff(const QString&, qsizetype) {
        d.player.setPlayCount(1);
        say(reply(QStringLiteral("repeat now disabled")));
    }

    void volume(const QString& whatSaid, qsizetype firstSpace) {
        if (whatSaid.size() <= 4)
            return;
        const QString argument = firstSpace ? whatSaid.mid(firstSpace) : whatSaid;
        double percent = 0;
        if (!readNumber(argument, &percent) || percent > 100) {
            say(reply(QStringLiteral("Invalid Property Assignment")));
            return;
        }
        common::WaitCheckFirst(0);
        d.player.setVolume(clampToInt(common::roundHalfEven(percent * 25 - 2500)));
        say(reply(QStringLiteral("Volume at ") + argument + QLatin1Char('%')));
        d.form.Label2 = argument;
        d.settings.write(kSection, QStringLiteral("vol"), argument);
    }

    void volumeQuery(const QString&, qsizetype) {
        say(reply(QStringLiteral("vol: ") + d.settings.read(kSection, QStringLiteral("vol")) +
                  QLatin1Char('%')));
    }

    void balance(const QString&, qsizetype) {
        QString text = QString::number(d.player.balance());
        common::ReplaceAllNoCase(text, QStringLiteral("0"), QStringLiteral("center"));
        say(reply(QStringLiteral("balance: ") + text));
    }

    void bandwidth(const QString&, qsizetype) {
        say(reply(QStringLiteral("bandwith: ") + QString::number(d.player.bandwidth())));
    }

    void length(const QString&, qsizetype) {
        const double duration = d.player.duration();
        long long seconds = std::isfinite(duration) && duration > 0
                                ? static_cast<long long>(common::roundHalfEven(duration))
                                : 0;
        long long minutes = 0;
        while (seconds > 59) {
            common::PumpOnce();
            seconds -= 60;
            ++minutes;
        }
        say(reply(QStringLiteral("total time: ") + twoDigits(minutes) + QLatin1Char(':') +
                  twoDigits(seconds)));
    }

    void minimize(const QString&, qsizetype) {
        if (window)
            window->hideMainWindow();
        say(reply(QStringLiteral("minimized")));
    }

    void maximize(const QString&, qsizetype) {
        if (window)
            window->showMainWindow();
        say(reply(QStringLiteral("maximized")));
    }

    // Song search and choice.

    void play(const QString& whatSaid, qsizetype) {
        const QString argument = whatSaid.mid(6);
        if (d.form.awaitingChoice) {
            choose(argument);
            return;
        }
        // ".play" alone names nothing to search for.
        if (whatSaid.size() < 6)
            return;
        PlayIt(argument);
    }

    void PlayIt(const QString& sstring) {
        for (int i : d.File1.positionsHolding(sstring))
            d.form.List2.append(d.File1.fileName(i));
        const qsizetype matches = d.form.List2.size();
        if (matches == 1) {
            const QString name = d.form.List2.first();
            d.form.List2.clear();
            if (d.player.open(songPath(name)))
                say(reply(QLatin1Char('[') + bareName(name) + QLatin1Char(']')));
            else
                say(reply(QStringLiteral("[cannot play ") + bareName(name) + QLatin1Char(']')));
            return;
        }
        if (matches == 0) {
            say(reply(QStringLiteral("[no strings found]")));
            return;
        }
        say(reply(QStringLiteral("[multiple strings found]")));
        for (qsizetype i = 0; i < matches; ++i) {
            // A choice made in a nested run may have emptied the offer meanwhile.
            if (i >= d.form.List2.size())
                break;
            say(QStringLiteral("«¬» [") + QString::number(i) + QStringLiteral(") ") +
                d.form.List2.at(i) + QLatin1Char(']'));
            common::WaitCheckFirst(1);
        }
        if (d.form.List2.isEmpty())
            return;
        say(reply(QStringLiteral("[type ''.play'' and 0 - ") +
                  QString::number(d.form.List2.size() - 1) + QStringLiteral(" or ''.cancel'']")));
        d.form.awaitingChoice = true;
    }

    void choose(const QString& numberText) {
        double value = 0;
        if (readNumber(numberText, &value)) {
            const double n = common::roundHalfEven(value);
            if (n >= 0 && n <= static_cast<double>(d.form.List2.size()) - 1) {
                const QString name = d.form.List2.at(static_cast<qsizetype>(n));
                if (d.player.open(songPath(name))) {
                    say(reply(QStringLiteral("playing [") + bareName(name) + QLatin1Char(']')));
                    d.form.awaitingChoice = false;
                    d.form.List2.clear();
                    return;
                }
            }
        }
        say(reply(QStringLiteral("[invaled number]")));
    }

    void cancel(const QString&, qsizetype) {
        if (!d.form.awaitingChoice)
            return;
        d.form.List2.clear();
        d.form.awaitingChoice = false;
        say(reply(QStringLiteral("[multiple strings cancelled]")));
    }

    void rand(const QString&, qsizetype) { PlayRandomSong(); }

    void PlayRandomSong() {
        const int count = d.File1.count();
        d.File1.setSelectedIndex(static_cast<int>(common::RandomOneTo(count)) - 1);
        const QString folder = d.File1.folder();
        const QString path = songPath(d.File1.selectedName());
        d.player.open(path);
        d.player.play();
        // The name as the song list shows it, the joining "/" dropped.
        QString name = path;
        common::ReplaceAllNoCase(name, folder, QString());
        common::ReplaceAllNoCase(name, QStringLiteral("\\"), QString());
        if (name.startsWith(QLatin1Char('/')))
            name.remove(0, 1);
        say(reply(QStringLiteral("Playing [") + name + QLatin1Char(']')));
    }

    void ran(const QString& whatSaid, qsizetype firstSpace) {
        PlayRandomGrp(firstSpace ? whatSaid.mid(firstSpace) : whatSaid);
    }

    void PlayRandomGrp(const QString& RndFile) {
        if (RndFile == QLatin1String(".ran"))
            return;
        // A trimmed text lies within the trimmed name wherever it lies within the name.
        for (int i : d.File1.positionsHolding(RndFile.trimmed()))
            d.form.RandFileList.append(d.File1.fileName(i));
        const qsizetype matches = d.form.RandFileList.size();
        if (matches == 0) {
            say(QStringLiteral("not found ") + RndFile.toLower());
            return;
        }
        const QString chosen = matches == 1 ? d.form.RandFileList.first()
                                            : d.form.RandFileList.at(common::RandomIndex(matches));
        d.form.RandFileList.clear();
        if (!d.player.open(songPath(chosen))) {
            say(reply(QStringLiteral("[cannot play ") + bareName(chosen) + QLatin1Char(']')));
            return;
        }
        d.form.File = chosen;
        say(QStringLiteral("random - ") + bareName(d.form.File).toLower());
    }

    // ".pa": a single loop plays the folder. A ".pa" said while it runs starts its pass
    // itself, hands the pass to that loop and returns, so passes never nest. ".pl" runs the
    // same passes over the songs of a playlist instead of the song list.
    struct PassSource {
        bool playlist = false;
        QStringList names; // the playlist's songs
    };
    struct PlayAll {
        bool looping = false;
        int generation = 0; // moves whenever a pass starts playing
        int passSize = 0;   // songs in the pass, counted at its start
        int position = 0;   // the pass's song that plays now
        PassSource source;
    } pa;

    static constexpr int kNonePlayable = -1;
    static constexpr int kTakenOver = -2;

    // The song list is read at each step, so that a changed list is seen.
    int passCount(const PassSource& source) const {
        return source.playlist ? static_cast<int>(source.names.size()) : d.File1.count();
    }
    QString passName(const PassSource& source, int i) const {
        return source.playlist ? source.names.value(i) : d.File1.fileName(i);
    }

    // Opens and announces the first song at or after `from` that plays, skipping the
    // others silently; the pump runs after each refused song so that a folder of
    // unplayable files neither floods the room nor holds up other events. Gives its
    // position, kNonePlayable, or kTakenOver when another pass started meanwhile.
    int openPlayable(const PassSource& source, int from, int passSize, int generation) {
        for (int i = from; i < passSize; ++i) {
            // The list may have shrunk meanwhile: positions past its end are skipped.
            if (i >= passCount(source))
                continue;
            const QString name = passName(source, i);
            if (d.player.open(songPath(name))) {
                say(reply(QStringLiteral("playing [ ") + name + QStringLiteral(" ]")));
                return i;
            }
            common::PumpOnce();
            if (pa.generation != generation)
                return kTakenOver;
        }
        return kNonePlayable;
    }

    // Starts a pass from the top. False when it cannot: an empty folder ends quietly,
    // one with nothing playable says so; also false when another pass took over.
    bool startPass(const PassSource& source) {
        const int n = passCount(source);
        if (n == 0)
            return false;
        const int generation = pa.generation;
        const int first = openPlayable(source, 0, n, generation);
        if (first == kTakenOver)
            return false;
        if (first == kNonePlayable) {
            say(reply(QStringLiteral("[nothing playable]")));
            return false;
        }
        ++pa.generation;
        pa.passSize = n;
        pa.position = first;
        pa.source = source;
        return true;
    }

    // Waits through the song that plays now; false when another pass took over.
    bool waitForSong(int generation) {
        const auto takenOver = [this, generation] { return pa.generation != generation; };
        if (common::WaitPumpFirstUnless(4, takenOver))
            return false;
        const double duration = d.player.duration();
        const double rounded =
            std::isfinite(duration) && duration > 0 ? common::roundHalfEven(duration) : 0.0;
        return !common::WaitPumpFirstUnless(clampToInt(rounded), takenOver);
    }

    void playAll(const QString&, qsizetype) { playPasses(PassSource{}); }

    void playPasses(const PassSource& source) {
        if (!startPass(source) || pa.looping)
            return;
        pa.looping = true;
        const struct Unloop {
            bool& looping;
            ~Unloop() { looping = false; }
        } unloop{pa.looping};
        for (;;) {
            const int generation = pa.generation;
            if (!waitForSong(generation))
                continue; // the newer pass's first song plays now
            const int next = openPlayable(pa.source, pa.position + 1, pa.passSize, generation);
            if (next >= 0)
                pa.position = next;
            else if (next == kNonePlayable && !startPass(pa.source) && pa.generation == generation)
                return;
        }
    }

    // Playlists.

    static constexpr int kPlaylistLines = 10;
    QStringList offeredPlaylists; // the matches of the last ".pl" search that found several

    void playlist(const QString& whatSaid, qsizetype firstSpace) {
        if (!firstSpace)
            return;
        const QString text = whatSaid.mid(firstSpace);
        double number = 0;
        if (!offeredPlaylists.isEmpty() && readNumber(text, &number)) {
            const double n = common::roundHalfEven(number);
            if (n < 0 || n > static_cast<double>(offeredPlaylists.size()) - 1) {
                say(reply(QStringLiteral("[invaled number]")));
                return;
            }
            const QString chosen = offeredPlaylists.at(static_cast<qsizetype>(n));
            offeredPlaylists.clear();
            playPlaylist(chosen);
            return;
        }
        const library::SongNames& lists = d.File1.playlists();
        QStringList found;
        for (int i : lists.holding(text))
            found.append(lists.at(i));
        if (found.isEmpty()) {
            say(reply(QStringLiteral("[no playlists found]")));
            return;
        }
        if (found.size() == 1) {
            offeredPlaylists.clear();
            playPlaylist(found.first());
            return;
        }
        offeredPlaylists = found;
        say(reply(QStringLiteral("[multiple playlists found]")));
        for (qsizetype i = 0; i < found.size(); ++i)
            say(QStringLiteral("«¬» [") + QString::number(i) + QStringLiteral(") ") + found.at(i) +
                QLatin1Char(']'));
        say(reply(QStringLiteral("[type ''.pl'' and 0 - ") + QString::number(found.size() - 1) +
                  QStringLiteral("]")));
    }

    void playPlaylist(const QString& name) {
        PassSource source{true, library::ReadPlaylist(d.File1.folder(), name)};
        say(reply(QStringLiteral("playlist [") + name + QLatin1Char(']')));
        if (source.names.isEmpty()) {
            say(reply(QStringLiteral("[nothing playable]")));
            return;
        }
        playPasses(source);
    }

    void playlistQuery(const QString&, qsizetype) {
        const library::SongNames& lists = d.File1.playlists();
        const int count = lists.size();
        say(reply(QStringLiteral("playlists [") + QString::number(count) + QLatin1Char(']')));
        for (int i = 0; i < count && i < kPlaylistLines; ++i)
            say(QStringLiteral("«¬» [") + lists.at(i) + QLatin1Char(']'));
        if (count > kPlaylistLines)
            say(QStringLiteral("«¬» [and ") + QString::number(count - kPlaylistLines) +
                QStringLiteral(" more]"));
    }

    // Music folder.

    // A large library takes a while to list: the program's events keep flowing meanwhile,
    // as in any wait, and commands said then see the list as it was.
    static void keepAnswering() { common::waitEnvironment().pump->pumpOnce(0.05); }

    void dir(const QString& whatSaid, qsizetype) {
        const QString folder = whatSaid.mid(5);
        if (!d.File1.setFolder(folder, keepAnswering)) {
            say(reply(QStringLiteral("error: Path not found")));
            return;
        }
        d.settings.write(kSection, QStringLiteral("dir"), folder);
        say(reply(QStringLiteral("dir is ") + folder));
    }

    void dirQuery(const QString&, qsizetype) {
        say(reply(QStringLiteral("dir: ") + d.settings.read(kSection, QStringLiteral("dir"))));
    }

    void refreshDir(const QString&, qsizetype) {
        d.File1.refresh(keepAnswering);
        say(reply(QStringLiteral("mp3 list refreshed")));
    }

    void songCount(const QString&, qsizetype) {
        say(reply(QStringLiteral("total mp³'s [") + QString::number(d.File1.count()) +
                  QLatin1Char(']')));
    }

    // Room ignore.

    void ignoreX(const QString& whatSaid, qsizetype firstSpace) {
        if (firstSpace)
            ignoreMembers(whatSaid.mid(3), QStringLiteral("[X]'ed "));
    }

    void ignoreUnx(const QString& whatSaid, qsizetype firstSpace) {
        if (firstSpace)
            ignoreMembers(whatSaid.mid(5), QStringLiteral("un[X]'ed "));
    }

    void ignoreMembers(const QString& argument, const QString& replyText) {
        d.form.List3.clear();
        d.form.List4.clear();
        hostlink::CollectChatMembers(d.form.List3, false);
        const QString needle = argument.toLower();
        for (const QString& member : std::as_const(d.form.List3)) {
            if (!member.isEmpty() && member.toLower().contains(needle))
                d.form.List4.append(member);
        }
        // A nested ".x" refills the shared lists; this run goes on with its own selection
        // so that it neither skips its members nor flips the nested run's ones back.
        const QStringList selected = d.form.List4;
        for (const QString& member : selected) {
            common::WaitCheckFirst(1);
            hostlink::ToggleIgnoreNamed(member);
            common::WaitCheckFirst(0);
            say(reply(replyText + member));
        }
    }

    // Announcements and exit.

    void AnnounceLoad() {
        say(CreditLine());
        common::WaitPumpFirst(1);
        say(LoadedLine());
    }

    void AnnounceCredits(int waitSeconds) {
        say(CreditLine());
        common::WaitPumpFirst(waitSeconds);
        say(AdvertLine(d.downloadPageAddress));
    }

    void AnnounceUnload() {
        say(CreditLine());
        common::WaitPumpFirst(1);
        say(UnloadedLine());
    }

    void adv(const QString&, qsizetype) { AnnounceCredits(0); }

    void exitProgram(const QString&, qsizetype) {
        AnnounceUnload();
        d.end.endNow();
    }
};

// clang-format off
const ChatCommands::Impl::Command ChatCommands::Impl::kCommands[29] = {
    {".pause", &Impl::pause},
    {".x", &Impl::ignoreX},
    {".unx", &Impl::ignoreUnx},
    {".bw?", &Impl::bandwidth},
    {".bal?", &Impl::balance},
    {".resume", &Impl::resume},
    {".adv", &Impl::adv},
    {".cancel", &Impl::cancel},
    {".exit", &Impl::exitProgram},
    {".vol", &Impl::volume},
    {".vol?", &Impl::volumeQuery},
    {".rand", &Impl::rand},
    {".play", &Impl::play},
    {".stop", &Impl::stop},
    {".mute", &Impl::mute},
    {".xmute", &Impl::unmute},
    {".dir", &Impl::dir},
    {".mp3s?", &Impl::songCount},
    {".dir?", &Impl::dirQuery},
    {".min", &Impl::minimize},
    {".max", &Impl::maximize},
    {".length", &Impl::length},
    {".refdir", &Impl::refreshDir},
    {".rep", &Impl::repeatOn},
    {".xrep", &Impl::repeatOff},
    {".pa", &Impl::playAll},
    {".ran", &Impl::ran},
    {".pl", &Impl::playlist},
    {".pl?", &Impl::playlistQuery},
};
// clang-format on

ChatCommands::ChatCommands(CommandDeps deps) : d(new Impl(std::move(deps))) {}

ChatCommands::~ChatCommands() {
    delete d;
}

void ChatCommands::setWindowControl(WindowControl* window) {
    d->window = window;
}

void ChatCommands::Chat1_ChatMsg(const QString& Screen_Name, const QString& What_Said) {
    d->dispatch(Screen_Name, What_Said);
}

void ChatCommands::RunLocalCommand(const QString& What_Said) {
    d->enqueue(What_Said);
}

void ChatCommands::AnnounceLoad() {
    d->AnnounceLoad();
}

void ChatCommands::AnnounceCredits(int waitSeconds) {
    d->AnnounceCredits(waitSeconds);
}

void ChatCommands::AnnounceUnload() {
    d->AnnounceUnload();
}

void ChatCommands::PlayRandomSong() {
    d->PlayRandomSong();
}

} // namespace commands
