/*
 * Gives reconnectDelayMs() an attempt count that returns to zero only after a link has held for at
 * least stable_ milliseconds.
 */
#include "irc/reconnectpolicy.h"

#include "irc/message.h"

namespace irc {

ReconnectPolicy::ReconnectPolicy(int minMs, int maxMs, int stableMs)
    : min_(minMs), max_(maxMs), stable_(stableMs) {}

int ReconnectPolicy::linkLost(qint64 nowMs, double jitter) {
    if (upSince_ >= 0 && nowMs - upSince_ >= stable_)
        attempts_ = 0;
    upSince_ = -1;
    return reconnectDelayMs(attempts_++, min_, max_, jitter);
}

} // namespace irc
