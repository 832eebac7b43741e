/*
 * Builds a chat client's window tree on the desktop layer and answers the messages that code under
 * test sends to it. An MDI area inside the frame holds the rooms and info windows, all in the one
 * process space the constructor creates. A Room is the shared state: its message handlers read and
 * change the same object that tests set up and check. A double click in the member list opens an
 * info window for the selected row, whose checkbox then flips that member's flag. Names are stored
 * in the client's process memory and reached through the list's item data.
 */
#include "fakeclient.h"

#include "desktop/ansi.h"

#include <QTimer>

#include <cstring>

namespace testing_support {

using namespace desktop;

// Position decides the role of the two equal class names: addRoom takes the first RICHCNTL as the
// room text and the next as the entry box.
const std::vector<const char*> FakeClient::kRoomClasses = {"RICHCNTL", "RICHCNTL", "_AOL_Listbox",
                                                           "_AOL_Icon", "_AOL_Static"};

// The order is fixed by what each call needs: both windows carry the process id, and the area
// needs the frame as its parent.
FakeClient::FakeClient() {
    processId_ = CreateProcessSpace();
    frame_ = CreateWindowA("AOL Frame25", "Client", 0, processId_);
    area_ = CreateWindowA("MDIClient", "", frame_, processId_);
}

HWND FakeClient::addChild(const char* caption) {
    return CreateWindowA("AOL Child", caption, area_, processId_);
}

// Info windows destroy themselves on WM_CLOSE. A close that was posted therefore takes effect only
// when its message is dispatched, so a test has to run events before it looks for the window
// again.
HWND FakeClient::addInfoShell(const char* caption) {
    return CreateWindowA("AOL Child", caption, area_, processId_,
                         [](HWND w, UINT msg, WPARAM wp, LPARAM lp) -> LRESULT {
                             if (msg == WM_CLOSE) {
                                 DestroyWindow(w);
                                 return 0;
                             }
                             return DefWindowProcA(w, msg, wp, lp);
                         });
}

std::shared_ptr<FakeClient::Room> FakeClient::addRoom(const std::vector<const char*>& classes) {
    auto room = std::make_shared<Room>();
    room->window = addChild("Lobby");
    int richText = 0;
    // The handlers hold the room weakly, so a window that outlives its Room neither keeps it alive
    // nor touches freed state; it answers 0 instead.
    std::weak_ptr<Room> weak = room;
    for (const char* cls : classes) {
        const QByteArray name(cls);
        // The counter moves only when the class matches. With the default classes the first
        // RICHCNTL sees 0 and lands here, while the second sees 1 and falls through to the entry
        // branch.
        if (name == "RICHCNTL" && richText++ == 0) {
            room->roomText = CreateWindowA(
                cls, "", room->window, processId_,
                [weak](HWND w, UINT msg, WPARAM wp, LPARAM lp) -> LRESULT {
                    auto r = weak.lock();
                    if (!r)
                        return 0;
                    if (msg == EM_GETLINECOUNT)
                        return r->lines.size();
                    if (msg == EM_GETLINE) {
                        if (wp >= static_cast<WPARAM>(r->lines.size()))
                            return 0;
                        auto* buffer = reinterpret_cast<unsigned char*>(lp);
                        // The caller passes the buffer's capacity in its first two bytes, low byte
                        // first: 0 and 1 mean 256. It must be read before the copy below
                        // overwrites it.
                        const int size = buffer[0] | (buffer[1] << 8);
                        const QByteArray& line = r->lines[static_cast<qsizetype>(wp)];
                        // A longer line is cut to the capacity. No terminator is written, so the
                        // caller has to go by the returned length.
                        const int n = std::min<int>(size, line.size());
                        std::memcpy(buffer, line.constData(), static_cast<std::size_t>(n));
                        return n;
                    }
                    return DefWindowProcA(w, msg, wp, lp);
                });
        } else if (name == "RICHCNTL") {
            room->entry = CreateWindowA(cls, "", room->window, processId_,
                                        [weak](HWND w, UINT msg, WPARAM wp, LPARAM lp) -> LRESULT {
                                            auto r = weak.lock();
                                            if (!r)
                                                return 0;
                                            if (msg == WM_SETTEXT) {
                                                r->entryText =
                                                    QByteArray(reinterpret_cast<const char*>(lp));
                                                return 1;
                                            }
                                            // Enter (13) moves the text set by WM_SETTEXT into
                                            // said and empties the box, so a second Enter without
                                            // new text records an empty entry.
                                            if (msg == WM_CHAR && wp == 13) {
                                                r->said.append(r->entryText);
                                                r->entryText.clear();
                                                return 0;
                                            }
                                            return DefWindowProcA(w, msg, wp, lp);
                                        });
        } else if (name == "_AOL_Listbox") {
            // This handler also captures the client itself, because a double click calls
            // openInfoWindow; the client must outlive any message to this window.
            room->members =
                CreateWindowA(cls, "", room->window, processId_,
                              [this, weak](HWND w, UINT msg, WPARAM wp, LPARAM lp) -> LRESULT {
                                  auto r = weak.lock();
                                  if (!r)
                                      return 0;
                                  const auto count = static_cast<WPARAM>(r->memberList.size());
                                  switch (msg) {
                                  case LB_GETCOUNT:
                                      return static_cast<LRESULT>(count);
                                  case LB_SETCURSEL:
                                      // An index at or past the count clears the selection and
                                      // returns LB_ERR, so a double click after it opens nothing.
                                      r->selected = wp < count ? static_cast<int>(wp) : -1;
                                      return wp < count ? static_cast<LRESULT>(wp) : LB_ERR;
                                  case LB_GETITEMDATA:
                                      return wp < count
                                                 ? static_cast<LRESULT>(r->memberList[wp].itemData)
                                                 : LB_ERR;
                                  case WM_LBUTTONDBLCLK:
                                      // Counted before the conditions are looked at, so tests can
                                      // tell a double click that opened nothing from one that
                                      // never came.
                                      ++r->doubleClicks;
                                      if (r->infoWindowOpens && r->selected >= 0)
                                          r->info = openInfoWindow(r);
                                      return 0;
                                  default:
                                      return DefWindowProcA(w, msg, wp, lp);
                                  }
                              });
        } else {
            CreateWindowA(cls, "", room->window, processId_);
        }
    }
    return room;
}

HWND FakeClient::openInfoWindow(const std::shared_ptr<Room>& room) {
    // The index is fixed when the window opens; a later change of selection does not redirect the
    // checkbox to another member.
    const int index = room->selected;
    const HWND info = addInfoShell("Member Info");
    std::weak_ptr<Room> weak = room;
    CreateWindowA("_AOL_Static", "", info, processId_);
    CreateWindowA("_AOL_Glyph", "", info, processId_);
    // Press state has to survive from one message to the next, and the handler's own captures are
    // const, so it lives behind a shared pointer.
    auto pressed = std::make_shared<bool>(false);
    CreateWindowA("_AOL_Checkbox", "Ignore", info, processId_,
                  [weak, index, pressed](HWND w, UINT msg, WPARAM wp, LPARAM lp) -> LRESULT {
                      auto r = weak.lock();
                      if (!r || index >= static_cast<int>(r->memberList.size()))
                          return 0;
                      Member& m = r->memberList[static_cast<std::size_t>(index)];
                      switch (msg) {
                      case BM_GETCHECK:
                          return m.ignored ? 1 : 0;
                      case WM_LBUTTONDOWN:
                          *pressed = true;
                          return 0;
                      case WM_LBUTTONUP:
                          // Only a release that follows a press counts as a click, and each press
                          // is used up by one release.
                          if (!*pressed)
                              return 0;
                          *pressed = false;
                          ++m.clicks;
                          // The click is already counted here, whatever the delay. Zero flips the
                          // flag before the message returns, a positive delay flips it from the
                          // event loop, and a negative one leaves it as it was.
                          if (r->clickDelayMs == 0)
                              m.ignored = !m.ignored;
                          else if (r->clickDelayMs > 0)
                              QTimer::singleShot(r->clickDelayMs, [weak, index] {
                                  // The room may be gone when the timer fires, hence the second
                                  // lock. The index is used unchecked here, so members must not be
                                  // removed while a click is pending.
                                  if (auto later = weak.lock())
                                      later->memberList[static_cast<std::size_t>(index)].ignored ^=
                                          true;
                              });
                          return 0;
                      default:
                          return DefWindowProcA(w, msg, wp, lp);
                      }
                  });
    CreateWindowA("_AOL_Icon", "", info, processId_);
    CreateWindowA("_AOL_Icon", "", info, processId_);
    BringWindowToTop(info);
    return info;
}

HWND FakeClient::addInfoWindow(bool checked) {
    const HWND info = addInfoShell("Someone - Member Info");
    CreateWindowA("_AOL_Static", "", info, processId_);
    CreateWindowA("_AOL_Glyph", "", info, processId_);
    CreateWindowA("_AOL_Checkbox", "", info, processId_,
                  [checked](HWND w, UINT msg, WPARAM wp, LPARAM lp) -> LRESULT {
                      // The state is fixed at creation and clicks go to the default handler, so
                      // clicking this box changes neither its answer nor any member.
                      return msg == BM_GETCHECK ? (checked ? 1 : 0)
                                                : DefWindowProcA(w, msg, wp, lp);
                  });
    CreateWindowA("_AOL_Icon", "", info, processId_);
    CreateWindowA("_AOL_Icon", "", info, processId_);
    BringWindowToTop(info);
    return info;
}

// Lays out two blocks: a 28-byte item whose bytes 24 to 27 point to a record, and the record with
// the name from byte 6. For "Ann" the record takes 6 + 3 + 1 = 10 bytes.
void FakeClient::addMember(Room& room, const QString& name, bool ignored) {
    const QByteArray ansi = desktop::toAnsi(name);
    // The name block is exactly as long as the name, so a reader cannot rely on 16 bytes.
    const std::uint32_t record =
        AllocateProcessMemory(processId_, std::uint32_t(6 + ansi.size() + 1));
    // The extra byte copies the terminator that QByteArray keeps after its data.
    WriteProcessMemory(processId_, record + 6, ansi.constData(), std::size_t(ansi.size()) + 1);
    const std::uint32_t item = AllocateProcessMemory(processId_, 28);
    // The address is stored low byte first, so 0x00401000 becomes 00 10 40 00.
    const unsigned char pointer[4] = {
        static_cast<unsigned char>(record), static_cast<unsigned char>(record >> 8),
        static_cast<unsigned char>(record >> 16), static_cast<unsigned char>(record >> 24)};
    WriteProcessMemory(processId_, item + 24, pointer, 4);
    room.memberList.push_back(Member{name, ignored, item, 0});
}

// No memory is allocated for this address, yet the row counts like any other, so the members after
// it keep their list positions.
void FakeClient::addUnreadableMember(Room& room) {
    room.memberList.push_back(Member{QString(), false, 0x7FFF0000, 0});
}

void FakeClient::say(Room& room, const QString& name, const QString& text) {
    // The line is stored before the event is raised, so a listener that reads the room text on the
    // event finds it there.
    room.lines.append(desktop::toAnsi(name + QStringLiteral(":\t") + text));
    desktop::NotifyWinEvent(desktop::EVENT_OBJECT_VALUECHANGE, room.roomText);
}

} // namespace testing_support
