#pragma once

#include "commands/chatcommands.h"
#include "common/randompick.h"
#include "common/waits.h"

#include <QCoreApplication>

#include <algorithm>
#include <functional>
#include <map>
#include <vector>

// Thrown by the test's program end, so that no outer handler resumes, as in the real end.
struct ProgramEnded {};

class RecordingEnd : public commands::ProgramEnd {
  public:
    void endNow() override {
        ++ends;
        throw ProgramEnded{};
    }
    int ends = 0;
};

// A clock that moves a step with every pass of the pump, so whole-second waits end at
// once; actions can be made due at given times, and a hook runs after every pass.
class ScriptedTime : public common::DayClock, public common::EventPump {
  public:
    double secondsSinceMidnight() override { return now; }
    void pumpOnce(double) override {
        QCoreApplication::processEvents();
        now += step;
        ++passes;
        while (!actions.empty() && actions.begin()->first <= now) {
            auto action = std::move(actions.begin()->second);
            actions.erase(actions.begin());
            action();
        }
        if (onPump)
            onPump();
    }
    void at(double time, std::function<void()> action) { actions.emplace(time, std::move(action)); }

    double now = 1000.2;
    double step = 0.05;
    int passes = 0;
    std::multimap<double, std::function<void()>> actions;
    std::function<void()> onPump;
};

// Hands out the given fractions in turn, the last one again and again.
class ListedRandom : public common::RandomSource {
  public:
    void reseedFromClock() override { ++reseeds; }
    float next() override {
        const float v = values.at(std::min(used, values.size() - 1));
        ++used;
        return v;
    }
    std::vector<float> values{0.0f};
    std::size_t used = 0;
    int reseeds = 0;
};
