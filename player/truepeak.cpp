#include "player/truepeak.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace player {

namespace {

// Each point between two samples is interpolated from the 12 samples around it, 6 on each
// side: the usual length for this kind of meter.
constexpr int kTaps = 12;
constexpr int kHistory = kTaps - 1;
// The interpolator is a windowed sinc whose cut-off lies at the sound's own Nyquist
// frequency, so that it runs through the samples unchanged. With a Kaiser window of this
// shape a sine up to 15 kHz at 44.1 kHz reads at most 0.05 dB above its peak; a smaller one
// lets the passband ripple more, a larger one takes more off the highs.
constexpr double kKaiserBeta = 5.0;
// Frames measured at a time: a block's samples of every channel stay in the first-level cache.
constexpr std::size_t kBlock = 2048;

// The modified Bessel function of the first kind, order 0, by its power series (it converges
// fast for the small arguments a window takes).
double besselI0(double x) {
    double sum = 1;
    double term = 1;
    for (int k = 1; k < 50; ++k) {
        term *= (x / (2 * k)) * (x / (2 * k));
        sum += term;
        if (term < sum * 1e-17)
            break;
    }
    return sum;
}

// The interpolator's weight for a sample `t` sample intervals away from the point.
double weight(double t) {
    const double half = kTaps / 2.0;
    const double sinc = t == 0 ? 1 : std::sin(std::numbers::pi * t) / (std::numbers::pi * t);
    const double r = t / half;
    const double window =
        besselI0(kKaiserBeta * std::sqrt(std::max(0.0, 1 - r * r))) / besselI0(kKaiserBeta);
    return sinc * window;
}

// The weights of the point `phase`/`factor` of an interval past sample 5 of 12: sample k at
// 5 + phase/factor - k intervals from it. Scaled to sum to 1, so that a steady level reads
// as itself.
std::vector<float> phaseWeights(int phase, int factor) {
    std::vector<double> w(kTaps);
    double sum = 0;
    for (int k = 0; k < kTaps; ++k) {
        w[std::size_t(k)] = weight(kTaps / 2 - 1 + double(phase) / factor - k);
        sum += w[std::size_t(k)];
    }
    std::vector<float> out(kTaps);
    for (int k = 0; k < kTaps; ++k)
        out[std::size_t(k)] = float(w[std::size_t(k)] / sum);
    return out;
}

// Four interpolated points at a time: a plain SSE (or NEON) register, which GCC and clang both
// make of this without any flag.
using Lanes = float __attribute__((vector_size(16)));
constexpr int kLanes = int(sizeof(Lanes) / sizeof(float));

Lanes load(const float* at) {
    Lanes v;
    std::memcpy(&v, at, sizeof v);
    return v;
}

Lanes highest(Lanes a, Lanes b) {
    return a < b ? b : a;
}
Lanes lowest(Lanes a, Lanes b) {
    return b < a ? b : a;
}

// The highest magnitude of the `Phases` interpolated points in each of the `count` intervals
// that follow line[kTaps/2 - 1 ..], where `line` holds count + kHistory samples.
template <int Phases>
float interpolatedPeak(const float* line, std::size_t count, const float* const* weights) {
    Lanes w[Phases][kTaps];
    for (int p = 0; p < Phases; ++p)
        for (int k = 0; k < kTaps; ++k)
            w[p][k] = Lanes{} + weights[p][k];
    Lanes high{}, low{};
    std::size_t i = 0;
    for (; i + kLanes <= count; i += kLanes) {
        Lanes points[Phases] = {};
        // Unrolled, so that the points stay in registers (GCC does not unroll it at -O2).
#pragma GCC unroll 12
        for (int k = 0; k < kTaps; ++k) {
            const Lanes samples = load(line + i + std::size_t(k));
#pragma GCC unroll 3
            for (int p = 0; p < Phases; ++p)
                points[p] += w[p][k] * samples;
        }
        for (int p = 0; p < Phases; ++p) {
            high = highest(high, points[p]);
            low = lowest(low, points[p]);
        }
    }
    float peak = 0;
    for (int l = 0; l < kLanes; ++l)
        peak = std::max({peak, high[l], -low[l]});
    for (; i < count; ++i)
        for (int p = 0; p < Phases; ++p) {
            float point = 0;
            for (int k = 0; k < kTaps; ++k)
                point += weights[p][k] * line[i + std::size_t(k)];
            peak = std::max(peak, std::abs(point));
        }
    return peak;
}

} // namespace

int TruePeakMeter::factorFor(long rate) {
    return rate < 88200 ? 4 : rate < 176400 ? 2 : 1;
}

TruePeakMeter::TruePeakMeter(int channels, long rate)
    : channels_(std::max(1, channels)), factor_(factorFor(rate)),
      lines_(std::size_t(channels_), std::vector<float>(kHistory + kBlock)),
      peaks_(std::size_t(channels_)) {
    for (int phase = 1; phase < factor_; ++phase)
        phases_.push_back(phaseWeights(phase, factor_));
}

void TruePeakMeter::add(const std::int16_t* samples, std::size_t frames) {
    const std::size_t channels = std::size_t(channels_);
    while (frames > 0) {
        const std::size_t n = std::min(frames, kBlock);
        for (std::size_t c = 0; c < channels; ++c) {
            float* line = lines_[c].data() + kHistory;
            for (std::size_t i = 0; i < n; ++i)
                line[i] = float(samples[i * channels + c]) * (1.0f / 32768);
        }
        measureBlock(n);
        samples += n * channels;
        frames -= n;
    }
}

// The block's samples and the points between them, then its last samples kept for the next.
void TruePeakMeter::measureBlock(std::size_t frames) {
    const float* weights[3] = {};
    for (std::size_t p = 0; p < phases_.size(); ++p)
        weights[p] = phases_[p].data();
    for (std::size_t c = 0; c < lines_.size(); ++c) {
        float* line = lines_[c].data();
        float peak = peaks_[c];
        for (std::size_t i = 0; i < frames; ++i)
            peak = std::max(peak, std::abs(line[kHistory + i]));
        // The intervals whose 12 samples are all in: those up to the block's sixth last sample.
        switch (factor_) {
        case 4:
            peak = std::max(peak, interpolatedPeak<3>(line, frames, weights));
            break;
        case 2:
            peak = std::max(peak, interpolatedPeak<1>(line, frames, weights));
            break;
        default:
            break;
        }
        peaks_[c] = peak;
        std::memmove(line, line + frames, kHistory * sizeof(float));
    }
}

double TruePeakMeter::peak(int channel) const {
    return channel >= 0 && channel < channels_ ? double(peaks_[std::size_t(channel)]) : 0;
}

double TruePeakMeter::peak() const {
    return peaks_.empty() ? 0 : double(*std::max_element(peaks_.begin(), peaks_.end()));
}

} // namespace player
