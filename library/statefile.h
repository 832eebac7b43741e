#pragma once

#include "library/keptstate.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace library {

// The folder of the kept state: $XDG_STATE_HOME/quorvel (an absolute XDG_STATE_HOME only),
// else ~/.local/state/quorvel.
QString keptStateFolder(const QString& xdgStateHome, const QString& home);
// The kept state of the player: "state" for the usual settings file (wherever that lives),
// and one file for each settings file given with --settings, so that players of different
// settings never share one; `givenSettings` is "" for none.
QString keptStatePath(const QString& folder, const QString& givenSettings);
// Both for this process's environment.
QString keptStatePath(const QString& givenSettings);

// Whether the setting that turns state keeping off leaves it on: anything but "off", "no",
// "false" or "0" (in any letter case, blanks around allowed) does, an empty one too.
bool keepsState(const QString& setting);

// Writes the whole file through "PATH.new" beside it: written, synced to the disk, renamed over
// the old one and the rename synced, so that after a crash or a power loss the file is either
// the old one or the new one. Makes the folder (0700) when missing. False, with the reason,
// when it could not be written; the old file is then as it was.
bool writeFileSynced(const QString& path, const QByteArray& bytes, QString* reason);

struct StateFileLoad {
    std::optional<KeptState> state; // none for a file that is missing or could not be used
    // Why a file that is there could not be used, and where it was set aside (PATH.damaged,
    // "" when even that failed); empty when the file was used or is missing.
    QString problem;
    QString setAsideAs;
};
// Reads the kept state. A file that cannot be read or is not sound is renamed to PATH.damaged
// (replacing an older one) so that it is neither read again nor lost.
StateFileLoad loadStateFile(const QString& path);

// Where the kept state is read and written.
class StateStore {
  public:
    virtual ~StateStore() = default;
    // The kept state; none, with the problem, when what is there could not be used.
    virtual StateFileLoad load() = 0;
    // Replaces the kept state with these bytes; false, with the reason, when it failed.
    virtual bool save(const QByteArray& bytes, QString* reason) = 0;
    // The place, for messages.
    virtual QString where() const = 0;
};

// The kept state in its file (loadStateFile, writeFileSynced).
class StateFile : public StateStore {
  public:
    explicit StateFile(QString path) : path_(std::move(path)) {}
    StateFileLoad load() override { return loadStateFile(path_); }
    bool save(const QByteArray& bytes, QString* reason) override {
        return writeFileSynced(path_, bytes, reason);
    }
    QString where() const override { return path_; }

  private:
    QString path_;
};

} // namespace library
