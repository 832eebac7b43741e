/*
 * Keeps a numbered list of names between the search that finds them and the number that picks one.
 * Names and open flag are reached through references, bound to the caller's storage or to the
 * object's own members, so the other methods work alike on both. Listing waits between lines, and
 * commands run in those waits may change the same names.
 */
#include "commands/offer.h"

#include "commands/chatcommands.h"
#include "commands/commandtext.h"
#include "common/waits.h"

namespace commands {

Offer::Offer(RoomPort& room, QString word, QStringList& names, bool& open)
    : room_(room), word_(std::move(word)), opens_(Opens::AtPrompt), names_(names), open_(open) {}

Offer::Offer(RoomPort& room, QString word)
    : room_(room), word_(std::move(word)), opens_(Opens::AtOnce), names_(ownNames_),
      open_(ownOpen_) {}

bool Offer::isOpen() const {
    return opens_ == Opens::AtPrompt ? open_ : !names_.isEmpty();
}

void Offer::take(const QStringList& found) {
    if (opens_ == Opens::AtPrompt)
        names_.append(found);
    else
        names_ = found;
}

void Offer::list(const QString& head) {
    // A copy, because names_ may change during the waits below.
    const QStringList listed = names_;
    room_.say(reply(head));
    for (qsizetype i = 0; i < listed.size(); ++i) {
        // A choice made in a nested run may have emptied the names meanwhile; an offer open
        // at once may have been picked, dropped or replaced, and its listing is over.
        if (opens_ == Opens::AtPrompt ? i >= names_.size() : names_ != listed)
            break;
        room_.say(offerLine(i, listed.at(i)));
        common::WaitCheckFirst(1);
    }
    // Checked again because the last wait may have changed the names after the loop's own check.
    if (opens_ == Opens::AtPrompt ? names_.isEmpty() : names_ != listed)
        return;
    // Counts names_, not the copy: names added during the listing can be picked too.
    room_.say(reply(QStringLiteral("[type ''") + word_ + QStringLiteral("'' and 0 - ") +
                    QString::number(names_.size() - 1) + QStringLiteral(" or ''.cancel'']")));
    if (opens_ == Opens::AtPrompt)
        open_ = true;
}

std::optional<QString> Offer::pick(const QString& numberText) const {
    double n = 0;
    // Compared as doubles before the cast below. An empty offer has the limit -1, so no number
    // passes.
    if (!readChoice(numberText, &n) || n < 0 || n > double(names_.size()) - 1)
        return std::nullopt;
    return names_.at(qsizetype(n));
}

void Offer::clear() {
    names_.clear();
    open_ = false;
}

bool Offer::cancel() {
    if (!isOpen())
        return false;
    clear();
    return true;
}

} // namespace commands
