#pragma once

#include "commands/chatcommands.h"
#include "common/randompick.h"
#include "common/waits.h"
#include "library/memorysettings.h"
#include "library/songlist.h"
#include "support/fakeplayer.h"
#include "support/qtprinters.h"
#include "support/scripted.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

// A room kept in memory: what the commands say and flip is recorded, nothing is typed.
class RecordedRoom : public commands::RoomPort {
  public:
    void say(const QString& line) override {
        lines << line;
        if (clock)
            times << *clock;
    }
    QString signedOnName() override { return signedOn; }
    QStringList members() override { return others; }
    void toggleIgnore(const QString& name) override { toggled << name; }

    QString signedOn = QStringLiteral("Carl");
    QStringList others;
    QStringList lines;
    QStringList toggled;
    const double* clock = nullptr; // when set, the time of each line goes to `times`
    QList<double> times;
};

// The commands over a recorded room and a fake player, on scripted time: no desktop.
class RecordedRoomTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(songs.isValid());
        File1.setFolder(songs.path());
        commands = std::make_unique<commands::ChatCommands>(commands::CommandDeps{
            player, File1, settings, form, end, room, QStringLiteral("http://example.org/get")});
    }

    void addSongs(const QStringList& names) {
        for (const QString& name : names) {
            QFile f(QDir(songs.path()).filePath(name));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        }
        File1.refresh();
    }

    // The signed-on user says a line.
    void type(const QString& line) { commands->Chat1_ChatMsg(room.signedOn, line); }

    // The lines said since the last call.
    QStringList said() { return std::exchange(room.lines, {}); }

    static QString reply(const QString& text) { return commands::ReplyPrefix() + text; }

    ScriptedTime time;
    common::ScopedWaitEnvironment waits{&time, &time};
    ListedRandom random;
    common::ScopedRandomSource randomScope{&random};
    QTemporaryDir songs;
    RecordedRoom room;
    FakePlayer player;
    library::SongList File1;
    library::MemorySettings settings;
    commands::FormStore form;
    RecordingEnd end;
    std::unique_ptr<commands::ChatCommands> commands;
};
