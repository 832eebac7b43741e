/*
 * Checks where the player keeps its settings file and what happens when saving to it fails. The
 * first part feeds the choice of place with scripted answers about folders and files, so the
 * folders named need not exist. The second part drives IniSettings in a temporary folder, through
 * either a writer whose failures the test scripts or the default one. A write that fails shows up
 * in the report callback and in failure(), while read() keeps to what was saved.
 */
#include "library/settings.h"
#include "library/settingsplace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

using library::IniSettings;
using library::SettingsPlace;

namespace {

// One row of inputs and the place they must lead to. The two flags are what the scripted probes
// answer, whatever the real disk holds.
struct PlaceCase {
    const char* name;
    QString given;
    QString programFolder;
    bool programFolderWritable;
    bool fileBesideProgram;
    QString xdgConfigHome;
    SettingsPlace expected;
};

// GoogleTest finds this overload by argument-dependent lookup, so a failing case is shown by its
// name instead of as a dump of raw bytes.
void PrintTo(const PlaceCase& c, std::ostream* os) {
    *os << c.name;
}

class Place : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(Place, FollowsTheRules) {
    const PlaceCase& c = GetParam();
    const SettingsPlace place =
        library::chooseSettingsPlace({c.given, c.programFolder, c.xdgConfigHome, "/home/ann",
                                      [&](const QString& folder) {
                                          // A probe checks its argument only when it is called; a
                                          // case such as GivenFileWins does not demand that the
                                          // folder is asked about at all.
                                          EXPECT_EQ(folder, c.programFolder);
                                          return c.programFolderWritable;
                                      },
                                      [&](const QString& file) {
                                          EXPECT_EQ(file, c.programFolder + "/mp3.ini");
                                          return c.fileBesideProgram;
                                      }});
    EXPECT_EQ(place.path, c.expected.path);
    EXPECT_EQ(place.seedPath, c.expected.seedPath);
    EXPECT_EQ(place.makeFolder, c.expected.makeFolder);
}

// Both probes answer yes for /opt/q and for /usr/bin, yet only /opt/q becomes the place itself;
// /usr/bin/mp3.ini is merely the seed for the file under /home/ann/.config. A config home of /cfg/
// gives /cfg/quorvel/mp3.ini without a doubled slash, while the relative cfg falls back to
// /home/ann/.config. The lambda at the end makes the names part of the test names, so they must be
// unique and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, Place,
    ::testing::Values(
        PlaceCase{"GivenFileWins", "my.ini", "/usr/bin", false, true, "/x", {"my.ini", "", false}},
        PlaceCase{
            "BesideWritableProgram", "", "/opt/q", true, true, "", {"/opt/q/mp3.ini", "", false}},
        // Installed into ~/.local/bin: writable, but no portable copy.
        PlaceCase{"WritableProgramFolderWithoutFileIsNoPlace",
                  "",
                  "/home/ann/.local/bin",
                  true,
                  false,
                  "/cfg",
                  {"/cfg/quorvel/mp3.ini", "", true}},
        PlaceCase{"ReadOnlyProgramFolder",
                  "",
                  "/usr/bin",
                  false,
                  false,
                  "",
                  {"/home/ann/.config/quorvel/mp3.ini", "", true}},
        PlaceCase{"InstalledSystemFolderEvenWhenWritable",
                  "",
                  "/usr/bin",
                  true,
                  true,
                  "",
                  {"/home/ann/.config/quorvel/mp3.ini", "/usr/bin/mp3.ini", true}},
        PlaceCase{"ConfigHomeFromEnvironment",
                  "",
                  "/usr/bin",
                  false,
                  false,
                  "/cfg/",
                  {"/cfg/quorvel/mp3.ini", "", true}},
        PlaceCase{"RelativeConfigHomeIgnored",
                  "",
                  "/usr/bin",
                  false,
                  false,
                  "cfg",
                  {"/home/ann/.config/quorvel/mp3.ini", "", true}},
        PlaceCase{"InstalledFileReadUntilFirstWrite",
                  "",
                  "/usr/bin",
                  false,
                  true,
                  "",
                  {"/home/ann/.config/quorvel/mp3.ini", "/usr/bin/mp3.ini", true}}),
    [](const auto& info) { return std::string(info.param.name); });

// Records what the player would write, and fails while told to.
struct ScriptedWriter {
    QString failWith;
    // Counts failed attempts as well as successful ones, so a test can tell a silent failure from
    // a write that was not tried.
    int calls = 0;
    bool operator()(const QString& path, const QByteArray& bytes, QString* reason) {
        ++calls;
        if (!failWith.isEmpty()) {
            *reason = failWith;
            return false;
        }
        return library::writeFileWhole(path, bytes, reason);
    }
};

class SettingsFile : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

    QString at(const QString& name) const { return dir_.filePath(name); }

    // Replaces the whole file, since WriteOnly truncates. A failed ASSERT returns from this helper
    // only, so the calling test would run on.
    static void put(const QString& path, const QByteArray& bytes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }

    // A missing or unreadable file gives the same empty result as an empty one.
    static QByteArray bytes(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir dir_;
    QStringList reports_;
};

