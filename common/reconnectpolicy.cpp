/*
 * Works out the wait before each reconnect: linkLost() counts the attempts and reconnectDelayMs()
 * turns the count into a delay.
 */
#include "common/reconnectpolicy.h"

#include <algorithm>
#include <cmath>

namespace common {

int reconnectDelayMs(int attempt, int minMs, int maxMs, double jitter) {
    minMs = std::max(minMs, 1);
    maxMs = std::max(maxMs, minMs);
    double base = minMs;
    for (int i = 0; i < attempt && base < maxMs; ++i)
        base *= 2;
    base = std::min<double>(base, maxMs);
    // With min 1000 and max 30000, attempt 3 has base 8000, and jitter gives 6400 to 9600.
    const double jittered = base * (0.8 + 0.4 * std::clamp(jitter, 0.0, 1.0));
    return int(std::lround(std::min<double>(jittered, maxMs)));
}

ReconnectPolicy::ReconnectPolicy(int minMs, int maxMs, int stableMs)
    : min_(minMs), max_(maxMs), stable_(stableMs) {}

int ReconnectPolicy::linkLost(qint64 nowMs, double jitter) {
    if (upSince_ >= 0 && nowMs - upSince_ >= stable_)
        attempts_ = 0;
    // Forgotten so that another loss without linkUp() between cannot reset the count.
    upSince_ = -1;
    return reconnectDelayMs(attempts_++, min_, max_, jitter);
}

} // namespace common
