/*
 * Puts a chat window on a scripted room and checks what it shows before, during and after a
 * session. The room is told to change state or to hear something, and the widgets are read
 * straight afterwards without running an event loop, so the test relies on room changes reaching
 * the window synchronously.
 */
#include "fakenetworkroom.h"

#include "chatclient/chatclient.h"
#include "chatclient/chatwindow.h"
#include "desktop/desktop.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextDocument>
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
    // Held in optionals so that the test can destroy the window before the client it was built on,
    // and both before the last desktop reset.
    std::optional<ChatWindow> window(std::in_place, *client);

    EXPECT_EQ(window->windowTitle(), QStringLiteral("Chat \u2013 #room"));
    EXPECT_FALSE(window->entry()->isEnabled());
    emit room.status(QStringLiteral("disconnected: connection refused, retry in 4 s"));
    EXPECT_EQ(window->statusLine()->text(), "disconnected: connection refused, retry in 4 s");

    room.openAs(QStringLiteral("Carl"), {QStringLiteral("Carl"), QStringLiteral("Dora")});
    EXPECT_TRUE(window->entry()->isEnabled());
    // The angle brackets must survive as typed; text inserted as HTML would lose them as an
    // unknown tag.
    room.hearAction(QStringLiteral("Dora"), QStringLiteral("<waves>"));
    EXPECT_TRUE(window->transcript()->toPlainText().endsWith("* Dora <waves>"));

    // History shows greyed with its time, never as a line said now.
    room.hearHistory(QStringLiteral("Carl"), QStringLiteral(".exit"),
                     QDateTime(QDate(2020, 5, 17), QTime(21, 4)));
    EXPECT_TRUE(window->transcript()->toPlainText().endsWith("[2020-05-17 21:04] Carl: .exit"));
    const QTextBlock last = window->transcript()->document()->lastBlock();
    // Compared with the window's own disabled text colour, so the check holds under any palette.
    EXPECT_EQ(last.begin().fragment().charFormat().foreground().color(),
              window->palette().color(QPalette::Disabled, QPalette::Text));

    room.close();
    EXPECT_FALSE(window->entry()->isEnabled());
    window.reset();
    client.reset();
    desktop::ResetDesktop();
}

} // namespace
