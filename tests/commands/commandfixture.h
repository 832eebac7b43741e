#pragma once

#include "chatclient/chatclient.h"
#include "chatclient/localroom.h"
#include "commands/chatcommands.h"
#include "common/randompick.h"
#include "common/waits.h"
#include "desktop/desktop.h"
#include "library/memorysettings.h"
#include "library/songlist.h"
#include "support/fakeplayer.h"
#include "support/qtprinters.h"
#include "support/scripted.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

// Thrown by a scripted action to leave an endless command such as ".pa".
struct StopScript {};

// Starts visible, so hiding shows as a change at once, while showing needs a hide before it.
class RecordingWindow : public commands::WindowControl {
  public:
    void hideMainWindow() override { visible = false; }
    void showMainWindow() override { visible = true; }
    bool visible = true;
};

class CommandTest : public ::testing::Test {
  protected:
    void SetUp() override {
        desktop::ResetDesktop();
        room = std::make_unique<chatclient::LocalRoom>();
        client = std::make_unique<chatclient::ChatClient>(*room, QStringLiteral("Carl"));
        ASSERT_TRUE(songs.isValid());
        File1.setFolder(songs.path());
        commands = std::make_unique<commands::ChatCommands>(
            commands::CommandDeps{player, File1, settings, form, end, roomPort,
                                  QStringLiteral("http://example.org/get"), tagIndex,
                                   loudnessIndex});
        commands->setWindowControl(&window);
        mark = client->roomLines().size();
    }

    // Takes things down in reverse order of creation, so that nothing outlives what it was built
    // on.
    void TearDown() override {
        commands.reset();
        client.reset();
        room.reset();
        desktop::ResetDesktop();
    }

    // Makes empty song files and reads the folder again.
    void addSongs(const QStringList& names) {
        for (const QString& name : names) {
            QFile f(QDir(songs.path()).filePath(name));
            // A failed ASSERT leaves only this function; the calling test carries on.
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        }
        File1.refresh();
    }

    // The signed-on user says a line.
    void type(const QString& line) { commands->Chat1_ChatMsg(QStringLiteral("Carl"), line); }

    // Lines said in the room since the last call, texts only.
    QStringList said() {
        const QStringList all = client->roomLines();
        QStringList out;
        for (qsizetype i = mark; i < all.size(); ++i)
            out << all.at(i).section(QLatin1Char('\t'), 1);
        // Each call uses up what it returns; a second call with nothing new said gives an empty
        // list.
        mark = all.size();
        return out;
    }

    QString path(const QString& name) const { return songs.path() + QLatin1Char('/') + name; }

    static QString reply(const QString& text) { return commands::ReplyPrefix() + text; }

    ScriptedTime time;
    common::ScopedWaitEnvironment waits{&time, &time};
    ListedRandom random;
    common::ScopedRandomSource randomScope{&random};
    QTemporaryDir songs;
    std::unique_ptr<chatclient::LocalRoom> room;
    std::unique_ptr<chatclient::ChatClient> client;
    FakePlayer player;
    library::SongList File1;
    library::MemorySettings settings;
    commands::FormStore form;
    RecordingEnd end;
    RecordingWindow window;
    commands::HostlinkRoom roomPort;       // the room of the client above, through its windows
    library::TagIndex* tagIndex = nullptr; // set before SetUp() to search tags too
    library::LoudnessIndex* loudnessIndex = nullptr; // set before SetUp() to learn loudness
    std::unique_ptr<commands::ChatCommands> commands;
    qsizetype mark = 0;
};

// Five songs, two of which share "Delta".
class FiveSongTest : public CommandTest {
  protected:
    void SetUp() override {
        CommandTest::SetUp();
        addSongs({QStringLiteral("Alpha.mp3"), QStringLiteral("Bravo.mp3"),
                  QStringLiteral("Charlie.mp3"), QStringLiteral("Delta Blues.mp3"),
                  QStringLiteral("Delta Dawn.mp3")});
    }
};
