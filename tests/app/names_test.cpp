// Song, folder and member names in any script, typed through the console and through the
// chat window, and the gate on names that an 8-bit code page would have merged.

#include "app/form2.h"
#include "chatclient/chatclient.h"
#include "chatclient/chatwindow.h"
#include "chatclient/consolefrontend.h"
#include "chatclient/localroom.h"
#include "desktop/desktop.h"
#include "library/memorysettings.h"
#include "support/fakeplayer.h"
#include "support/qtprinters.h"
#include "support/scripted.h"

#include <QApplication>
#include <QBuffer>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <unistd.h>

namespace {

const QString kCyrillic = QStringLiteral("Дождь.mp3");
const QString kGreek = QStringLiteral("Καλημέρα.mp3");
const QString kJapanese = QStringLiteral("雨の日.mp3");
const QString kEmoji = QStringLiteral("🎸 Riff.mp3");

QString reply(const QString& text) {
    return commands::ReplyPrefix() + text;
}

// How the user types a line: into the console's standard input, or the chat window's entry.
enum class Way { Console, Window };

class NamesTest : public ::testing::TestWithParam<Way> {
  protected:
    void SetUp() override {
        desktop::ResetDesktop();
        ASSERT_TRUE(top.isValid());
        songs = top.filePath(QStringLiteral("Музыка 音楽 🎵"));
        other = top.filePath(QStringLiteral("Ελληνικά 日本 Дмитрий 🎶"));
        ASSERT_TRUE(QDir().mkpath(songs));
        ASSERT_TRUE(QDir().mkpath(other));
        for (const QString& name : {kCyrillic, kGreek, kJapanese, kEmoji})
            makeSong(songs, name);
        makeSong(other, QStringLiteral("Ünïcödé.mp3"));
        settings.preset(QStringLiteral("mp3dir"), QStringLiteral("dir"), songs);
        client = std::make_unique<chatclient::ChatClient>(room, QStringLiteral("Carl"));
        start();
    }

    void TearDown() override {
        stop();
        client.reset();
        if (input[1] >= 0)
            ::close(input[1]);
        if (input[0] >= 0)
            ::close(input[0]);
        desktop::ResetDesktop();
    }

