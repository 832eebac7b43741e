/*
 * Exercises the in-process desktop that stands in for the window system: window lookup, text,
 * messages, event hooks and process memory. Sent messages run the window's handler at once, while
 * posted messages and window events wait in a queue until the Qt event loop runs, so tests call
 * processEvents before checking them. The desktop is shared by the whole program, and the fixture
 * therefore resets it before and after each test.
 */
#include "desktop/desktop.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace desktop;

namespace {

class DesktopTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetDesktop();
        // Windows and memory blocks belong to a process, so each test needs one first.
        pid = CreateProcessSpace();
    }
    void TearDown() override { ResetDesktop(); }
    DWORD pid = 0;
};

TEST_F(DesktopTest, ClassNamesMatchIgnoringCaseAndChildrenWalkInStackingOrder) {
    const HWND frame = CreateWindowA("AOL Frame25", "Client", 0, pid);
    const HWND a = CreateWindowA("AOL Child", "A", frame, pid);
    const HWND b = CreateWindowA("AOL Child", "B", frame, pid);
    CreateWindowA("Other", "C", frame, pid);
    EXPECT_EQ(FindWindowA("aol frame25", nullptr), frame);
    EXPECT_EQ(FindWindowA("AOL Frame25", "client"), frame);
    // Class and caption must both match; a right class with another caption finds nothing.
    EXPECT_EQ(FindWindowA("AOL Frame25", "Nope"), 0u);
    EXPECT_EQ(FindWindowExA(frame, 0, "aol child", nullptr), a);
    // The search resumes behind the given child, so passing the last hit back walks through all
    // matches until 0 comes back.
    EXPECT_EQ(FindWindowExA(frame, a, "AOL Child", nullptr), b);
    EXPECT_EQ(FindWindowExA(frame, b, "AOL Child", nullptr), 0u);
    BringWindowToTop(b); // the most recently active comes first
    EXPECT_EQ(FindWindowExA(frame, 0, "AOL Child", nullptr), b);
    EXPECT_EQ(FindWindowExA(frame, b, "AOL Child", nullptr), a);
    EXPECT_EQ(FindWindowExA(frame, 12345, "AOL Child", nullptr), 0u); // not a child
    EXPECT_EQ(FindWindowExA(99999, 0, nullptr, nullptr), 0u);
}

TEST_F(DesktopTest, TextThroughMessagesAndTruncatingBuffers) {
    const HWND w = CreateWindowA("Edit", "Hello, world", 0, pid);
    EXPECT_EQ(GetWindowTextLengthA(w), 12);
    char buffer[6];
    // Filled with a non-zero byte so that a missing terminator would show up in the string
    // comparison.
    std::memset(buffer, 'x', sizeof buffer);
    // Six bytes hold five characters and the terminator.
    EXPECT_EQ(GetWindowTextA(w, buffer, sizeof buffer), 5);
    EXPECT_STREQ(buffer, "Hello");
    SetWindowTextA(w, "Bye");
    EXPECT_EQ(WindowTextA(w), QByteArray("Bye"));
    EXPECT_EQ(GetWindowTextLengthA(0), 0);
    EXPECT_EQ(GetWindowTextA(0, buffer, sizeof buffer), 0);

    // Lengths count bytes; a short buffer gets whole characters only.
    SetWindowTextA(w, "Дождь");
    EXPECT_EQ(GetWindowTextLengthA(w), 10);
    // Each letter takes two bytes. Five bytes are free beside the terminator, so two letters fit
    // and the fifth byte stays unused.
    EXPECT_EQ(GetWindowTextA(w, buffer, sizeof buffer), 4);
    EXPECT_STREQ(buffer, "До");
}

TEST_F(DesktopTest, SendRunsAtOncePostRunsFromTheEventLoop) {
    std::vector<UINT> seen;
    const HWND w = CreateWindowA("Box", "", 0, pid, [&](HWND, UINT m, WPARAM, LPARAM) -> LRESULT {
        seen.push_back(m);
        return 42;
    });
    EXPECT_EQ(SendMessageA(w, 0x400, 0, 0), 42);
    EXPECT_TRUE(PostMessageA(w, 0x401, 0, 0));
    EXPECT_TRUE(PostMessageA(w, 0x402, 0, 0));
    // Both posts have returned, yet only the sent message has been handled.
    EXPECT_EQ(seen, std::vector<UINT>{0x400});
    QCoreApplication::processEvents();
    EXPECT_EQ(seen, (std::vector<UINT>{0x400, 0x401, 0x402}));
    EXPECT_FALSE(PostMessageA(0, 0x403, 0, 0));
    EXPECT_EQ(SendMessageA(0, 0x403, 0, 0), 0);
}

TEST_F(DesktopTest, MessagesForDestroyedWindowsAreDropped) {
    int handled = 0;
    const HWND parent = CreateWindowA("P", "", 0, pid);
    const HWND child =
        CreateWindowA("C", "", parent, pid, [&](HWND, UINT, WPARAM, LPARAM) -> LRESULT {
            ++handled;
            return 0;
        });
    // Posted while the child still exists; the handler must not run once the window is gone, even
    // though the message was accepted.
    PostMessageA(child, 0x400, 0, 0);
    DestroyWindow(parent); // children go with it
    EXPECT_FALSE(IsWindow(child));
    QCoreApplication::processEvents();
    EXPECT_EQ(handled, 0);
}

