#include "commands/songpass.h"

#include "commands/commandtext.h"
#include "common/randompick.h"
#include "common/rounding.h"
#include "common/waits.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>

namespace commands {

SongPass::SongPass(player::MediaPlayer& player, Playback& playback, RoomPort& room)
    : player_(player), playback_(playback), room_(room) {}

std::vector<int> SongPass::newOrder(int size) const {
    std::vector<int> order(std::size_t(std::max(size, 0)));
    std::iota(order.begin(), order.end(), 0);
    if (shuffle_ && size > 1) {
        common::RandomSource& random = common::randomSource();
        random.reseedFromClock();
        for (int i = size - 1; i > 0; --i) {
            const int j = std::min(i, int(random.next() * float(i + 1)));
            std::swap(order[std::size_t(i)], order[std::size_t(j)]);
        }
    }
    return order;
}

// Opens and announces the first song of `steps` that plays, skipping the others silently;
// the pump runs after each refused song so that a folder of unplayable files neither floods
// the room nor holds up other events. Gives its step, kNonePlayable, or kTakenOver when
// another song was opened out of turn meanwhile.
int SongPass::openFirstOf(const PassSongs& songs, const std::vector<int>& order,
                          const std::vector<int>& steps, int generation) {
    for (const int step : steps) {
        // The list may have shrunk meanwhile: positions past its end are skipped.
        const int position = order[std::size_t(step)];
        if (position >= songs.count())
            continue;
        const QString name = songs.name(position);
        if (playback_.open(playback_.songPath(name))) {
            room_.say(reply(QStringLiteral("playing [ ") + name + QStringLiteral(" ]")));
            return step;
        }
        common::PumpOnce();
        if (generation_ != generation)
            return kTakenOver;
    }
    return kNonePlayable;
}

namespace {

std::vector<int> stepsFrom(int first, int end) {
    std::vector<int> steps;
    for (int s = first; s < end; ++s)
        steps.push_back(s);
    return steps;
}

} // namespace

// Starts a pass from the top. False when it cannot: an empty list ends quietly, one with
// nothing playable says so; also false when another song was opened out of turn meanwhile.
bool SongPass::startPass(std::shared_ptr<const PassSongs> songs) {
    const int n = songs->count();
    if (n == 0)
        return false;
    const int generation = generation_;
    std::vector<int> order = newOrder(n);
    const int first = openFirstOf(*songs, order, stepsFrom(0, n), generation);
    if (first == kTakenOver)
        return false;
    if (first == kNonePlayable) {
        room_.say(reply(QStringLiteral("[nothing playable]")));
        return false;
    }
    ++generation_;
    songs_ = std::move(songs);
    order_ = std::move(order);
    step_ = first;
    queuedPlays_ = false;
    return true;
}

namespace {

double roundedSeconds(double duration) {
    return std::isfinite(duration) && duration > 0 ? common::roundHalfEven(duration) : 0.0;
}

} // namespace

// Waits through the song that plays now (or its `left` seconds); false when another song was
// opened out of turn. A song whose sound ends before the length it stated (a damaged or lying
// file) ends the wait there: the player then knows the length that decoded, shorter than the
// one waited for.
bool SongPass::waitForSong(int generation, std::optional<double> left) {
    const auto takenOver = [this, generation] { return generation_ != generation; };
    if (!left && common::WaitPumpFirstUnless(4, takenOver))
        return false;
    const double stated = roundedSeconds(left ? player_.knownDuration() : player_.duration());
    const auto endedShort = [this, stated] {
        return player_.state() == player::PlayState::Stopped &&
               roundedSeconds(player_.knownDuration()) < stated;
    };
    const double wait = left ? roundedSeconds(*left) : stated;
    return !common::WaitPumpFirstUnless(clampToInt(wait), [&] {
        return takenOver() || endedShort();
    }) || !takenOver();
}

// The song that played has ended: the queue's first, else the pass's next song, else a new
// pass when `repeat`. False when nothing plays any more.
bool SongPass::advance(int generation, bool repeat) {
    if (!playback_.queue.isEmpty() && !playback_.playQueued().isEmpty()) {
        queuedPlays_ = true;
        return true;
    }
    queuedPlays_ = false;
    const int next =
        openFirstOf(*songs_, order_, stepsFrom(step_ + 1, int(order_.size())), generation);
    if (next >= 0) {
        step_ = next;
        return true;
    }
    if (next == kTakenOver)
        return true;
    return repeat && (startPass(songs_) || generation_ != generation);
}

void SongPass::play(std::shared_ptr<const PassSongs> songs) {
    if (!startPass(std::move(songs)))
        return;
    runLoop(std::nullopt);
}

void SongPass::runLoop(std::optional<double> firstWait) {
    following_ = false;
    if (looping_)
        return;
    looping_ = true;
    const struct Unloop {
        bool& looping;
        ~Unloop() { looping = false; }
    } unloop{looping_};
    while (looping_) {
        const int generation = generation_;
        if (waitForSong(generation, std::exchange(firstWait, std::nullopt)) &&
            !advance(generation, true))
            looping_ = false;
        // Otherwise another song was opened out of turn: it is waited through now.
    }
}

void SongPass::takeUp(std::shared_ptr<const PassSongs> songs, std::vector<int> order, int step,
                      bool queuedPlays) {
    // Moving the generation on ends the wait of a loop that runs, as a new pass does.
    ++generation_;
    songs_ = std::move(songs);
    order_ = std::move(order);
    step_ = std::clamp(step, -1, std::max(0, int(order_.size()) - 1));
    queuedPlays_ = queuedPlays;
}

void SongPass::resumeFollowing(std::shared_ptr<const PassSongs> songs, std::vector<int> order,
                               int step, bool queuedPlays) {
    takeUp(std::move(songs), std::move(order), step, queuedPlays);
    looping_ = false;
    following_ = true;
}

void SongPass::resumePlaying(std::shared_ptr<const PassSongs> songs, std::vector<int> order,
                             int step, bool queuedPlays, double left) {
    takeUp(std::move(songs), std::move(order), step, queuedPlays);
    runLoop(left);
}

bool SongPass::follow(std::shared_ptr<const PassSongs> songs) {
    // startPass() moves the generation on, which ends the wait of a loop that runs.
    if (!startPass(std::move(songs)))
        return false;
    looping_ = false;
    following_ = true;
    return true;
}

bool SongPass::songEnded() {
    if (!following_)
        return false;
    if (!advance(generation_, repeatFollowed_)) {
        following_ = false;
        if (!repeatFollowed_)
            room_.say(reply(QStringLiteral("[end of playlist]")));
    }
    return true;
}

bool SongPass::next() {
    if (!active())
        return false;
    if (!playback_.queue.isEmpty() && !playback_.playQueued().isEmpty()) {
        queuedPlays_ = true;
        ++generation_;
        return true;
    }
    const int generation = generation_;
    const int next =
        openFirstOf(*songs_, order_, stepsFrom(step_ + 1, int(order_.size())), generation);
    if (next >= 0) {
        step_ = next;
        queuedPlays_ = false;
        ++generation_;
    } else if (next == kNonePlayable) {
        startPass(songs_);
    }
    return true;
}

bool SongPass::previous() {
    if (!active())
        return false;
    // Back from a queued song is the pass's song before it; past the first, the last.
    const int size = int(order_.size());
    std::vector<int> steps;
    const int from = queuedPlays_ ? step_ : step_ - 1;
    for (int k = 0; k < size; ++k)
        steps.push_back(((from - k) % size + size) % size);
    const int generation = generation_;
    const int step = openFirstOf(*songs_, order_, steps, generation);
    if (step >= 0) {
        step_ = step;
        queuedPlays_ = false;
        ++generation_;
    }
    return true;
}

QString SongPass::upcoming() const {
    if (!active() || !songs_)
        return {};
    const int next = step_ + 1;
    if (next < int(order_.size()))
        return songs_->name(order_[std::size_t(next)]);
    const bool repeats = looping_ || repeatFollowed_;
    return repeats && !shuffle_ && songs_->count() > 0 ? songs_->name(0) : QString();
}

void SongPass::setShuffle(bool on) {
    shuffle_ = on;
    if (!active() || step_ + 1 >= int(order_.size()))
        return;
    // The songs still to come in this pass, in their new order; each still plays once.
    std::vector<int> rest(order_.begin() + step_ + 1, order_.end());
    std::sort(rest.begin(), rest.end());
    if (on) {
        const std::vector<int> shuffled = newOrder(int(rest.size()));
        std::vector<int> mixed;
        for (const int i : shuffled)
            mixed.push_back(rest[std::size_t(i)]);
        rest = std::move(mixed);
    }
    std::copy(rest.begin(), rest.end(), order_.begin() + step_ + 1);
}

} // namespace commands
