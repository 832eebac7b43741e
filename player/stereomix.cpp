#include "player/stereomix.h"

#include <algorithm>
#include <cmath>

namespace player {

namespace {

// Where a channel sounds: L/R front, C centre, BL/BR back or surround of one side, BC back
// centre, LFE the low-frequency channel.
enum Place { L, R, C, BL, BR, BC, LFE };

// The channel layouts of 3 to 8 channels, as each format orders them.
std::vector<Place> layout(int channels, StereoMix::Order order) {
    if (order == StereoMix::Order::Flac) {
        switch (channels) {
        case 3: return {L, R, C};
        case 4: return {L, R, BL, BR};
        case 5: return {L, R, C, BL, BR};
        case 6: return {L, R, C, LFE, BL, BR};
        case 7: return {L, R, C, LFE, BC, BL, BR};
        case 8: return {L, R, C, LFE, BL, BR, BL, BR};
        }
    } else {
        switch (channels) {
        case 3: return {L, C, R};
        case 4: return {L, R, BL, BR};
        case 5: return {L, C, R, BL, BR};
        case 6: return {L, C, R, BL, BR, LFE};
        case 7: return {L, C, R, BL, BR, BC, LFE};
        case 8: return {L, C, R, BL, BR, BL, BR, LFE};
        }
    }
    // Beyond eight, no layout is defined: alternate sides.
    std::vector<Place> places;
    for (int i = 0; i < channels; ++i)
        places.push_back(i % 2 ? R : L);
    return places;
}

constexpr float half = 0.70710678f; // -3 dB

} // namespace

StereoMix::StereoMix(int channels, Order order) {
    for (const Place p : layout(channels, order)) {
        left_.push_back(p == L || p == BL ? 1.0f : p == C || p == BC ? half : 0.0f);
        right_.push_back(p == R || p == BR ? 1.0f : p == C || p == BC ? half : 0.0f);
    }
    const auto scale = [](std::vector<float>& gains) {
        float sum = 0;
        for (const float g : gains)
            sum += g;
        if (sum > 0)
            for (float& g : gains)
                g /= sum;
    };
    scale(left_);
    scale(right_);
}

void StereoMix::mix(const float* frame, float* stereo) const {
    float l = 0, r = 0;
    for (std::size_t i = 0; i < left_.size(); ++i) {
        l += frame[i] * left_[i];
        r += frame[i] * right_[i];
    }
    stereo[0] = l;
    stereo[1] = r;
}

} // namespace player
