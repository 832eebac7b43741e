#include "fakenetworkroom.h"

#include "chatclient/chatclient.h"
#include "chatclient/chatwindow.h"
#include "desktop/desktop.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>

using chatclient::ChatClient;
using chatclient::ChatWindow;

namespace {

TEST(NetworkChatWindow, ShowsTheStateActionsAndTheEntryOnlyWhileJoined) {
    desktop::ResetDesktop();
    FakeNetworkRoom room;
    std::optional<ChatClient> client(std::in_place, room);
    std::optional<ChatWindow> window(std::in_place, *client);

    EXPECT_EQ(window->windowTitle(), QStringLiteral("Chat \u2013 #room"));
    EXPECT_FALSE(window->entry()->isEnabled());
    emit room.status(QStringLiteral("disconnected: connection refused, retry in 4 s"));
    EXPECT_EQ(window->statusLine()->text(), "disconnected: connection refused, retry in 4 s");

    room.openAs(QStringLiteral("Carl"), {QStringLiteral("Carl"), QStringLiteral("Dora")});
    EXPECT_TRUE(window->entry()->isEnabled());
    room.hearAction(QStringLiteral("Dora"), QStringLiteral("<waves>"));
    EXPECT_TRUE(window->transcript()->toPlainText().endsWith("* Dora <waves>"));

    room.close();
    EXPECT_FALSE(window->entry()->isEnabled());
    window.reset();
    client.reset();
    desktop::ResetDesktop();
}

} // namespace
