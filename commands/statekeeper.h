#pragma once

#include "commands/commandcontext.h"
#include "commands/commandtext.h"
#include "commands/writepacing.h"
#include "library/keptstate.h"
#include "library/statefile.h"

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace commands {

// What the player is doing, as it would be kept.
library::KeptState CurrentState(const CommandContext& c, std::uint64_t listing);

// Keeps what plays in the store while the program runs, and picks it up at start.
class StateKeeper {
  public:
    using Report = std::function<void(const QString& message)>;

    StateKeeper(CommandContext& c, std::unique_ptr<library::StateStore> store, Report report,
                WritePacing pacing = {});
    ~StateKeeper();

    // Something may have changed: the state is looked at (and written if it did) shortly.
    void noteChange();
    // Writes the state now if it changed (the program ends).
    void keepNow();
    // Picks up the kept state: the switches, the queue, the pass and the song where it was, said
    // in one line; a kept state of another music folder, or a file that cannot be used, is
    // said on the report and not applied. May not return: a folder pass waits through its
    // songs, as ".pa" does. Until it has run nothing is written, so that the kept state
    // survives a start that never gets this far.
    void pickUp();

  private:
    void writeIfChanged();
    void schedule();
    std::uint64_t listing();
    void reportOnce(const QString& message);
    std::int64_t now() const;

    CommandContext& c_;
    std::unique_ptr<library::StateStore> store_;
    Report report_;
    WritePacing pacing_;
    QObject receiver_;
    QTimer timer_;
    bool armed_ = false;
    std::optional<std::int64_t> changedAt_;
    std::int64_t lastWriteAt_ = 0;
    double writtenPosition_ = 0; // the place in the song last written
    QByteArray written_; // what the store holds now, position left out while a song plays
    std::optional<std::uint64_t> listing_;
    QString lastFailure_;
};

} // namespace commands
