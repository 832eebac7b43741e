/*
 * Paces two lanes by one clock, freeAt_, which each line taken moves on by an interval; take()
 * gives a line only once waitMs() is down to zero.
 */
#include "irc/sendqueue.h"

#include <algorithm>

namespace irc {

SendQueue::SendQueue(int burstLines, int intervalMs)
    : interval_(std::max(intervalMs, 0)),
      slack_(qint64(std::max(burstLines, 1) - 1) * std::max(intervalMs, 0)) {}

void SendQueue::append(OutgoingLine line) {
    laneOf(line).push_back(std::move(line));
}

void SendQueue::prepend(std::deque<OutgoingLine> lines) {
    // Runs backwards because each push_front lands ahead of the one before.
    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
        laneOf(*it).push_front(std::move(*it));
}

// A line may go while freeAt is less than a burst ahead of now.
std::optional<OutgoingLine> SendQueue::take(qint64 nowMs) {
    if (empty() || waitMs(nowMs) > 0)
        return std::nullopt;
    // Starting from nowMs at the earliest keeps idle time from adding up to a larger burst.
    freeAt_ = std::max(freeAt_, nowMs) + interval_;
    std::deque<OutgoingLine>& lane = typed_.empty() ? queued_ : typed_;
    OutgoingLine out = std::move(lane.front());
    lane.pop_front();
    return out;
}

qint64 SendQueue::waitMs(qint64 nowMs) const {
    if (empty())
        return -1;
    // With a burst of 3 and an interval of 1000, slack_ is 2000: three lines go at time 0, freeAt_
    // is then 3000, and the fourth waits 1000.
    return std::max<qint64>(std::max(freeAt_, nowMs) - slack_ - nowMs, 0);
}

std::deque<OutgoingLine> SendQueue::takeAll() {
    std::deque<OutgoingLine> out = std::exchange(typed_, {});
    for (OutgoingLine& l : queued_)
        out.push_back(std::move(l));
    queued_.clear();
    return out;
}

} // namespace irc
