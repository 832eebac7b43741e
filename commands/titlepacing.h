#pragma once

#include <QString>

#include <chrono>
#include <optional>

namespace commands {

// A live stream's titles as the room hears them: each new one at once, but no more than one
// every `gap`; titles that come sooner wait for the gap's end, when only the latest is said
// (and nothing when it is the one said last).
class TitlePacing {
  public:
    using Time = std::chrono::steady_clock::time_point;

    explicit TitlePacing(std::chrono::milliseconds gap) : gap_(gap) {}

    // A title heard at `now`: what to say now, if anything; else ask due() at dueAt().
    std::optional<QString> heard(const QString& title, Time now);
    // At or after dueAt(): the waiting title to say, if any.
    std::optional<QString> due(Time now);
    // When a waiting title may be said; none when none waits.
    std::optional<Time> dueAt() const;
    // A new stream: nothing said yet, nothing waiting.
    void reset();

  private:
    std::chrono::milliseconds gap_;
    std::optional<Time> lastSaid_;
    QString said_;
    std::optional<QString> waiting_;
};

} // namespace commands
