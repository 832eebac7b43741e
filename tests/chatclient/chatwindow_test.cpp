/*
 * Puts a chat window on a client that is signed on to a local room and checks that the three stay
 * in step. Lines and members enter through the room or the client, or a test acts on the window's
 * widgets; the checks then read the widgets, the client's recorded lines and its ignore state. The
 * fixture builds room, client and window in that order, since each is constructed from the one
 * before, and takes window and client down in reverse. The desktop is reset before and after,
 * because the client's entry box lives there and is reached by handle.
 */
#include "chatclient/chatclient.h"
#include "chatclient/chatwindow.h"
#include "chatclient/localroom.h"
#include "desktop/desktop.h"

#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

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
        // Said while the client exists but the window does not, so the window has to fill its
        // transcript from what the client already holds.
        room.say(QStringLiteral("Alice"), QStringLiteral("said before the window"));
        window.emplace(*client);
    }
    void TearDown() override {
        // The window was built on the client, so it goes first, and both are gone before the
        // desktop under them is reset. Holding them as optionals is what lets this order be chosen
        // here.
        window.reset();
        client.reset();
        desktop::ResetDesktop();
    }

    // Reads the display text row by row, so a comparison checks the order of the members and the
    // "(ignored)" mark as well as the names.
    QStringList memberTexts() const {
        QStringList out;
        const QAbstractItemModel* model = window->memberView()->model();
        for (int i = 0; i < model->rowCount(); ++i)
            out << model->index(i, 0).data().toString();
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

    // The client records name, colon, tab and text, while the transcript shows a blank in place of
    // the tab. A line starting with "left over " would mean the old entry text was sent too.
    EXPECT_EQ(client->roomLines().last(), "Alice:\thi all");
    EXPECT_TRUE(window->entry()->text().isEmpty());
    EXPECT_TRUE(window->transcript()->toPlainText().endsWith("Alice: hi all"));
}

// A line shows as it was said: its blanks and anything that reads as markup are its text.
TEST_F(ChatWindowTest, ALineShowsAsItWasSaid) {
    // Read as HTML, the four blanks would shrink to one and the second text would show as "not
    // bold &", so either slip changes the end of the transcript.
    for (const QString& said :
         {QStringLiteral("Title    Artist"), QStringLiteral("<b>not bold</b> &amp;")}) {
        window->entry()->setText(said);
        QTest::keyClick(window->entry(), Qt::Key_Return);
        EXPECT_TRUE(window->transcript()->toPlainText().endsWith("Alice: " + said))
            << window->transcript()->toPlainText().toStdString();
    }
    // A fragment ends where the character format changes, so a first fragment of exactly "Alice:"
    // in bold shows that the bold stops before the text said.
    const QTextBlock last = window->transcript()->document()->lastBlock();
    EXPECT_EQ(last.begin().fragment().text(), "Alice:");
    EXPECT_EQ(last.begin().fragment().charFormat().fontWeight(), QFont::Bold);
}

TEST_F(ChatWindowTest, MemberListMarksIgnoredMembers) {
    room.join(QStringLiteral("Bob"));
    client->setIgnored(QStringLiteral("Bob"), true);
    EXPECT_EQ(memberTexts(), (QStringList{"Alice", "Bob (ignored)"}));

    // Emits the view's own signal for row 1, Bob's row after Alice, so the test needs no mouse
    // position and no shown window. The double click has to lift the ignore again.
    emit window->memberView()->doubleClicked(window->memberView()->model()->index(1, 0));
    EXPECT_FALSE(client->isIgnored(QStringLiteral("Bob")));
    EXPECT_EQ(memberTexts(), (QStringList{"Alice", "Bob"}));
}

