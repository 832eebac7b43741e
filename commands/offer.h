#pragma once

#include "commands/roomport.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace commands {

// A numbered offer of names for one command word (".play", ".q", ".pl"): the names are listed
// one a second, "«¬» [N) NAME]", under a head line, then the prompt
// "[type ''WORD'' and 0 - LAST or ''.cancel'']"; "WORD N" picks one and ".cancel" drops it.
// Lines typed during the listing run in its waits.
class Offer {
  public:
    // When a number first picks from the offer.
    enum class Opens {
        AtPrompt, // once the prompt is said; until then a search adds to the names listed
        AtOnce,   // as soon as the listing begins; a new offer replaces the names
    };

    // An offer kept in `names` and `open`, where the window keeps ".play"'s.
    Offer(RoomPort& room, QString word, QStringList& names, bool& open);
    // An offer that keeps its own names, open at once.
    Offer(RoomPort& room, QString word);
    Offer(const Offer&) = delete;
    Offer& operator=(const Offer&) = delete;

    // Whether a number now picks from the offer.
    bool isOpen() const;
    // The names offered, in their numbers' order.
    const QStringList& names() const { return names_; }
    // Takes in what a search found: added to the names (AtPrompt) or in their place (AtOnce).
    void take(const QStringList& found);
    // Lists the names under `head`, then prompts: AtPrompt opens the offer there. A listing
    // whose offer was picked, dropped or replaced meanwhile stops there, without a prompt.
    void list(const QString& head);
    // The name that the number typed picks; none for anything else, the offer left as it is.
    std::optional<QString> pick(const QString& numberText) const;
    // Drops the names and closes the offer (after a pick, or a search that found one).
    void clear();
    // ".cancel": drops an open offer; whether there was one.
    bool cancel();

  private:
    RoomPort& room_;
    QString word_;
    Opens opens_;
    QStringList ownNames_;
    bool ownOpen_ = false;
    QStringList& names_;
    bool& open_;
};

} // namespace commands
