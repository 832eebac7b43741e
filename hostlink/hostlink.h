#pragma once

#include "desktop/desktop.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

namespace hostlink {

using desktop::HWND;

// The first of the chat client's child windows, in the window manager's order, for
// which `matches` holds; 0 when none does or the client is not running.
HWND FirstClientChild(const std::function<bool(HWND)>& matches);

// The chat client's chat room window; 0 when there is none.
HWND LocateChatWindow();
// Types the line into the room's entry box and presses Enter; nothing when there is no room.
void SendChatLine(const QString& line);
// The window's text; "" for no window.
QString WindowCaption(HWND window);
// The signed-on user's screen name from the welcome window; "" when none is found.
// A welcome caption without "!" gives the whole rest of the caption.
QString SignedOnName();

// Number of members in the room's list; 0 without a room.
std::int32_t ChatMemberCount();
// Appends the room's member names (cut to their first 16 bytes, whole characters only) to
// `list`, leaving out the signed-on user, whose name is cut alike, unless `includeSelf`.
void CollectChatMembers(QStringList& list, bool includeSelf);
// The member info window; 0 when none is open.
HWND LocateMemberInfoWindow();

// Longest wait for the member info window to open after the double click.
constexpr int kInfoWindowWaitMs = 5000;
// Longest wait for one click on the ignore box to show in its state.
constexpr int kClickWaitMs = 2000;

// Flips the ignore box of the member at `index`; bounded waits on the client.
// When the window does not open or the box does not flip in time, the info window
// is closed (if open) and the box is left as the client has it.
void ToggleIgnoreAt(std::int32_t index);
// Flips the ignore box of the first member whose name equals `name` ignoring case,
// never the signed-on user.
void ToggleIgnoreNamed(const QString& name);

} // namespace hostlink
