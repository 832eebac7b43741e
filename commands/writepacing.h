#pragma once

#include <cstdint>
#include <optional>

namespace commands {

// When the kept state is written next: a moment after a change, so that a burst of changes
// makes one write, and while a song plays every `intervalMs` for its place; at rest never.
struct WritePacing {
    std::int64_t settleMs = 300;
    std::int64_t intervalMs = 2000;

    // The time of the next write: `changedAt` is when the first change not written yet was
    // noticed (none: no such change), `lastWriteAt` when the state was last written.
    std::optional<std::int64_t> nextWrite(std::optional<std::int64_t> changedAt, bool playing,
                                          std::int64_t lastWriteAt) const;
};

} // namespace commands
