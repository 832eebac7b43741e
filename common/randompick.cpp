#include "common/randompick.h"

#include <QDateTime>
#include <QRegularExpression>

#include <cmath>

namespace common {

namespace {

RandomSource*& currentSource() {
    static SystemRandomSource system;
    static RandomSource* current = &system;
    return current;
}

} // namespace

void SystemRandomSource::reseedFromClock() {
    // Two reseeds within the same millisecond must not repeat the same draw, so a
    // counter is mixed into the seed.
    state_ =
        static_cast<std::uint64_t>(QDateTime::currentMSecsSinceEpoch()) * 6364136223846793005ULL +
        (++seedCount_) * 1442695040888963407ULL;
    next();
}

float SystemRandomSource::next() {
    // splitmix64
    state_ += 0x9e3779b97f4a7c15ULL;
    std::uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    z ^= z >> 31;
    return static_cast<float>(z >> 40) / static_cast<float>(1ULL << 24);
}

RandomSource& randomSource() {
    return *currentSource();
}

ScopedRandomSource::ScopedRandomSource(RandomSource* source) : saved_(currentSource()) {
    currentSource() = source;
}

ScopedRandomSource::~ScopedRandomSource() {
    currentSource() = saved_;
}

double RandomOneTo(double n) {
    RandomSource& source = randomSource();
    source.reseedFromClock();
    const double r = source.next();
    const double result = std::floor(n * r + 1.0);
    // A single-precision draw just below 1 times a large n could round up to n + 1.
    if (n >= 1 && result > std::floor(n))
        return std::floor(n);
    return result;
}

double RandomOneTo(const QString& n) {
    static const QRegularExpression leading(
        QStringLiteral("^\\s*([-+]?(\\d+\\.?\\d*|\\.\\d+)([eE][-+]?\\d+)?)"));
    const QRegularExpressionMatch m = leading.match(n);
    return RandomOneTo(m.hasMatch() ? m.captured(1).toDouble() : 0.0);
}

std::int64_t RandomIndex(std::int64_t count) {
    if (count <= 0)
        return 0;
    return static_cast<std::int64_t>(RandomOneTo(static_cast<double>(count))) - 1;
}

} // namespace common
