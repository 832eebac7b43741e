/*
 * Drives a ChatClient in a LocalRoom through window messages and reads of its process memory, and
 * compares what comes back with the client's and the room's own state. The helpers look windows up
 * afresh by class, caption and sibling order, starting from the frame, and keep no handles. A
 * message given to SendMessageA has taken effect when the call returns; one given to PostMessageA
 * waits until the event loop runs, so tests that post must pump before they look. The desktop is
 * global state, which is why the fixture resets it around each test.
 */
#include "chatclient/chatclient.h"
#include "chatclient/localroom.h"
#include "desktop/desktop.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <vector>

using namespace desktop;
using chatclient::ChatClient;
using chatclient::LocalRoom;

namespace {

// The client seen only through the desktop, the way another program sees it.
std::vector<HWND> childWindows() {
    // Topmost window first: the search resumes behind the child found last, and a newly opened
    // info window comes out at the front.
    std::vector<HWND> out;
    const HWND frame = FindWindowA("AOL Frame25", nullptr);
    const HWND area = FindWindowExA(frame, 0, "MDIClient", nullptr);
    // In Win32 a null parent stands for the desktop, so going on with a zero area would search the
    // top-level windows instead.
    if (!area)
        return out;
    for (HWND child = FindWindowExA(area, 0, "AOL Child", nullptr); child;
         child = FindWindowExA(area, child, "AOL Child", nullptr))
        out.push_back(child);
    return out;
}

// Tests that each class is present among the direct children; extra children, their number and
// their order make no difference.
bool hasChildren(HWND window, std::initializer_list<const char*> classes) {
    for (const char* c : classes) {
        if (!FindWindowExA(window, 0, c, nullptr))
            return false;
    }
    return true;
}

// An info window has icons and statics too, so it is the RICHCNTL and the list box that tell the
// room from it.
HWND locateChatWindow() {
    for (HWND w : childWindows()) {
        if (hasChildren(w, {"RICHCNTL", "_AOL_Listbox", "_AOL_Icon", "_AOL_Static"}))
            return w;
    }
    return 0;
}

HWND locateInfoWindow() {
    // The second icon search starts behind the first icon, so a window with a single icon does not
    // pass.
    for (HWND w : childWindows()) {
        const HWND icon = FindWindowExA(w, 0, "_AOL_Icon", nullptr);
        if (hasChildren(w, {"_AOL_Checkbox", "_AOL_Static", "_AOL_Glyph"}) && icon &&
            FindWindowExA(w, icon, "_AOL_Icon", nullptr))
            return w;
    }
    return 0;
}

QByteArray caption(HWND window) {
    // The length leaves out the closing NUL, which GetWindowTextA still writes: "Lobby" gives 5,
    // needs 6 bytes, and is cut back to 5.
    const int n = GetWindowTextLengthA(window);
    QByteArray text(n + 1, '\0');
    GetWindowTextA(window, text.data(), n + 1);
    text.truncate(n);
    return text;
}

HWND welcomeWindow() {
    for (HWND w : childWindows()) {
        if (caption(w).startsWith("Welcome, "))
            return w;
    }
    return 0;
}

// The room text and the entry box share a class and differ by order alone: the search starts
// behind the first RICHCNTL, so creating the two in another order would swap them.
HWND entryBox() {
    const HWND chat = locateChatWindow();
    return FindWindowExA(chat, FindWindowExA(chat, 0, "RICHCNTL", nullptr), "RICHCNTL", nullptr);
}

HWND roomText() {
    return FindWindowExA(locateChatWindow(), 0, "RICHCNTL", nullptr);
}
HWND memberList() {
    return FindWindowExA(locateChatWindow(), 0, "_AOL_Listbox", nullptr);
}

// WM_SETTEXT replaces whatever the box held, and character 13 acts as Enter. Both are sent, not
// posted, so callers can read the room straight afterwards.
void sendChatLine(const QByteArray& line) {
    SendMessageA(entryBox(), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(line.constData()));
    SendMessageA(entryBox(), WM_CHAR, 13, 0);
}

// An empty room counts as 0 lines here, where a Win32 edit control would report 1.
LRESULT lineCount() {
    return SendMessageA(roomText(), EM_GETLINECOUNT, 0, 0);
}

// EM_GETLINE takes the buffer's size from its first two bytes and then writes the text over them,
// without a NUL, so the returned count is the sole mark of the end. The 8 spare bytes leave room
// for the size word even when bufferSize is 0.
QByteArray roomLine(WPARAM index, std::uint16_t bufferSize = 512) {
    QByteArray buffer(bufferSize + 8, '#');
    std::memcpy(buffer.data(), &bufferSize, 2);
    const LRESULT n =
        SendMessageA(roomText(), EM_GETLINE, index, reinterpret_cast<LPARAM>(buffer.data()));
    return buffer.left(n);
}

QByteArray lastRoomLine() {
    const LRESULT n = lineCount();
    // In an empty room n - 1 would turn into the largest WPARAM, hence the check.
    return n > 0 ? roomLine(static_cast<WPARAM>(n - 1)) : QByteArray();
}

// Member names read out of the client's memory through its list box item data.
std::optional<std::vector<QByteArray>> memberNames(std::size_t readLength = 64) {
    // Follows two pointers in the client's process: the item data is an address, the four bytes at
    // 24 behind it are the address of a record, and the name starts 6 bytes into that. A process
    // that will not open gives nullopt, which callers can tell from an empty list.
    const HWND list = memberList();
    DWORD pid = 0;
    GetWindowThreadProcessId(list, &pid);
    const HANDLE process = OpenProcess(STANDARD_RIGHTS_REQUIRED | PROCESS_VM_READ, 0, pid);
    if (!process)
        return std::nullopt;
    std::vector<QByteArray> names;
    const LRESULT count = SendMessageA(list, LB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        const auto item = static_cast<std::uint32_t>(SendMessageA(list, LB_GETITEMDATA, i, 0));
        unsigned char p[4] = {};
        ReadProcessMemory(process, item + 24, p, 4, nullptr);
        // Low byte first: 78 56 34 12 becomes 0x12345678. The top byte is widened to unsigned
        // before the shift, because as an int a value from 0x80 up would run into the sign bit.
        const std::uint32_t record = p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24;
        QByteArray name(static_cast<qsizetype>(readLength), '\0');
        // Reading byte by byte finds the end without running past the block.
        for (std::size_t k = 0; k < readLength; ++k) {
            if (!ReadProcessMemory(process, record + 6 + k, name.data() + k, 1, nullptr))
                break;
        }
        // Copies up to the first NUL. A name that fills all readLength bytes still ends there,
        // since QByteArray keeps a NUL behind its data.
        names.push_back(QByteArray(name.constData()));
    }
    // Has to balance the OpenProcess above, as a test expects the count of open handles to be back
    // at 0.
    CloseHandle(process);
    return names;
}

// Further passes give work queued during an earlier one its turn. It does not wait for anything
// due later; pumpUntilLineCount does that.
void pump() {
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

// The press has to come before the release, because a release alone does not count as a click. The
// check box has its new state when this returns.
void clickBox(HWND box) {
    PostMessageA(box, WM_LBUTTONDOWN, 0, 0);
    PostMessageA(box, WM_LBUTTONUP, 0, 0);
    pump();
}

// The client is optional so that it can be built after the desktop is reset and destroyed in the
// middle of a test.
class ChatClientTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetDesktop();
        client.emplace(room, QStringLiteral("Alice"));
    }
    void TearDown() override {
        // The client goes first, while the desktop still holds the windows it has to remove.
        client.reset();
        ResetDesktop();
    }

