#pragma once

#include <QString>

#include <cstdint>

namespace common {

// The program's pseudo-random generator.
class RandomSource {
  public:
    virtual ~RandomSource() = default;
    // Seeds the generator from the time of day.
    virtual void reseedFromClock() = 0;
    // The next value, 0 <= value < 1.
    virtual float next() = 0;
};

class SystemRandomSource : public RandomSource {
  public:
    void reseedFromClock() override;
    float next() override;

  private:
    std::uint64_t state_ = 0x853c49e6748fea9bULL;
    std::uint64_t seedCount_ = 0;
};

RandomSource& randomSource();

// Replaces the generator until the returned guard ends; for tests.
class ScopedRandomSource {
  public:
    explicit ScopedRandomSource(RandomSource* source);
    ~ScopedRandomSource();
    ScopedRandomSource(const ScopedRandomSource&) = delete;
    ScopedRandomSource& operator=(const ScopedRandomSource&) = delete;

  private:
    RandomSource* saved_;
};

// A whole number from 1 to n after reseeding from the clock; n = 0 gives 1.
double RandomOneTo(double n);
// The same, with n read as the leading number of its text (0 when there is none).
double RandomOneTo(const QString& n);

// A random whole number from 0 to count - 1 after reseeding from the clock.
std::int64_t RandomIndex(std::int64_t count);

} // namespace common
