#include "irc/sendbudget.h"

#include <algorithm>

namespace irc {

namespace {

// Past this many halvings a slower pace no longer helps: the server objects to something else.
constexpr int maxSlowdowns = 3;

} // namespace

SendBudget::SendBudget(int burst, int intervalMs)
    : burst_(std::max(burst, 1)), interval_(std::max(intervalMs, 0)) {}

// A command may go while freeAt is less than a burst ahead of now.
qint64 SendBudget::waitMs(qint64 nowMs) const {
    const qint64 slack = qint64(burst_ - 1) * interval_;
    return std::max<qint64>(std::max(freeAt_, nowMs) - slack - nowMs, 0);
}

void SendBudget::spend(qint64 nowMs) {
    freeAt_ = std::max(freeAt_, nowMs) + interval_;
}

void SendBudget::floodClosed() {
    if (slowdowns_ == maxSlowdowns)
        return;
    ++slowdowns_;
    burst_ = std::max(burst_ / 2, 1);
    interval_ = std::max<qint64>(interval_ * 2, 1000);
}

bool closedForFlooding(QStringView reason) {
    return reason.contains(u"flood", Qt::CaseInsensitive) ||
           reason.contains(u"sendq", Qt::CaseInsensitive);
}

} // namespace irc
