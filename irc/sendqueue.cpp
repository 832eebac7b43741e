#include "irc/sendqueue.h"

#include <algorithm>

namespace irc {

SendQueue::SendQueue(int burstLines, int intervalMs)
    : interval_(std::max(intervalMs, 0)),
      slack_(qint64(std::max(burstLines, 1) - 1) * std::max(intervalMs, 0)) {}

void SendQueue::append(OutgoingLine line) {
    lines_.push_back(std::move(line));
}

void SendQueue::prepend(std::deque<OutgoingLine> lines) {
    lines_.insert(lines_.begin(), std::make_move_iterator(lines.begin()),
                  std::make_move_iterator(lines.end()));
}

// A line may go while freeAt is less than a burst ahead of now.
std::optional<OutgoingLine> SendQueue::take(qint64 nowMs) {
    if (lines_.empty() || waitMs(nowMs) > 0)
        return std::nullopt;
    freeAt_ = std::max(freeAt_, nowMs) + interval_;
    OutgoingLine out = std::move(lines_.front());
    lines_.pop_front();
    return out;
}

qint64 SendQueue::waitMs(qint64 nowMs) const {
    if (lines_.empty())
        return -1;
    return std::max<qint64>(std::max(freeAt_, nowMs) - slack_ - nowMs, 0);
}

} // namespace irc
