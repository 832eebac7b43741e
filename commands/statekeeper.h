#pragma once

#include "commands/commandcontext.h"
#include "commands/commandtext.h"
#include "commands/writepacing.h"
#include "library/keptstate.h"
#include "library/statefile.h"

#include <QObject>
#include <QSet>
#include <QStringList>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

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
    // What the pick-up brought back, for its line and for going on.
    struct PickUp {
        QStringList switches; // what the switches brought back, as said
        QStringList queue;
        bool songPlays = false; // the song was opened where it was
        QStringList said;       // the pass, as said
        std::vector<int> order; // the pass's, as it is taken up
        int step = 0;
        int gone = 0; // songs gone from the folder
    };
    // The steps of pickUp().
    QSet<QString> songsPresent() const;
    QStringList applySwitches(const library::KeptState& s);
    QStringList takeUpQueue(const library::KeptState& s, const QSet<QString>& present, int* gone);
    bool openSong(const library::KeptState& s, const QSet<QString>& present, int* gone);
    std::shared_ptr<const PassSongs> passToTakeUp(const library::KeptState& s,
                                                  const QSet<QString>& present, PickUp* up);
    QString pickedUpLine(const library::KeptState& s, const PickUp& up) const;
    void goOn(const library::KeptState& s, std::shared_ptr<const PassSongs> passSongs, PickUp& up);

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
    QByteArray written_;         // what the store holds now, position left out while a song plays
    std::optional<std::uint64_t> listing_;
    QString lastFailure_;
};

} // namespace commands
