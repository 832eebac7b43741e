#pragma once

#include <QString>

namespace library {

// Reads the key's value from the INI file; a missing file, section or key gives "".
// Section and key names match ignoring case; a value is cut to 749 characters.
// Blanks around the value and one pair of matching quotes around it are dropped. The file is
// in the 8-bit code page (Windows-1252), or in UTF-8 when it starts with a UTF-8 byte-order mark.
QString ReadIniValue(const QString& section, const QString& key, const QString& filePath);
// Writes the key (in upper case) into the section, creating file and section when
// missing and updating an existing key in place; every other line is kept as it was.
// A value that a read would change is stored in double quotes; line breaks become blanks.
// The new file replaces the old one whole, so a failed write leaves the old file as it was.
// Returns false when the file could not be written.
bool WriteIniValue(const QString& section, const QString& key, const QString& value,
                   const QString& filePath);

// The two settings the player keeps between runs.
class Settings {
  public:
    virtual ~Settings() = default;
    // The stored value of `key` in `section`, or "" when there is none.
    virtual QString read(const QString& section, const QString& key) = 0;
    // Stores `value` at once.
    virtual void write(const QString& section, const QString& key, const QString& value) = 0;
};

// "mp3.ini" beside the executable, or the file given.
class IniSettings : public Settings {
  public:
    explicit IniSettings(QString filePath);
    // ReadIniValue on the file.
    QString read(const QString& section, const QString& key) override;
    // WriteIniValue on the file; a failed write is silent.
    void write(const QString& section, const QString& key, const QString& value) override;
    const QString& filePath() const { return path_; }

    // The folder of the running executable followed by "/mp3.ini".
    static QString defaultPath();

  private:
    QString path_;
};

} // namespace library
