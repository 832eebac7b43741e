/*
 * Decides which title is said now and which waits: heard() returns a title or parks it, dueAt()
 * gives the moment to wake, and due() hands the parked one out.
 */
#include "commands/titlepacing.h"

namespace commands {

std::optional<QString> TitlePacing::heard(const QString& title, Time now) {
    if (title.isEmpty())
        return std::nullopt;
    if (lastSaid_ && now < *lastSaid_ + gap_) {
        waiting_ = title;
        return std::nullopt;
    }
    waiting_.reset();
    if (title == said_ && lastSaid_)
        return std::nullopt;
    lastSaid_ = now;
    said_ = title;
    return title;
}

std::optional<QString> TitlePacing::due(Time now) {
    if (!waiting_ || (lastSaid_ && now < *lastSaid_ + gap_))
        return std::nullopt;
    const QString title = *std::exchange(waiting_, std::nullopt);
    // Hearing A, B and A again within one gap leaves A waiting; it was said last, so nothing is
    // said and no new gap starts.
    if (title == said_)
        return std::nullopt;
    lastSaid_ = now;
    said_ = title;
    return title;
}

std::optional<TitlePacing::Time> TitlePacing::dueAt() const {
    if (!waiting_)
        return std::nullopt;
    return lastSaid_ ? *lastSaid_ + gap_ : Time{};
}

void TitlePacing::reset() {
    lastSaid_.reset();
    said_.clear();
    waiting_.reset();
}

} // namespace commands
