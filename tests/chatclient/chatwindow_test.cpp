#include "chatclient/chatclient.h"
#include "chatclient/chatwindow.h"
#include "chatclient/localroom.h"
#include "desktop/desktop.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>

using chatclient::ChatClient;
using chatclient::ChatWindow;
using chatclient::LocalRoom;

namespace {

class ChatWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        desktop::ResetDesktop();
        client.emplace(room, QStringLiteral("Alice"));
        room.say(QStringLiteral("Alice"), QStringLiteral("said before the window"));
        window.emplace(*client);
    }
    void TearDown() override {
        window.reset();
        client.reset();
        desktop::ResetDesktop();
    }

    QStringList memberTexts() const {
        QStringList out;
        for (int i = 0; i < window->memberView()->count(); ++i)
            out << window->memberView()->item(i)->text();
        return out;
    }

    LocalRoom room;
    std::optional<ChatClient> client;
    std::optional<ChatWindow> window;
};

TEST_F(ChatWindowTest, EnterSendsThroughTheClientsEntryBox) {
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Chat \u2013 Lobby"));
    EXPECT_TRUE(window->transcript()->toPlainText().contains("said before the window"));

    // The client replaces whatever its entry box held, as with any other sender.
    desktop::SetWindowTextA(client->entryBox(), "left over ");
    window->entry()->setText(QStringLiteral("hi all"));
    QTest::keyClick(window->entry(), Qt::Key_Return);

    EXPECT_EQ(client->roomLines().last(), "Alice:\thi all");
    EXPECT_TRUE(window->entry()->text().isEmpty());
    EXPECT_TRUE(window->transcript()->toPlainText().endsWith("Alice: hi all"));
}

TEST_F(ChatWindowTest, MemberListMarksIgnoredMembers) {
    room.join(QStringLiteral("Bob"));
    client->setIgnored(QStringLiteral("Bob"), true);
    EXPECT_EQ(memberTexts(), (QStringList{"Alice", "Bob (ignored)"}));

    emit window->memberView()->itemDoubleClicked(window->memberView()->item(1));
    EXPECT_FALSE(client->isIgnored(QStringLiteral("Bob")));
    EXPECT_EQ(memberTexts(), (QStringList{"Alice", "Bob"}));
}

TEST_F(ChatWindowTest, EntryIsDisabledWhileNobodyIsSignedOn) {
    client->signOff();
    EXPECT_FALSE(window->entry()->isEnabled());
    client->signOn(QStringLiteral("Bob"));
    EXPECT_TRUE(window->entry()->isEnabled());
    EXPECT_EQ(memberTexts(), (QStringList{"Alice", "Bob"}));
}

TEST_F(ChatWindowTest, NoticeLineShowsTheProgramsNoticesOutsideTheRoom) {
    window->show();
    EXPECT_FALSE(window->noticeLine()->isVisible());
    const QStringList before = client->roomLines();
    window->showNotice(QStringLiteral("settings not saved to /x/mp3.ini: Permission denied"));
    EXPECT_TRUE(window->noticeLine()->isVisible());
    EXPECT_EQ(window->noticeLine()->text(), "settings not saved to /x/mp3.ini: Permission denied");
    EXPECT_EQ(client->roomLines(), before);
    window->showNotice(QString());
    EXPECT_FALSE(window->noticeLine()->isVisible());
}

} // namespace