    // Index 0 is Alice, who signs on in SetUp, so the first member a test joins is at 1. Returns 0
    // if no info window is open afterwards.
    HWND openInfoWindowAt(WPARAM index) {
        SendMessageA(memberList(), LB_SETCURSEL, index, 0);
        PostMessageA(memberList(), WM_LBUTTONDBLCLK, 0, 0);
        pump();
        return locateInfoWindow();
    }

    LocalRoom room;
    std::optional<ChatClient> client;
};

TEST_F(ChatClientTest, LaysItsWindowsOutForTheWalk) {
    const HWND chat = locateChatWindow();
    ASSERT_NE(chat, 0u);
    EXPECT_EQ(chat, client->chatWindow());
    EXPECT_EQ(caption(chat), "Lobby");

    const char* order[] = {"RICHCNTL", "RICHCNTL", "_AOL_Listbox", "_AOL_Icon", "_AOL_Static"};
    HWND previous = 0;
    for (const char* cls : order) {
        // A null class matches the next sibling of any kind. The same search by class must find
        // the same window, which proves that nothing sits between the two.
        const HWND next = FindWindowExA(chat, previous, nullptr, nullptr);
        ASSERT_NE(next, 0u) << cls;
        EXPECT_EQ(FindWindowExA(chat, previous, cls, nullptr), next) << cls;
        previous = next;
    }
    // Nothing may follow the static, so a child added at the end fails here.
    EXPECT_EQ(FindWindowExA(chat, previous, nullptr, nullptr), 0u);
    EXPECT_EQ(entryBox(), client->entryBox());
    EXPECT_EQ(memberList(), client->memberList());

    DWORD framePid = 0, listPid = 0;
    EXPECT_NE(GetWindowThreadProcessId(client->frameWindow(), &framePid), 0u);
    GetWindowThreadProcessId(memberList(), &listPid);
    EXPECT_EQ(framePid, client->processId());
    EXPECT_EQ(listPid, client->processId());
}

