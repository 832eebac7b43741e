#pragma once

#include "library/settingsplace.h"

#include <QByteArray>
#include <QSet>
#include <QString>

#include <functional>

namespace library {

// The INI text as the profile functions read it:
// - a header is a line "[name]" whose name ends at the line's last "]"; a line starting with "["
//   but holding no "]" is no header and stays a line of the section before it;
// - only the first section of a name counts; section and key names match ignoring case;
// - a line without "=" is a key with an empty value; lines starting with ';' are comments;
// - blanks around the value and one pair of matching quotes around it are dropped;
//   a value is cut to 749 characters.
// The file is UTF-16LE when it starts with that byte-order mark, UTF-8 when it is valid UTF-8
// (a UTF-8 byte-order mark is allowed), and the 8-bit code page (Windows-1252) otherwise.

// The key's value in `file`; "" when the section or key is missing.
QString iniValue(const QByteArray& file, const QString& section, const QString& key);
// `file` with the key (in upper case) set in the first section of that name, creating section
// and key when missing; every other line keeps its bytes. A value that a read would change is
// stored in double quotes; line breaks become blanks. A new file is UTF-8 and a UTF-16 file
// stays UTF-16. A code-page file stays in the code page while every character fits and the
// result cannot be mistaken for UTF-8; otherwise the whole file is rewritten as UTF-8.
QByteArray withIniValue(const QByteArray& file, const QString& section, const QString& key,
                        const QString& value);

// iniValue on the file; a missing or unreadable file gives "".
QString ReadIniValue(const QString& section, const QString& key, const QString& filePath);
// withIniValue on the file, which is replaced whole, so a failed write leaves the old file as it
// was. Returns false, with the reason in `reason` when given, when it could not be written.
bool WriteIniValue(const QString& section, const QString& key, const QString& value,
                   const QString& filePath, QString* reason = nullptr);

// Writes `bytes` as the whole new content of the file, through a temporary file renamed over
// it; false, with the reason, when that failed and the old file is left as it was.
bool writeFileWhole(const QString& path, const QByteArray& bytes, QString* reason);

// Makes the folder and any missing parent, each private to the user (0700); false, with the
// reason, when one cannot be made.
bool makeFolder(const QString& folder, QString* reason);

// The two settings the player keeps between runs.
class Settings {
  public:
    virtual ~Settings() = default;
    // The stored value of `key` in `section`, or "" when there is none.
    virtual QString read(const QString& section, const QString& key) = 0;
    // Stores `value` at once.
    virtual void write(const QString& section, const QString& key, const QString& value) = 0;
};

// The settings file at its place (see SettingsPlace).
class IniSettings : public Settings {
  public:
    using FileWriter =
        std::function<bool(const QString& path, const QByteArray& bytes, QString* reason)>;
    using FailureReport = std::function<void(const QString& message)>;

    explicit IniSettings(QString filePath);
    // `writer` replaces writeFileWhole, for tests.
    explicit IniSettings(SettingsPlace place, FileWriter writer = {});

    // ReadIniValue on the file, or on the place's seed file while the file does not exist.
    QString read(const QString& section, const QString& key) override;
    // Writes the file at once. A failed write is reported to the failure report, naming the file
    // and the reason, once for each reason until a write succeeds; that success is reported as "".
    void write(const QString& section, const QString& key, const QString& value) override;

    void setFailureReport(FailureReport report) { report_ = std::move(report); }
    // The last failure reported, "" after a write that succeeded.
    const QString& failure() const { return failure_; }
    const QString& filePath() const { return place_.path; }

    // The folder of the running executable followed by "/mp3.ini".
    static QString defaultPath();

  private:
    bool store(const QString& section, const QString& key, const QString& value, QString* reason);

    SettingsPlace place_;
    FileWriter writer_;
    FailureReport report_;
    QString failure_;
    QSet<QString> reported_;
};

} // namespace library
