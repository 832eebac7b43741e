#include "common/waits.h"

#include "common/rounding.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTime>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace common {

namespace {

constexpr double kSecondsPerDay = 86400.0;

SystemDayClock& systemClock() {
    static SystemDayClock clock;
    return clock;
}

QtEventPump& qtPump() {
    static QtEventPump pump;
    return pump;
}

// Follows the day clock across midnight: a reading lower than the previous one
// means the clock wrapped, so a day is added from then on.
class UnwrappedClock {
  public:
    explicit UnwrappedClock(DayClock& clock) : clock_(clock), last_(clock.secondsSinceMidnight()) {}

    double first() const { return last_; }

    double now() {
        const double reading = clock_.secondsSinceMidnight();
        if (reading + 1.0 < last_)
            offset_ += kSecondsPerDay;
        last_ = reading;
        return reading + offset_;
    }

  private:
    DayClock& clock_;
    double last_;
    double offset_ = 0;
};

} // namespace

double SystemDayClock::secondsSinceMidnight() {
    return QTime::currentTime().msecsSinceStartOfDay() / 1000.0;
}

void QtEventPump::pumpOnce(double maxBlockSeconds) {
    if (maxBlockSeconds <= 0) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        return;
    }
    // processEvents(flags, ms) ignores WaitForMoreEvents in Qt 6.4, so a timer at
    // the deadline bounds the blocking form instead.
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.setTimerType(Qt::PreciseTimer);
    deadline.start(std::max(1, static_cast<int>(std::ceil(maxBlockSeconds * 1000.0))));
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

WaitEnvironment& waitEnvironment() {
    static WaitEnvironment env{&systemClock(), &qtPump()};
    return env;
}

ScopedWaitEnvironment::ScopedWaitEnvironment(DayClock* clock, EventPump* pump)
    : saved_(waitEnvironment()) {
    waitEnvironment() = WaitEnvironment{clock, pump};
}

ScopedWaitEnvironment::~ScopedWaitEnvironment() {
    waitEnvironment() = saved_;
}

namespace {

// Waits until `seconds` have passed since the clock rounded to a whole second, or until
// `interrupted` says so after a pass; each pass pumps once, blocking no longer than the
// time left. Returns whether it was interrupted.
bool waitSeconds(std::int32_t seconds, bool pumpFirst,
                 const std::function<bool()>& interrupted = {}) {
    WaitEnvironment env = waitEnvironment();
    UnwrappedClock clock(*env.clock);
    const double start = roundHalfEven(clock.first());
    const double end = start + seconds;
    double now = clock.first();
    if (!pumpFirst && now - start >= seconds)
        return false;
    do {
        env.pump->pumpOnce(std::max(0.0, end - now));
        if (interrupted && interrupted())
            return true;
        now = clock.now();
    } while (now - start < seconds);
    return false;
}

} // namespace

void WaitPumpFirst(std::int32_t seconds) {
    waitSeconds(seconds, true);
}

void WaitCheckFirst(std::int32_t seconds) {
    waitSeconds(seconds, false);
}

bool WaitPumpFirstUnless(std::int32_t seconds, const std::function<bool()>& interrupted) {
    return waitSeconds(seconds, true, interrupted);
}

void PumpOnce() {
    waitEnvironment().pump->pumpOnce(0);
}

} // namespace common