// Window events reach the hooks later, from the event loop, in order; only those in the
// hook's range, and none after the hook is gone.
TEST_F(DesktopTest, WinEventsReachHooksLaterInOrder) {
    using Event = std::pair<DWORD, HWND>;
    std::vector<Event> all, changes;
    const HWINEVENTHOOK allHook = SetWinEventHook(
        EVENT_OBJECT_CREATE, EVENT_OBJECT_VALUECHANGE,
        [&](HWINEVENTHOOK, DWORD event, HWND w) { all.emplace_back(event, w); });
    SetWinEventHook(EVENT_OBJECT_VALUECHANGE, EVENT_OBJECT_VALUECHANGE,
                    [&](HWINEVENTHOOK, DWORD event, HWND w) { changes.emplace_back(event, w); });
    const HWND parent = CreateWindowA("P", "", 0, pid);
    const HWND child = CreateWindowA("C", "", parent, pid);
    NotifyWinEvent(EVENT_OBJECT_VALUECHANGE, child);
    DestroyWindow(parent);
    // Nothing is delivered inside the calls that caused the events, so a hook never runs in the
    // middle of a window operation.
    EXPECT_TRUE(all.empty());
    QCoreApplication::processEvents();
    // Creation is reported parent first, destruction child first.
    EXPECT_EQ(all, (std::vector<Event>{{EVENT_OBJECT_CREATE, parent},
                                       {EVENT_OBJECT_CREATE, child},
                                       {EVENT_OBJECT_VALUECHANGE, child},
                                       {EVENT_OBJECT_DESTROY, child},
                                       {EVENT_OBJECT_DESTROY, parent}}));
    EXPECT_EQ(changes, (std::vector<Event>{{EVENT_OBJECT_VALUECHANGE, child}}));

    // Queued before the hook is removed but delivered after, so only the remaining hook sees it.
    // The child is already destroyed by now; the event still arrives.
    NotifyWinEvent(EVENT_OBJECT_VALUECHANGE, child);
    EXPECT_TRUE(UnhookWinEvent(allHook));
    EXPECT_FALSE(UnhookWinEvent(allHook));
    QCoreApplication::processEvents();
    EXPECT_EQ(all.size(), 5u);
    EXPECT_EQ(changes.size(), 2u);

    // A reset drops the hooks along with anything still queued for them.
    NotifyWinEvent(EVENT_OBJECT_VALUECHANGE, child);
    ResetDesktop();
    QCoreApplication::processEvents();
    EXPECT_EQ(changes.size(), 2u);
}

TEST_F(DesktopTest, ProcessMemoryReadsOnlyWhatWasReserved) {
    const HWND w = CreateWindowA("List", "", 0, pid);
    DWORD owner = 0;
    EXPECT_NE(GetWindowThreadProcessId(w, &owner), 0u);
    EXPECT_EQ(owner, pid);

    const std::uint32_t block = AllocateProcessMemory(pid, 8);
    ASSERT_NE(block, 0u);
    const char data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_TRUE(WriteProcessMemory(pid, block, data, 8));
    // Four bytes remain from this address, so writing eight is refused.
    EXPECT_FALSE(WriteProcessMemory(pid, block + 4, data, 8));

    EXPECT_EQ(OpenProcess(0x1F0FFF, 0, pid), 0u); // more than reading is not granted
    const HANDLE h = OpenProcess(STANDARD_RIGHTS_REQUIRED | PROCESS_VM_READ, 0, pid);
    ASSERT_NE(h, 0u);
    char out[8] = {};
    // Starts at a value no read here returns, to prove that the call sets it.
    std::size_t read = 99;
    EXPECT_TRUE(ReadProcessMemory(h, block + 2, out, 4, &read));
    EXPECT_EQ(read, 4u);
    EXPECT_EQ(out[0], 3);
    char untouched[8] = {};
    // A read that does not fit fails as a whole: the count becomes 0 and the four bytes that were
    // available are not copied.
    EXPECT_FALSE(ReadProcessMemory(h, block + 4, untouched, 8, &read)); // runs past the block
    EXPECT_EQ(read, 0u);
    EXPECT_EQ(untouched[0], 0);
    EXPECT_FALSE(ReadProcessMemory(h, 0, untouched, 4, &read));
    // In 32 bits this address plus four wraps round to 2, so a range check on the sum alone would
    // be fooled.
    EXPECT_FALSE(ReadProcessMemory(h, 0xFFFFFFFEu, untouched, 4, &read));
    // The refused open above left no handle to close.
    EXPECT_EQ(OpenProcessHandleCount(), 1);
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_FALSE(ReadProcessMemory(h, block, out, 4, &read));
    EXPECT_EQ(OpenProcessHandleCount(), 0);

    // Models a client that denies access: even the rights granted earlier now give 0.
    SetProcessOpenable(pid, false);
    EXPECT_EQ(OpenProcess(STANDARD_RIGHTS_REQUIRED | PROCESS_VM_READ, 0, pid), 0u);
    EXPECT_EQ(OpenProcess(PROCESS_VM_READ, 0, 0xDEAD), 0u);
}

} // namespace
