#pragma once

#include "library/keptstate.h"
#include "library/statefile.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace library {

// The kept state in memory, for tests: every save counted, a problem or a failing disk at will.
class MemoryStateStore : public StateStore {
  public:
    StateFileLoad load() override {
        if (!problem.isEmpty())
            return {std::nullopt, problem, where() + QStringLiteral(".damaged")};
        if (!bytes)
            return {};
        KeptStateRead read = readKeptState(*bytes);
        return {std::move(read.state), read.problem, QString()};
    }
    bool save(const QByteArray& b, QString* reason) override {
        ++saves;
        if (failing) {
            *reason = QStringLiteral("No space left on device");
            return false;
        }
        bytes = b;
        return true;
    }
    QString where() const override { return QStringLiteral("/state/state-1"); }

    // What the store holds, read back; an empty state when it holds nothing.
    KeptState kept() const {
        return bytes ? readKeptState(*bytes).state.value_or(KeptState{}) : KeptState{};
    }

    std::optional<QByteArray> bytes; // what was saved last
    QString problem;                 // load() gives this problem instead of the state
    bool failing = false;            // save() fails
    int saves = 0;
};

} // namespace library