TEST_F(ChatClientTest, WelcomeWindowOnlyWhileSignedOn) {
    EXPECT_EQ(caption(welcomeWindow()), "Welcome, Alice!");

    client->signOff();
    EXPECT_EQ(welcomeWindow(), 0u);
    EXPECT_FALSE(client->isSignedOn());
    EXPECT_NE(locateChatWindow(), 0u) << "the room stays open";

    client->signOn(QStringLiteral("Zoé"));
    EXPECT_EQ(caption(welcomeWindow()), "Welcome, Zo\xC3\xA9!");
    // The two are the chat window and the welcome window.
    EXPECT_EQ(childWindows().size(), 2u) << "one welcome window, not one per sign-on";
    EXPECT_TRUE(room.isMember(QStringLiteral("Zoé")));
}

TEST_F(ChatClientTest, EnterSaysTheEntryTextUnderTheSignedOnName) {
    QSignalSpy said(&*client, &ChatClient::roomLine);
    // Text already in the box must not end up in front of the line sent next.
    SendMessageA(entryBox(), WM_SETTEXT, 0, reinterpret_cast<LPARAM>("half-typed"));
    sendChatLine("«¬» café Дождь 雨 🎸");

    ASSERT_EQ(lineCount(), 1);
    EXPECT_EQ(roomLine(0), QByteArray("Alice:\t«¬» café Дождь 雨 🎸"));
    EXPECT_EQ(GetWindowTextLengthA(entryBox()), 0) << "the box is emptied";
    ASSERT_EQ(said.size(), 1);
    EXPECT_EQ(said[0][0].toString(), "Alice");
}

// Each CR and each LF turns into a space of its own, so "\r\n" leaves two. A break left in would
// make one said line look like two to a program that counts lines.
TEST_F(ChatClientTest, LineBreaksInsideASaidLineBecomeSpaces) {
    sendChatLine("one\r\ntwo\nthree");
    room.say(QStringLiteral("Bob"), QStringLiteral("a\nb"));
    ASSERT_EQ(lineCount(), 2);
    EXPECT_EQ(roomLine(0), "Alice:\tone  two three");
    EXPECT_EQ(roomLine(1), "Bob:\ta b");
}