    static void makeSong(const QString& folder, const QString& name) {
        QFile f(QDir(folder).filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }

    // Starts the player and the chosen front end, as the program does.
    void start() {
        form = std::make_unique<app::Form2>(app::Form2Deps{
            player, *store, end, roomPort, QStringLiteral("http://example.org/get")});
        if (GetParam() == Way::Console) {
            ASSERT_EQ(::pipe(input), 0);
            if (!out.isOpen())
                out.open(QIODevice::ReadWrite);
            console = std::make_unique<chatclient::ConsoleFrontEnd>(*client, input[0], &out, &out);
            console->start();
        } else {
            chatWindow = std::make_unique<chatclient::ChatWindow>(*client);
            chatWindow->show();
        }
        form->Form_Load();
        form->show();
        mark = client->roomLines().size();
    }

    void stop() {
        console.reset();
        chatWindow.reset();
        form.reset();
    }

    // A restart of the program with the same settings.
    void restart() {
        stop();
        if (input[1] >= 0)
            ::close(input[1]);
        ::close(input[0]);
        input[0] = input[1] = -1;
        start();
    }

    void type(const QString& line) {
        if (GetParam() == Way::Console) {
            const QByteArray bytes = line.toUtf8() + '\n';
            ASSERT_EQ(::write(input[1], bytes.constData(), bytes.size()), bytes.size());
            return;
        }
        // As an input method commits text in any script.
        QLineEdit* entry = chatWindow->entry();
        entry->clear();
        QInputMethodEvent commit;
        commit.setCommitString(line);
        QApplication::sendEvent(entry, &commit);
        ASSERT_EQ(entry->text(), line);
        QTest::keyClick(entry, Qt::Key_Return);
    }

    // Types the line and waits for `count` replies of the player; the lines said after it.
    QStringList ask(const QString& line, int count) {
        type(line);
        const qsizetype wanted = mark + 1 + count;
        const QDeadlineTimer limit(20000);
        while (client->roomLines().size() < wanted && !limit.hasExpired())
            time.pumpOnce(0.01);
        // A short settle, so that a reply too many is seen too.
        for (int i = 0; i < 10; ++i)
            time.pumpOnce(0.01);
        const QStringList all = client->roomLines();
        QStringList said;
        for (qsizetype i = mark; i < all.size(); ++i)
            said << all.at(i);
        mark = all.size();
        return said;
    }

    static QString carl(const QString& text) { return QStringLiteral("Carl:\t") + text; }

    ScriptedTime time;
    common::ScopedWaitEnvironment waits{&time, &time};
    ListedRandom random;
    common::ScopedRandomSource randomScope{&random};
    QTemporaryDir top;
    QString songs;
    QString other;
    chatclient::LocalRoom room;
    std::unique_ptr<chatclient::ChatClient> client;
    FakePlayer player;
    library::MemorySettings settings;
    library::Settings* store = &settings;
    RecordingEnd end;
    commands::HostlinkRoom roomPort;
    std::unique_ptr<app::Form2> form;
    std::unique_ptr<chatclient::ConsoleFrontEnd> console;
    std::unique_ptr<chatclient::ChatWindow> chatWindow;
    QBuffer out;
    int input[2] = {-1, -1};
    qsizetype mark = 0;
};

TEST_P(NamesTest, PlayFindsEachScriptByAPieceOfItsName) {
    ASSERT_EQ(form->File1.count(), 4);
    const struct {
        const char* piece;
        QString song;
    } cases[] = {{"ОЖД", kCyrillic}, {"λημέ", kGreek}, {"の日", kJapanese}, {"🎸", kEmoji}};
    for (const auto& c : cases) {
        const QString line = QStringLiteral(".play ") + QString::fromUtf8(c.piece);
        SCOPED_TRACE(line.toStdString());
        const QString bare = c.song.chopped(4);
        EXPECT_EQ(
            ask(line, 1),
            (QStringList{carl(line), carl(reply(QLatin1Char('[') + bare + QLatin1Char(']')))}));
        EXPECT_EQ(player.file, songs + QLatin1Char('/') + c.song);
    }
}

TEST_P(NamesTest, RandomPicksSayTheNamesAsTheyAre) {
    random.values = {0.0f};
    const QString first = form->File1.fileName(0);
    EXPECT_EQ(ask(QStringLiteral(".rand"), 1),
              (QStringList{carl(QStringLiteral(".rand")),
                           carl(reply(QStringLiteral("Playing [") + first + QLatin1Char(']')))}));

    EXPECT_EQ(
        ask(QStringLiteral(".ran ДОЖ"), 1),
        (QStringList{carl(QStringLiteral(".ran ДОЖ")), carl(QStringLiteral("random - дождь"))}));
    EXPECT_EQ(player.file, songs + QLatin1Char('/') + kCyrillic);
    EXPECT_EQ(
        ask(QStringLiteral(".ran 雨"), 1),
        (QStringList{carl(QStringLiteral(".ran 雨")), carl(QStringLiteral("random - 雨の日"))}));
}

TEST_P(NamesTest, FolderWithAnyNameIsKeptOverARestart) {
    // In a settings file, as a real restart reads it.
    library::IniSettings file(top.filePath(QStringLiteral("mp3.ini")));
    file.write(QStringLiteral("mp3dir"), QStringLiteral("dir"), songs);
    store = &file;
    restart();

    const QString line = QStringLiteral(".dir ") + other;
    EXPECT_EQ(ask(line, 1),
              (QStringList{carl(line), carl(reply(QStringLiteral("dir is ") + other))}));
    EXPECT_EQ(form->File1.count(), 1);

    restart();
    EXPECT_EQ(form->File1.folder(), other);
    EXPECT_EQ(
        ask(QStringLiteral(".dir?"), 1),
        (QStringList{carl(QStringLiteral(".dir?")), carl(reply(QStringLiteral("dir: ") + other))}));
    EXPECT_EQ(ask(QStringLiteral(".play ünï"), 1).last(), carl(reply(QStringLiteral("[Ünïcödé]"))));
    stop();
    store = &settings;
}

TEST_P(NamesTest, IgnoresAMemberByAPieceOfACyrillicName) {
    room.join(QStringLiteral("Дмитрий"));
    room.join(QStringLiteral("Dmitri"));
    EXPECT_EQ(ask(QStringLiteral(".x дми"), 1),
              (QStringList{carl(QStringLiteral(".x дми")),
                           carl(reply(QStringLiteral("[X]'ed Дмитрий")))}));
    EXPECT_EQ(client->ignoredMembers(), QStringList{QStringLiteral("Дмитрий")});
}

INSTANTIATE_TEST_SUITE_P(Ways, NamesTest, ::testing::Values(Way::Console, Way::Window),
                         [](const auto& info) {
                             return info.param == Way::Console ? "Console" : "Window";
                         });

// Signed on as "Ωmega": members whose names an 8-bit code page turns into the same "?mega"
// are other people, and are never obeyed.
TEST(NamesGate, ComparesWholeNamesOutsideTheEightBitCodePage) {
    desktop::ResetDesktop();
    ScriptedTime time;
    common::ScopedWaitEnvironment waits{&time, &time};
    chatclient::LocalRoom room;
    chatclient::ChatClient client(room, QStringLiteral("Ωmega"));
    FakePlayer player;
    library::MemorySettings settings;
    RecordingEnd end;
    commands::HostlinkRoom roomPort;
    {
        app::Form2 form(
            app::Form2Deps{player, settings, end, roomPort, QStringLiteral("http://x")});
        form.Form_Load();
        int raised = 0;
        QObject::connect(&form.Chat1, &chatmonitor::Chat::ChatMsg,
                         [&](const QString&, const QString& said) {
                             raised += said == QStringLiteral(".pause");
                         });
        // Whether the line, once the monitor has raised it, was obeyed.
        const auto obeyed = [&](const QString& name) {
            const int before = raised;
            room.say(name, QStringLiteral(".pause"));
            const QDeadlineTimer limit(20000);
            while (raised == before && !limit.hasExpired())
                time.pumpOnce(0.01);
            EXPECT_EQ(raised, before + 1);
            return player.calls.contains(QStringLiteral("pause"));
        };
        for (const char* other : {"Σmega", "?mega", "Ωmegа" /* Cyrillic a */, "Ωmega "}) {
            SCOPED_TRACE(other);
            EXPECT_FALSE(obeyed(QString::fromUtf8(other)));
        }
        EXPECT_TRUE(obeyed(QStringLiteral("Ωmega")));
    }
    desktop::ResetDesktop();
}

} // namespace
