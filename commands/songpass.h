#pragma once

#include "commands/playback.h"
#include "library/songlist.h"
#include "player/mediaplayer.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace commands {

// The songs of a pass, read again at every step so that a change of the list shows.
class PassSongs {
  public:
    virtual ~PassSongs() = default;
    // How many songs there are now.
    virtual int count() const = 0;
    // The song's name at a position; "" outside 0..count() - 1.
    virtual QString name(int position) const = 0;
    // Whether these are the song list's songs as it stands, rather than a fixed list.
    virtual bool listed() const { return false; }
    // The name of the list the songs come from (a playlist's); "" for none.
    virtual QString title() const { return {}; }
};

// A fixed list of song names, from the list named `title` when given.
class NamedSongs : public PassSongs {
  public:
    explicit NamedSongs(QStringList names, QString title = {})
        : names_(std::move(names)), title_(std::move(title)) {}
    int count() const override { return int(names_.size()); }
    QString name(int position) const override { return names_.value(position); }
    QString title() const override { return title_; }
    const QStringList& names() const { return names_; }

  private:
    QStringList names_;
    QString title_;
};

// The song list as it stands at each step.
class ListedSongs : public PassSongs {
  public:
    explicit ListedSongs(const library::SongList& list) : list_(list) {}
    int count() const override { return list_.count(); }
    QString name(int position) const override { return list_.fileName(position); }
    bool listed() const override { return true; }

  private:
    const library::SongList& list_;
};

// Plays songs in turn, over and over, each announced "playing [ NAME ]". Two ways to go from
// one song to the next: play() waits through each song on the clock (4 s, then its length)
// with events flowing, the whole folder's timing; follow() returns at once and moves on when
// the player says a song has ended, as a playlist plays, so that a pause holds it and a seek
// or a repeat acts as on any song. One loop does the waiting: a pass started meanwhile
// supersedes the running one (and ends its loop, for a followed pass), so passes never nest.
// Between two songs the queue's songs play first. With shuffle, each pass plays every song
// once in an order of its own.
class SongPass {
  public:
    // Says each song it plays, and the pass's end, in `room`.
    SongPass(player::MediaPlayer& player, Playback& playback, RoomPort& room);

    // Plays passes over the songs until none can play. Returns then, or at once when a loop
    // runs already and has taken the new pass on. An empty list ends quietly; one where no
    // song plays says "[nothing playable]".
    void play(std::shared_ptr<const PassSongs> songs);
    void play(const QStringList& names) { play(std::make_shared<NamedSongs>(names)); }
    // Starts passes over the songs that move on at each songEnded(), and returns; false when
    // no song can start (said as play() says it). A waiting loop that runs ends.
    bool follow(std::shared_ptr<const PassSongs> songs);
    bool follow(const QStringList& names) { return follow(std::make_shared<NamedSongs>(names)); }
    // The player's song ended by itself: a followed pass plays the queue's first, else its
    // next song (a new pass after the last, when passes repeat). False when no pass is
    // followed.
    bool songEnded();
    // Ends a followed pass where it stands (".stop"); a waiting loop goes on.
    void stopFollowing() { following_ = false; }
    // Whether a followed pass starts again after its last song (true unless set).
    void setRepeatFollowed(bool on) { repeatFollowed_ = on; }
    bool repeatFollowed() const { return repeatFollowed_; }

    // Whether passes are being played, either way.
    bool active() const { return looping_ || following_; }
    // Plays the queue's first song, or else the pass's next one (a new pass after the last);
    // false when no pass runs.
    bool next();
    // Plays the pass's song before the one that plays now (the last of the pass before the
    // first); false when no pass runs.
    bool previous();

    // The name of the pass's song that comes after the one that plays now, the queue aside;
    // "" when no pass runs or the next pass's order is not drawn yet.
    QString upcoming() const;

    // Orders the songs of the passes randomly, or back in list order; the rest of the running
    // pass follows at once.
    void setShuffle(bool on);
    bool shuffle() const { return shuffle_; }

    // Where passes stand, to be taken up again after a restart.
    // The songs of the passes; null when none are played.
    const PassSongs* songs() const { return active() ? songs_.get() : nullptr; }
    // The pass's positions in playing order, the place in them of its song that plays (-1:
    // before the first), and whether a queued song plays meanwhile.
    const std::vector<int>& order() const { return order_; }
    int step() const { return step_; }
    bool queuedPlays() const { return queuedPlays_; }
    // Takes passes up there, as follow() and play() would have left them; the song that plays
    // (the pass's, a queued one or another) is the caller's to open. resumeFollowing() returns
    // at once; resumePlaying() waits through the `left` seconds of the song that plays and
    // then goes on as play() does.
    void resumeFollowing(std::shared_ptr<const PassSongs> songs, std::vector<int> order, int step,
                         bool queuedPlays);
    void resumePlaying(std::shared_ptr<const PassSongs> songs, std::vector<int> order, int step,
                       bool queuedPlays, double left);

  private:
    void takeUp(std::shared_ptr<const PassSongs> songs, std::vector<int> order, int step,
                bool queuedPlays);
    // play()'s loop; the first song waited through for `firstWait` seconds when given.
    void runLoop(std::optional<double> firstWait);
    static constexpr int kNonePlayable = -1;
    static constexpr int kTakenOver = -2;

    std::vector<int> newOrder(int size) const;
    int openFirstOf(const PassSongs& songs, const std::vector<int>& order,
                    const std::vector<int>& steps, int generation);
    bool startPass(std::shared_ptr<const PassSongs> songs);
    bool waitForSong(int generation, std::optional<double> left = std::nullopt);
    bool advance(int generation, bool repeat);

    player::MediaPlayer& player_;
    Playback& playback_;
    RoomPort& room_;
    std::shared_ptr<const PassSongs> songs_;
    std::vector<int> order_;   // the pass's positions in playing order
    int step_ = 0;             // the place in order_ of the pass's song that plays now
    bool queuedPlays_ = false; // a queued song plays between two of the pass's
    bool looping_ = false;     // play()'s loop waits through the songs
    bool following_ = false;   // songEnded() moves the pass on
    bool repeatFollowed_ = true;
    int generation_ = 0; // moves whenever another song of a pass is opened out of turn
    bool shuffle_ = false;
};

} // namespace commands
