// CPU cost of a whole-second wait with a 10 ms timer ticking inside it: the
// blocking pump against a pump that polls without blocking, side by side.
// Run: build/bench/common/wait_bench   (the "CPU share" counter is of one core)

#include "common/waits.h"

#include <QCoreApplication>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <ctime>

namespace {

double processCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

double wallSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Each pass handles what is pending and returns at once, as a polling loop does.
class PollingPump : public common::EventPump {
  public:
    void pumpOnce(double) override { QCoreApplication::processEvents(QEventLoop::AllEvents); }
};

void runWait(benchmark::State& state, common::EventPump* pump) {
    const int seconds = static_cast<int>(state.range(0));
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(10);
    common::SystemDayClock clock;
    for (auto _ : state) {
        common::ScopedWaitEnvironment env(&clock, pump ? pump : common::waitEnvironment().pump);
        const double cpu0 = processCpuSeconds();
        const double wall0 = wallSeconds();
        common::WaitPumpFirst(seconds);
        state.counters["CPU share"] = (processCpuSeconds() - cpu0) / (wallSeconds() - wall0);
    }
    state.counters["timer ticks"] = ticks;
}

void BM_WaitBlockingPump(benchmark::State& state) {
    runWait(state, nullptr);
}

void BM_WaitPollingPump(benchmark::State& state) {
    PollingPump pump;
    runWait(state, &pump);
}

BENCHMARK(BM_WaitBlockingPump)->Arg(5)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WaitPollingPump)->Arg(5)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