TEST_F(ChatClientTest, EnterSendsNothingWhenEmptyOrNobodySignedOn) {
    sendChatLine("");
    EXPECT_EQ(lineCount(), 0);

    client->signOff();
    sendChatLine("hello");
    EXPECT_EQ(lineCount(), 0);
}

// Traced: h, x, backspace drops x, i, then C3 A9 makes é and D0 94 makes Д, and the last backspace
// takes both bytes of Д.
TEST_F(ChatClientTest, TypedCharactersEditTheEntryBox) {
    // UTF-8 comes a byte at a time; a backspace takes the whole last character.
    for (WPARAM c : {0x68, 0x78, 8, 0x69, 0xC3, 0xA9, 0xD0, 0x94, 8})
        SendMessageA(entryBox(), WM_CHAR, c, 0);
    EXPECT_EQ(caption(entryBox()), "hi\xC3\xA9");
    SendMessageA(entryBox(), WM_CHAR, 13, 0);
    EXPECT_EQ(lastRoomLine(), "Alice:\thi\xC3\xA9");

    // Bytes that are no UTF-8 are an old program's Windows-1252, a byte a character.
    for (WPARAM c : {0x61, 0xAB, 0xE9, 8, 0xE9, 0xBB})
        SendMessageA(entryBox(), WM_CHAR, c, 0);
    // AB cannot start a UTF-8 character, so the whole text is read as single bytes and the
    // backspace takes just the one E9. The box gives the raw bytes back; the conversion shows in
    // the room line.
    EXPECT_EQ(caption(entryBox()), "a\xAB\xE9\xBB");
    SendMessageA(entryBox(), WM_CHAR, 13, 0);
    EXPECT_EQ(lastRoomLine(), "Alice:\ta«é»");
}

TEST_F(ChatClientTest, ReadsRoomLinesByIndex) {
    room.say(QStringLiteral("Bob"), QStringLiteral("first"));
    room.say(QStringLiteral("Bob"), QStringLiteral("second"));
    ASSERT_EQ(lineCount(), 2);

    struct Case {
        WPARAM index;
        std::uint16_t size;
        QByteArray expected;
    };
    // "Bob:" and the tab take 5 bytes, so a size of 6 leaves room for one letter. Index 2 is one
    // past the end, and -1 becomes the largest index.
    const Case cases[] = {
        {0, 512, "Bob:\tfirst"},
        {1, 512, "Bob:\tsecond"},
        {1, 6, "Bob:\ts"}, // cut to the buffer, no NUL
        {1, 0, ""},
        {2, 512, ""},
        {WPARAM(-1), 512, ""},
    };
    for (const Case& c : cases) {
        QByteArray buffer(600, '#');
        std::memcpy(buffer.data(), &c.size, 2);
        const LRESULT n =
            SendMessageA(roomText(), EM_GETLINE, c.index, reinterpret_cast<LPARAM>(buffer.data()));
        EXPECT_EQ(buffer.left(n), c.expected) << c.index << "/" << c.size;
        // With n at 0 the buffer still starts with the size word, so there is no '#' to look for.
        if (n > 0 && n < 598) {
            EXPECT_EQ(buffer.at(n), '#') << "nothing written past the line";
        }
    }
}

