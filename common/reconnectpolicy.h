#pragma once

// When to try again after a link is lost: the wait doubles from a minimum up to a maximum,
// and starts small again only once a link has held for a while, so that a server that drops
// us right after each join is not hammered. The caller gives the time. Used by the chat link,
// its rejoins after kicks and the listen-along sender alike.

#include <QtGlobal>

namespace common {

// Delay before reconnect attempt number `attempt` (0 first): min doubled per attempt, capped
// at max; `jitter` in [0, 1] moves it by -20 % to +20 %, never above max.
int reconnectDelayMs(int attempt, int minMs, int maxMs, double jitter);

class ReconnectPolicy {
  public:
    ReconnectPolicy(int minMs, int maxMs, int stableMs);

    // The link is up (joined) at `nowMs`.
    void linkUp(qint64 nowMs) { upSince_ = nowMs; }
    // The link is lost at `nowMs`: the wait before the next attempt. `jitter` in [0, 1].
    int linkLost(qint64 nowMs, double jitter);

  private:
    int min_, max_, stable_;
    int attempts_ = 0;
    qint64 upSince_ = -1; // -1: not up since the last loss
};

} // namespace common
