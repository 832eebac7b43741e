/*
 * Throws samples away and, when pacing is on, lets the pacer decide how long write() and drain()
 * block.
 */
#include "player/nulloutput.h"

namespace player {

bool NullOutput::open(long rate, int) {
    rate_ = rate;
    pacer_.restart(rate_);
    return true;
}

bool NullOutput::write(const std::int16_t*, std::size_t frames) {
    if (paced_)
        pacer_.consume(frames);
    return true;
}

void NullOutput::drain() {
    if (paced_)
        pacer_.drain();
}

} // namespace player
