#include "commands/ignorecommands.h"

#include "common/waits.h"

namespace commands {

// The word alone, with no space after it, selects nobody.

void IgnoreCommands::ignore(const Argument& a) {
    if (a.given)
        toggleMatching(a.text, QStringLiteral("[X]'ed "));
}

void IgnoreCommands::unignore(const Argument& a) {
    if (a.given)
        toggleMatching(a.text, QStringLiteral("un[X]'ed "));
}

void IgnoreCommands::toggleMatching(const QString& text, const QString& replyText) {
    FormStore& form = c_.d.form;
    form.List3.clear();
    form.List4.clear();
    form.List3 = c_.d.room.members();
    const QString needle = text.toLower();
    for (const QString& member : std::as_const(form.List3)) {
        if (!member.isEmpty() && member.toLower().contains(needle))
            form.List4.append(member);
    }
    // A nested ".x" refills the shared lists; this run goes on with its own selection
    // so that it neither skips its members nor flips the nested run's ones back.
    const QStringList selected = form.List4;
    for (const QString& member : selected) {
        common::WaitCheckFirst(1);
        c_.d.room.toggleIgnore(member);
        common::WaitCheckFirst(0);
        c_.say(reply(replyText + member));
    }
}

} // namespace commands
