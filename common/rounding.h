#pragma once

#include <cfenv>
#include <cmath>
#include <cstdint>

namespace common {

// Whole numbers are made with halves going to the even neighbour (100.5 -> 100, 101.5 -> 102).
inline double roundHalfEven(double value) {
    const int saved = std::fegetround();
    std::fesetround(FE_TONEAREST);
    const double r = std::nearbyint(value);
    std::fesetround(saved);
    return r;
}

} // namespace common
