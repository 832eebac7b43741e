#include "commands/foldercommands.h"

#include "common/waits.h"

namespace commands {

namespace {

// A large library takes a while to list: the program's events keep flowing meanwhile, as in
// any wait, and commands said then see the list as it was.
void keepAnswering() {
    common::waitEnvironment().pump->pumpOnce(0.05);
}

} // namespace

void FolderCommands::dir(const Argument& a) {
    if (!c_.d.File1.setFolder(a.text, keepAnswering)) {
        say(reply(QStringLiteral("error: Path not found")));
        return;
    }
    c_.d.settings.write(settingsSection(), QStringLiteral("dir"), a.text);
    say(reply(QStringLiteral("dir is ") + a.text));
}

void FolderCommands::dirQuery(const Argument&) {
    say(reply(QStringLiteral("dir: ") +
              c_.d.settings.read(settingsSection(), QStringLiteral("dir"))));
}

void FolderCommands::refreshDir(const Argument&) {
    c_.d.File1.refresh(keepAnswering);
    say(reply(QStringLiteral("mp3 list refreshed")));
}

void FolderCommands::songCount(const Argument&) {
    say(reply(QStringLiteral("total mp³'s [") + QString::number(c_.d.File1.count()) +
              QLatin1Char(']')));
}

} // namespace commands
