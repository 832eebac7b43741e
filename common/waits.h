#pragma once

#include <cstdint>
#include <functional>

namespace common {

// Time of day in seconds since midnight, with a fraction; wraps to 0 at midnight.
class DayClock {
  public:
    virtual ~DayClock() = default;
    // Seconds since local midnight, 0 <= value < 86400.
    virtual double secondsSinceMidnight() = 0;
};

// One pass of the program's event pump.
class EventPump {
  public:
    virtual ~EventPump() = default;
    // Handles pending events; when none is pending, blocks until one arrives or
    // `maxBlockSeconds` has passed (0 never blocks).
    virtual void pumpOnce(double maxBlockSeconds) = 0;
};

class SystemDayClock : public DayClock {
  public:
    double secondsSinceMidnight() override;
};

// Pumps the Qt event loop of the calling thread.
class QtEventPump : public EventPump {
  public:
    void pumpOnce(double maxBlockSeconds) override;
};

// The clock and pump the waits use; tests swap in their own.
struct WaitEnvironment {
    DayClock* clock = nullptr;
    EventPump* pump = nullptr;
};

WaitEnvironment& waitEnvironment();

// Restores the previous environment when it goes out of scope.
class ScopedWaitEnvironment {
  public:
    ScopedWaitEnvironment(DayClock* clock, EventPump* pump);
    ~ScopedWaitEnvironment();
    ScopedWaitEnvironment(const ScopedWaitEnvironment&) = delete;
    ScopedWaitEnvironment& operator=(const ScopedWaitEnvironment&) = delete;

  private:
    WaitEnvironment saved_;
};

// Runs the pump, then looks at the clock, until `seconds` have passed since the
// rounded start; so the pump runs at least once.
void WaitPumpFirst(std::int32_t seconds);

// Looks at the clock first and pumps only while the time has not yet passed.
void WaitCheckFirst(std::int32_t seconds);

// WaitPumpFirst that also ends after the pump pass in which `interrupted` turned true;
// returns whether it ended so.
bool WaitPumpFirstUnless(std::int32_t seconds, const std::function<bool()>& interrupted);

// Runs the event pump once without blocking.
void PumpOnce();

} // namespace common