// People come and go all the time in a big channel: the list keeps its place and the
// member picked in it, and marks the user's own name.
TEST_F(ChatWindowTest, ComingsAndGoingsKeepTheListsPlaceAndSelection) {
    // Pads the number to three digits, giving m000 to m199. With Alice in row 0, m150 sits in row
    // 151.
    for (int i = 0; i < 200; ++i)
        room.join(QStringLiteral("m%1").arg(i, 3, 10, QLatin1Char('0')));
    window->show();
    QListView* view = window->memberView();
    const QModelIndex picked = view->model()->index(151, 0); // m150, after Alice
    ASSERT_EQ(picked.data().toString(), "m150");
    view->setCurrentIndex(picked);
    view->scrollTo(picked, QAbstractItemView::PositionAtTop);
    const int place = view->verticalScrollBar()->value();
    // At place 0 the later comparison would hold even for a list that jumps back to its top.
    ASSERT_GT(place, 0);

    room.join(QStringLiteral("late"));
    EXPECT_EQ(view->currentIndex().data().toString(), "m150");
    EXPECT_EQ(view->verticalScrollBar()->value(), place);
    // One member leaves below the picked one and one above it. The second moves m150 from row 151
    // to 150, so the selection must follow the member and not the row number.
    room.part(QStringLiteral("m199"));
    room.part(QStringLiteral("m010"));
    EXPECT_EQ(view->currentIndex().data().toString(), "m150");
    // Alice, 200 numbered members and "late" make 202, less the two who left.
    EXPECT_EQ(memberTexts().size(), 200);
    EXPECT_EQ(memberTexts().last(), "late");

    const QModelIndex self = view->model()->index(0, 0);
    EXPECT_EQ(self.data().toString(), "Alice");
    EXPECT_TRUE(self.data(Qt::FontRole).value<QFont>().bold());
    EXPECT_FALSE(view->model()->index(1, 0).data(Qt::FontRole).value<QFont>().bold());
}

TEST_F(ChatWindowTest, EntryIsDisabledWhileNobodyIsSignedOn) {
    client->signOff();
    EXPECT_FALSE(window->entry()->isEnabled());
    client->signOn(QStringLiteral("Bob"));
    EXPECT_TRUE(window->entry()->isEnabled());
    // Signing off does not take Alice out of the room, so she is still listed beside Bob.
    EXPECT_EQ(memberTexts(), (QStringList{"Alice", "Bob"}));
}

TEST_F(ChatWindowTest, NoticeLineShowsTheProgramsNoticesOutsideTheRoom) {
    // A child widget counts as invisible while its window is hidden, so without this the first
    // check would prove nothing and the later one would fail.
    window->show();
    EXPECT_FALSE(window->noticeLine()->isVisible());
    const QStringList before = client->roomLines();
    window->showNotice(QStringLiteral("settings not saved to /x/mp3.ini: Permission denied"));
    EXPECT_TRUE(window->noticeLine()->isVisible());
    EXPECT_EQ(window->noticeLine()->text(), "settings not saved to /x/mp3.ini: Permission denied");
    EXPECT_EQ(client->roomLines(), before);
    // An empty notice is the way to take the line away again.
    window->showNotice(QString());
    EXPECT_FALSE(window->noticeLine()->isVisible());
}

} // namespace

namespace {

// The transcript follows the newest line while the user has not scrolled away from it,
// and stays where the user scrolled to otherwise; lines that wrap move the end as they are
// laid out.
TEST_F(ChatWindowTest, TranscriptFollowsNewLinesUnlessScrolledBack) {
    // Narrow enough for the long line below to wrap, and low enough for the lines to overflow the
    // view.
    window->resize(360, 300);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&*window));
    const QString wrapping = QStringLiteral(
        "\u00ab\u00ac\u00bb Quorvel Player \u00ac now playing [Night Drive] 00:00 / 00:08");
    QScrollBar* bar = window->transcript()->verticalScrollBar();
    for (int i = 0; i < 30; ++i) {
        room.say(QStringLiteral("Alice"), QStringLiteral(".np"));
        room.say(QStringLiteral("Alice"), wrapping);
        // Repainting and then running pending events lets the layout of wrapped lines settle, so
        // that the maximum compared next is the final one.
        window->transcript()->viewport()->repaint();
        QCoreApplication::processEvents();
        ASSERT_EQ(bar->value(), bar->maximum()) << "after line " << i;
    }
    // Without overflow both value and maximum would be 0, and the loop above would have passed
    // without any scrolling.
    ASSERT_GT(bar->maximum(), 0);

    // Halfway up counts as scrolled away: the next line may move the maximum, but the value has to
    // stay.
    bar->setValue(bar->maximum() / 2);
    const int kept = bar->value();
    room.say(QStringLiteral("Alice"), wrapping);
    window->transcript()->viewport()->repaint();
    QCoreApplication::processEvents();
    EXPECT_EQ(bar->value(), kept);
}

} // namespace