// Runs the event loop until the room text holds `count` lines.
bool pumpUntilLineCount(LRESULT count) {
    // The deadline turns a count that is never reached into a failed test instead of a hang.
    const QDeadlineTimer limit(10000);
    while (lineCount() != count && !limit.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return lineCount() == count;
}

TEST_F(ChatClientTest, RoomTextKeepsTheNewestLinesUnderANoticeOfTheDroppedOnes) {
    client->setRoomTextLimit(3, 0);
    for (int i = 1; i <= 7; ++i)
        room.say(QStringLiteral("Bob"), QString::number(i));
    // The burst stays whole until the event loop trims it, so that pollers can see it.
    EXPECT_EQ(lineCount(), 7);
    EXPECT_EQ(roomLine(0), "Bob:\t1");

    // Three kept lines and the notice make 4, and 7 - 3 = 4 lines were dropped.
    ASSERT_TRUE(pumpUntilLineCount(4));
    EXPECT_EQ(roomLine(0), "[4 earlier lines not kept]");
    EXPECT_EQ(roomLine(1), "Bob:\t5");
    EXPECT_EQ(roomLine(3), "Bob:\t7");
    // roomLines() leaves the notice out, although the window's line count and text include it.
    EXPECT_EQ(client->roomLines(), QStringList({"Bob:\t5", "Bob:\t6", "Bob:\t7"}));
    const QByteArray whole = "[4 earlier lines not kept]\r\nBob:\t5\r\nBob:\t6\r\nBob:\t7";
    EXPECT_EQ(SendMessageA(roomText(), WM_GETTEXTLENGTH, 0, 0), whole.size());
    QByteArray text(200, '\0');
    const LRESULT n = SendMessageA(roomText(), WM_GETTEXT, static_cast<WPARAM>(text.size()),
                                   reinterpret_cast<LPARAM>(text.data()));
    EXPECT_EQ(text.left(n), whole);

    client->setRoomTextLimit(1, 0);
    ASSERT_TRUE(pumpUntilLineCount(2));
    // The notice counts from the start, not from the last trim: 7 lines said less 1 kept is 6.
    EXPECT_EQ(roomLine(0), "[6 earlier lines not kept]");
    EXPECT_EQ(client->roomLines(), QStringList({"Bob:\t7"}));

    // A burst of more than 64 times the limit is cut back at once.
    for (int i = 8; i <= 71; ++i)
        room.say(QStringLiteral("Bob"), QString::number(i));
    // One line was kept and 64 are added, so the last one makes 65, over 64 times 1. No event loop
    // runs here, so the cut must happen within say(): 71 - 1 = 70 dropped.
    EXPECT_EQ(roomLine(0), "[70 earlier lines not kept]");
    EXPECT_EQ(client->roomLines(), QStringList({"Bob:\t71"}));
}

TEST_F(ChatClientTest, OverlongLineIsCutToWhatOneReadCanCarry) {
    // The cut falls between the two halves of a character outside the basic plane, so
    // the whole character goes.
    const QString head = QStringLiteral("Bob:\t");
    // The head is 5 long and the filler 65529, which makes 65534 and leaves one place of 65535,
    // while the emoji needs two UTF-16 units.
    const QString text = QString(0xFFFF - head.size() - 1, QLatin1Char('a')) +
                         QString::fromUcs4(U"\U0001F600") + QStringLiteral("tail");
    room.say(QStringLiteral("Bob"), text);
    const QByteArray line = roomLine(0, 0xFFFF);
    EXPECT_EQ(line.size(), 0xFFFF - 1);
    EXPECT_EQ(client->roomLines().at(0), head + text.left(0xFFFF - head.size() - 1));

    room.say(QStringLiteral("Bob"), QString(4 << 20, QLatin1Char('b')));
    // Plain letters can be cut anywhere, so this line fills the limit exactly.
    EXPECT_EQ(roomLine(1, 0xFFFF).size(), 0xFFFF);
}

TEST_F(ChatClientTest, MemberNamesAreReadableFromTheClientsMemory) {
    room.join(QStringLiteral("Bob"));
    room.join(QStringLiteral("AVeryLongScreenNameIndeed"));
    room.join(QStringLiteral("René"));
    room.join(QStringLiteral("Bob")); // already there

    // Alice and three others: the second join of Bob adds no entry.
    EXPECT_EQ(SendMessageA(memberList(), LB_GETCOUNT, 0, 0), 4);
    const auto names = memberNames();
    ASSERT_TRUE(names);
    const std::vector<QByteArray> expected = {"Alice", "Bob", "AVeryLongScreenNameIndeed",
                                              "Ren\xC3\xA9"};
    EXPECT_EQ(*names, expected);

    room.part(QStringLiteral("Bob"));
    room.join(QStringLiteral("Bob"));
    // Someone who leaves and returns goes to the end of the list, not back to the old place.
    const std::vector<QByteArray> rejoined = {"Alice", "AVeryLongScreenNameIndeed", "Ren\xC3\xA9",
                                              "Bob"};
    EXPECT_EQ(memberNames(), rejoined);
}

TEST_F(ChatClientTest, MembersWhoLeftAreForgottenBeyondARecentFew) {
    DWORD pid = 0;
    GetWindowThreadProcessId(memberList(), &pid);
    room.join(QStringLiteral("Bob"));
    const std::size_t before = ProcessMemoryBytes(pid);
    // A busy channel's churn: thousands of names come and go.
    for (int i = 0; i < 5000; ++i) {
        const QString name = QStringLiteral("guest%1").arg(i);
        room.join(name);
        room.part(name);
    }
    // Keeping everyone could not fit: an item reaches at least 28 bytes and a name starts 6 bytes
    // into its record, so 5000 of them would take over 200000 bytes against the 65536 allowed.
    EXPECT_LT(ProcessMemoryBytes(pid) - before, std::size_t{64 * 1024});
    const std::vector<QByteArray> present = {"Alice", "Bob"};
    EXPECT_EQ(memberNames(), present);

    // Someone who left a moment ago and comes back is listed and readable as before.
    room.join(QStringLiteral("guest4999"));
    const std::vector<QByteArray> back = {"Alice", "Bob", "guest4999"};
    EXPECT_EQ(memberNames(), back);
}

TEST_F(ChatClientTest, MemberListAnswersOutOfRangeWithAnError) {
    EXPECT_EQ(SendMessageA(memberList(), LB_SETCURSEL, 0, 0), 0);
    // Alice is alone at index 0, so 1 is the first index out of range.
    EXPECT_EQ(SendMessageA(memberList(), LB_SETCURSEL, 1, 0), LB_ERR);
    EXPECT_EQ(SendMessageA(memberList(), LB_GETITEMDATA, 1, 0), LB_ERR);
}

TEST_F(ChatClientTest, AProcessThatRefusesToOpenHidesItsMemory) {
    client->setProcessOpenable(false);
    EXPECT_FALSE(memberNames());
    client->setProcessOpenable(true);
    EXPECT_TRUE(memberNames());
    EXPECT_EQ(OpenProcessHandleCount(), 0);
}

TEST_F(ChatClientTest, DoubleClickOpensTheSelectedMembersInfoWindowOnTop) {
    room.join(QStringLiteral("Bob"));
    SendMessageA(memberList(), LB_SETCURSEL, 1, 0);
    PostMessageA(memberList(), WM_LBUTTONDBLCLK, 0, 0);
    EXPECT_EQ(locateInfoWindow(), 0u) << "a posted click waits for the event loop";
    pump();

    const HWND info = locateInfoWindow();
    ASSERT_NE(info, 0u);
    // The front of the list is the top of the stacking order.
    EXPECT_EQ(childWindows().front(), info);
    EXPECT_EQ(caption(info), "Bob - Member Info");
    EXPECT_EQ(locateChatWindow(), client->chatWindow()) << "the info window is no chat room";

    PostMessageA(info, WM_CLOSE, 0, 0);
    pump();
    EXPECT_FALSE(IsWindow(info));
    EXPECT_EQ(locateInfoWindow(), 0u);
}

TEST_F(ChatClientTest, DoubleClickOpensNothingWithoutASelection) {
    room.join(QStringLiteral("Bob"));
    PostMessageA(memberList(), WM_LBUTTONDBLCLK, 0, 0);
    pump();
    EXPECT_EQ(locateInfoWindow(), 0u) << "nothing selected yet";

    SendMessageA(memberList(), LB_SETCURSEL, 1, 0);
    // Once Bob is gone, the selection must not pass to another member, or the double click would
    // open the wrong person's window.
    room.part(QStringLiteral("Bob"));
    PostMessageA(memberList(), WM_LBUTTONDBLCLK, 0, 0);
    pump();
    EXPECT_EQ(locateInfoWindow(), 0u) << "the selected member left";

    room.join(QStringLiteral("Bob"));
    client->setInfoWindowEnabled(false);
    EXPECT_EQ(openInfoWindowAt(1), 0u);
}

TEST_F(ChatClientTest, CheckBoxTogglesIgnoreAndIgnoredLinesStayOutOfTheRoom) {
    // Two names that differ in case alone are two members, and ignoring one must leave the other
    // heard.
    room.join(QStringLiteral("Bob"));
    room.join(QStringLiteral("bob"));
    QSignalSpy changed(&*client, &ChatClient::ignoreChanged);
    const HWND info = openInfoWindowAt(1);
    ASSERT_NE(info, 0u);
    const HWND box = FindWindowExA(info, 0, "_AOL_Checkbox", nullptr);
    EXPECT_EQ(SendMessageA(box, BM_GETCHECK, 0, 0), 0);

    clickBox(box);
    EXPECT_NE(SendMessageA(box, BM_GETCHECK, 0, 0), 0);
    EXPECT_TRUE(client->isIgnored(QStringLiteral("Bob")));
    EXPECT_FALSE(client->isIgnored(QStringLiteral("bob")));
    EXPECT_EQ(changed.size(), 1);

    room.say(QStringLiteral("Bob"), QStringLiteral("spam"));
    room.say(QStringLiteral("bob"), QStringLiteral("not spam"));
    // The ignored line is not stored at all, so it does not count either.
    EXPECT_EQ(lineCount(), 1);
    EXPECT_EQ(lastRoomLine(), "bob:\tnot spam");

    clickBox(box);
    EXPECT_EQ(SendMessageA(box, BM_GETCHECK, 0, 0), 0);
    room.say(QStringLiteral("Bob"), QStringLiteral("sorry"));
    EXPECT_EQ(lastRoomLine(), "Bob:\tsorry");
    EXPECT_EQ(lineCount(), 2) << "lines said while ignored never come back";
}

TEST_F(ChatClientTest, AButtonReleaseWithoutPressIsNoClick) {
    room.join(QStringLiteral("Bob"));
    const HWND box = FindWindowExA(openInfoWindowAt(1), 0, "_AOL_Checkbox", nullptr);
    PostMessageA(box, WM_LBUTTONUP, 0, 0);
    pump();
    EXPECT_FALSE(client->isIgnored(QStringLiteral("Bob")));
}

// The box takes its state from the client when the window opens, not just from clicks on it.
TEST_F(ChatClientTest, InfoWindowShowsIgnoreSetElsewhere) {
    room.join(QStringLiteral("Bob"));
    client->setIgnored(QStringLiteral("Bob"), true);
    const HWND box = FindWindowExA(openInfoWindowAt(1), 0, "_AOL_Checkbox", nullptr);
    EXPECT_EQ(SendMessageA(box, BM_GETCHECK, 0, 0), 1);
    EXPECT_EQ(client->ignoredMembers(), QStringList{"Bob"});
}

TEST_F(ChatClientTest, DestroyingTheClientRemovesItsWindowsAndProcess) {
    room.join(QStringLiteral("Bob"));
    const HWND info = openInfoWindowAt(1);
    const DWORD pid = client->processId();
    // TearDown resets the client again, which does nothing on an empty optional.
    client.reset();
    EXPECT_EQ(FindWindowA("AOL Frame25", nullptr), 0u);
    EXPECT_FALSE(IsWindow(info));
    EXPECT_EQ(OpenProcess(PROCESS_VM_READ, 0, pid), 0u);
    room.say(QStringLiteral("Bob"), QStringLiteral("still talking")); // nobody listens
}

} // namespace