TEST_F(SettingsFile, FailureIsReportedOncePerFileAndReason) {
    // The lambda below holds this by reference, so changing failWith later reaches the writer in
    // use; the object must therefore outlive settings.
    ScriptedWriter writer{"No space left on device"};
    IniSettings settings(
        {at("mp3.ini"), QString(), false},
        [&](const QString& p, const QByteArray& b, QString* r) { return writer(p, b, r); });
    settings.setFailureReport([&](const QString& message) { reports_.append(message); });

    settings.write("mp3dir", "vol", "50");
    settings.write("mp3dir", "vol", "60");
    settings.write("mp3dir", "dir", "/m");
    ASSERT_EQ(reports_.size(), 1);
    EXPECT_EQ(reports_[0], "settings not saved to " + at("mp3.ini") + ": No space left on device");
    EXPECT_EQ(settings.failure(), reports_[0]);

    writer.failWith = "Read-only file system"; // another reason is news
    settings.write("mp3dir", "vol", "70");
    ASSERT_EQ(reports_.size(), 2);
    EXPECT_TRUE(reports_[1].endsWith(": Read-only file system"));

    writer.failWith = "No space left on device"; // neither is said again
    settings.write("mp3dir", "vol", "71");
    writer.failWith = "Read-only file system";
    settings.write("mp3dir", "vol", "72");
    EXPECT_EQ(reports_.size(), 2);
    // failure() follows the latest reason even when no new report was sent.
    EXPECT_EQ(settings.failure(), reports_[1]);

    writer.failWith.clear(); // a success ends the failure, and says so ...
    settings.write("mp3dir", "vol", "80");
    settings.write("mp3dir", "vol", "80");
    ASSERT_EQ(reports_.size(), 3);
    // An empty message is the sign that saving works again; the second success adds no further
    // one.
    EXPECT_EQ(reports_[2], "");
    EXPECT_EQ(settings.failure(), "");
    EXPECT_EQ(settings.read("mp3dir", "vol"), "80");

    writer.failWith = "Read-only file system"; // ... so the next one is said again
    settings.write("mp3dir", "vol", "90");
    EXPECT_EQ(reports_.size(), 4);
    // read() gives the last value saved, not the 90 that failed.
    EXPECT_EQ(settings.read("mp3dir", "vol"), "80");
    // Three writes, then one, two, two and one: each went to the writer, even the repeated 80 and
    // those whose failure was not reported.
    EXPECT_EQ(writer.calls, 9);
}

TEST_F(SettingsFile, UnwritablePlaceIsReportedWithItsReason) {
    // A file inside a regular file fails for every user, root included.
    put(at("plain"), "x");
    IniSettings settings({at("plain/mp3.ini"), QString(), false});
    settings.setFailureReport([&](const QString& message) { reports_.append(message); });
    settings.write("mp3dir", "vol", "50");
    settings.write("mp3dir", "vol", "50");
    ASSERT_EQ(reports_.size(), 1);
    EXPECT_TRUE(reports_[0].startsWith("settings not saved to " + at("plain/mp3.ini") + ": "))
        << reports_[0].toStdString();
    EXPECT_GT(reports_[0].size(),
              QString("settings not saved to " + at("plain/mp3.ini") + ": ").size());
    EXPECT_EQ(settings.read("mp3dir", "vol"), "");
    EXPECT_EQ(bytes(at("plain")), "x");
}

TEST_F(SettingsFile, ReadOnlyFileIsLeftWholeAndReported) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes read-only files; the reporting is covered above";
    const QString path = at("mp3.ini");
    put(path, "[mp3dir]\r\nDIR=/m\r\n");
    QFile::setPermissions(path, QFile::ReadOwner);
    IniSettings settings({path, QString(), false});
    settings.setFailureReport([&](const QString& message) { reports_.append(message); });
    settings.write("mp3dir", "dir", "/x");
    ASSERT_EQ(reports_.size(), 1);
    EXPECT_TRUE(reports_[0].startsWith("settings not saved to " + path + ": "));
    EXPECT_EQ(bytes(path), "[mp3dir]\r\nDIR=/m\r\n");
    // Hidden files are listed too, so a temporary file left behind by the failed write would be
    // found.
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"mp3.ini"});
}

TEST_F(SettingsFile, ConfigFolderIsMadeOnFirstWrite) {
    const QString path = at("config/quorvel/mp3.ini");
    IniSettings settings({path, QString(), true});
    EXPECT_EQ(settings.read("mp3dir", "dir"), "");
    EXPECT_FALSE(QFileInfo::exists(at("config")));
    settings.write("mp3dir", "dir", "/m");
    // A new file gets CRLF line ends and an upper-case key, though the key was passed as dir.
    EXPECT_EQ(bytes(path), "[mp3dir]\r\nDIR=/m\r\n");
    const auto groupAndOthers = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                QFileDevice::WriteOther | QFileDevice::ExeOther;
    // No bit for group or others may be set, which leaves the settings folder to its owner.
    EXPECT_FALSE(QFileInfo(at("config/quorvel")).permissions() & groupAndOthers);
}

TEST_F(SettingsFile, InstalledFileIsReadAndCarriedIntoTheUserFile) {
    const QString installed = at("mp3.ini");
    put(installed, "; shipped\n[mp3dir]\nDIR=/srv/music\nVOL=\xE9\n");
    const QString path = at("home/quorvel/mp3.ini");
    IniSettings settings({path, installed, true});
    EXPECT_EQ(settings.read("mp3dir", "dir"), "/srv/music");
    settings.write("mp3dir", "vol", "50");
    // Only the VOL line changes: the comment, the section, DIR and the LF line ends come over from
    // the installed file, and the key vol matches VOL regardless of case.
    EXPECT_EQ(bytes(path), "; shipped\n[mp3dir]\nDIR=/srv/music\nVOL=50\n");
    EXPECT_EQ(bytes(installed), "; shipped\n[mp3dir]\nDIR=/srv/music\nVOL=\xE9\n");
    put(installed, "[mp3dir]\nDIR=/changed\n"); // the user's file counts from now on
    EXPECT_EQ(settings.read("mp3dir", "dir"), "/srv/music");
    EXPECT_EQ(settings.read("mp3dir", "vol"), "50");
}

} // namespace
