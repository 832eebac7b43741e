#pragma once

#include "desktop/desktop.h"

#include <QString>
#include <QStringList>

#include <cstdint>

namespace hostlink {

using desktop::HWND;

// The chat client's chat room window; 0 when there is none.
HWND LocateChatWindow();
// Types the line into the room's entry box and presses Enter; nothing when there is no room.
void SendChatLine(const QString& line);
// The window's text; "" for no window.
QString WindowCaption(HWND window);
// The signed-on user's screen name from the welcome window; "" when none is found.
QString SignedOnName();

// Number of members in the room's list; 0 without a room.
std::int32_t ChatMemberCount();
// Appends the room's member names (cut to 16 characters) to `list`, leaving out the
// signed-on user unless `includeSelf`.
void CollectChatMembers(QStringList& list, bool includeSelf);
// The member info window; 0 when none is open.
HWND LocateMemberInfoWindow();
// Flips the ignore box of the member at `index`; bounded waits on the client.
void ToggleIgnoreAt(std::int32_t index);
// Flips the ignore box of the first member whose name equals `name` ignoring case,
// never the signed-on user.
void ToggleIgnoreNamed(const QString& name);

} // namespace hostlink
