/*
 * Hides or shows the main window when the context has one, and says the reply either way.
 */
#include "commands/windowcommands.h"

namespace commands {

void WindowCommands::minimize(const Argument&) {
    if (c_.window)
        c_.window->hideMainWindow();
    c_.say(reply(QStringLiteral("minimized")));
}

void WindowCommands::maximize(const Argument&) {
    if (c_.window)
        c_.window->showMainWindow();
    c_.say(reply(QStringLiteral("maximized")));
}

} // namespace commands
