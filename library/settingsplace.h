#pragma once

#include <QString>

#include <functional>

namespace library {

// Where the settings file lives.
//
// "mp3.ini" beside the program when one is there already and the program's folder is writable
// (a portable copy: the file is replaced through a temporary file beside it, so a writable folder
// is what a write needs). A read-only mp3.ini in a writable folder stays the place (the user
// locked it; writes then fail and say so). A writable folder alone is no reason: a program
// installed in ~/.local/bin keeps its settings where the user's others are. Otherwise $XDG_CONFIG_HOME/quorvel/mp3.ini (default ~/.config/quorvel/mp3.ini), whose folder
// is made on the first write; an mp3.ini beside the program (one installed with it) is read
// until then and is the base of that first write. A file given by the user wins over both.
struct SettingsPlace {
    QString path;            // the file read and written
    QString seedPath;        // read while `path` does not exist yet; "" for none
    bool makeFolder = false; // make the folder of `path` (0700) on the first write

    bool operator==(const SettingsPlace&) const = default;
};

struct SettingsPlaceInputs {
    QString given;         // the file the user named; "" for none
    QString programFolder; // the running executable's folder; "" when unknown
    QString xdgConfigHome; // $XDG_CONFIG_HOME; ignored unless absolute
    QString home;          // the home folder
    std::function<bool(const QString& folder)> writableFolder;
    std::function<bool(const QString& file)> exists;
};

SettingsPlace chooseSettingsPlace(const SettingsPlaceInputs& inputs);

// The place for this process: its executable's folder, its environment and its file system.
SettingsPlace settingsPlace(const QString& given);

// Whether this process may create and rename files in the folder.
bool isWritableFolder(const QString& folder);

} // namespace library
