#include "stream/listenbuffer.h"

#include <algorithm>

namespace stream {

void ListenBuffer::push(const std::int16_t* samples, std::size_t frames) {
    samples_.insert(samples_.end(), samples, samples + frames * 2);
    if (held() > most_) {
        // With a prime of 100 and a most of 400, a push that brings 450 frames drops the oldest
        // 350 and leaves 100, enough for takes to go on.
        const std::size_t excess = held() - prime_;
        samples_.erase(samples_.begin(), samples_.begin() + std::ptrdiff_t(excess * 2));
        dropped_ += excess;
    }
}

void ListenBuffer::cut() {
    dropped_ += held();
    samples_.clear();
    flowing_ = true;
    cutDry_ = true;
}

void ListenBuffer::take(std::int16_t* samples, std::size_t frames) {
    if (!flowing_ && held() >= prime_)
        flowing_ = true;
    std::size_t given = 0;
    if (flowing_) {
        given = std::min(frames, held());
        std::copy_n(samples_.begin(), given * 2, samples);
        samples_.erase(samples_.begin(), samples_.begin() + std::ptrdiff_t(given * 2));
        // Run dry: wait for a little again before going on; not right after a cut, when
        // the next song's sound is on its way.
        if (given < frames && !cutDry_)
            flowing_ = false;
        if (given > 0)
            cutDry_ = false;
    }
    std::fill(samples + given * 2, samples + frames * 2, std::int16_t(0));
    silent_ += frames - given;
}

} // namespace stream
