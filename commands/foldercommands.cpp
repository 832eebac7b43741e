#include "commands/foldercommands.h"

namespace commands {

void FolderCommands::dir(const Argument& a) {
    if (!c_.d.File1.setFolder(a.text)) {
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
    c_.d.File1.refresh();
    say(reply(QStringLiteral("mp3 list refreshed")));
}

void FolderCommands::songCount(const Argument&) {
    say(reply(QStringLiteral("total mp³'s [") + QString::number(c_.d.File1.count()) +
              QLatin1Char(']')));
}

} // namespace commands
