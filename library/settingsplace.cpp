#include "library/settingsplace.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace library {

namespace {

// Folders the package manager owns: even where they are writable (root), a settings file
// there would be a stray file no package knows of.
bool isSystemProgramFolder(const QString& folder) {
    static const QStringList system = {QStringLiteral("/bin"),
                                       QStringLiteral("/sbin"),
                                       QStringLiteral("/usr/bin"),
                                       QStringLiteral("/usr/sbin"),
                                       QStringLiteral("/usr/games"),
                                       QStringLiteral("/usr/local/bin"),
                                       QStringLiteral("/usr/local/sbin"),
                                       QStringLiteral("/usr/local/games")};
    // cleanPath drops a trailing slash and resolves "..", so "/usr/bin/" and "/usr/lib/../bin"
    // both match "/usr/bin".
    return system.contains(QDir::cleanPath(folder));
}

} // namespace

SettingsPlace chooseSettingsPlace(const SettingsPlaceInputs& inputs) {
    if (!inputs.given.isEmpty())
        return {inputs.given, QString(), false};
    const QString beside = inputs.programFolder.isEmpty()
                               ? QString()
                               : QDir(inputs.programFolder).filePath(QStringLiteral("mp3.ini"));
    const bool besideExists = !beside.isEmpty() && inputs.exists(beside);
    // A portable copy: the user put an mp3.ini beside the program and keeps it there.
    if (besideExists && !isSystemProgramFolder(inputs.programFolder) &&
        inputs.writableFolder(inputs.programFolder))
        return {beside, QString(), false};
    // A relative XDG_CONFIG_HOME is invalid and to be ignored.
    const QString base = QDir::isAbsolutePath(inputs.xdgConfigHome)
                             ? inputs.xdgConfigHome
                             : QDir(inputs.home).filePath(QStringLiteral(".config"));
    const QString path = QDir::cleanPath(base + QStringLiteral("/quorvel/mp3.ini"));
    return {path, besideExists ? beside : QString(), true};
}

SettingsPlace settingsPlace(const QString& given) {
    QString programFolder;
    // applicationDirPath() needs a QCoreApplication. Before one exists the folder comes from the
    // /proc/self/exe link; without that link it stays empty, which rules out the place beside the
    // program.
    if (QCoreApplication::instance())
        programFolder = QCoreApplication::applicationDirPath();
    else if (const QFileInfo exe(QStringLiteral("/proc/self/exe")); exe.exists())
        programFolder = QFileInfo(exe.canonicalFilePath()).absolutePath();
    return chooseSettingsPlace({given, programFolder, qEnvironmentVariable("XDG_CONFIG_HOME"),
                                QDir::homePath(), isWritableFolder,
                                [](const QString& file) { return QFileInfo::exists(file); }});
}

bool isWritableFolder(const QString& folder) {
    // Making or renaming an entry needs both write and search permission on the folder; isDir()
    // turns away a plain file that grants both.
    return ::access(QFile::encodeName(folder).constData(), W_OK | X_OK) == 0 &&
           QFileInfo(folder).isDir();
}

} // namespace library
