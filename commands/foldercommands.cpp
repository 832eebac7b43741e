#include "commands/foldercommands.h"

#include "common/waits.h"
#include "library/settingskeys.h"

#include <QDir>

namespace commands {

namespace {

constexpr const library::SettingsKey& kMusicFolder = library::settingsKey("mp3dir", "dir");

// A large library takes a while to list: the program's events keep flowing meanwhile, as in
// any wait, and commands said then see the list as it was.
void keepAnswering() {
    common::waitEnvironment().pump->pumpOnce(0.05);
}

} // namespace

// The folder as typed; a leading "~" stands for the home folder, and a relative folder is
// read against the current one, so that what is stored names the same folder at the next
// start wherever that runs.
QString FolderCommands::typedFolder(const QString& text) {
    if (text.isEmpty())
        return text;
    if (text == QLatin1String("~") || text.startsWith(QLatin1String("~/")))
        return QDir::cleanPath(QDir::homePath() + text.mid(1));
    if (QDir::isRelativePath(text))
        return QDir::cleanPath(QDir::current().absoluteFilePath(text));
    return text;
}

void FolderCommands::dir(const Argument& a) {
    const QString folder = typedFolder(a.text);
    if (!c_.d.File1.setFolder(folder, keepAnswering)) {
        c_.say(reply(QStringLiteral("error: Path not found [") + folder + QLatin1Char(']')));
        return;
    }
    library::writeSetting(c_.d.settings, kMusicFolder, folder);
    c_.say(reply(QStringLiteral("dir is ") + folder));
}

void FolderCommands::dirQuery(const Argument&) {
    c_.say(reply(QStringLiteral("dir: ") + library::readSetting(c_.d.settings, kMusicFolder)));
}

void FolderCommands::refreshDir(const Argument&) {
    c_.d.File1.refresh(keepAnswering);
    c_.say(reply(QStringLiteral("mp3 list refreshed")));
}

void FolderCommands::songCount(const Argument&) {
    c_.say(reply(QStringLiteral("total mp³'s [") + QString::number(c_.d.File1.count()) +
                 QLatin1Char(']')));
}

} // namespace commands
