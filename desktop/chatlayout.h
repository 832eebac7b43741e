#pragma once

#include <cstddef>
#include <cstdint>

// The chat client's windows as the client makes them and the player's link and monitor find
// them: their class names, the welcome window's caption, and the member list's records in
// the client's memory. Both sides read these, so that they cannot drift apart.
namespace desktop::chatlayout {

inline constexpr char kFrameClass[] = "AOL Frame25";      // the client's main window
inline constexpr char kAreaClass[] = "MDIClient";         // holds the child windows below
inline constexpr char kChildClass[] = "AOL Child";        // a room, the welcome or a member info
inline constexpr char kTextClass[] = "RICHCNTL";          // a room's text, then its entry box
inline constexpr char kListClass[] = "_AOL_Listbox";      // a room's member list
inline constexpr char kIconClass[] = "_AOL_Icon";         // a button ("Send", "Send IM", "Close")
inline constexpr char kStaticClass[] = "_AOL_Static";     // a label
inline constexpr char kGlyphClass[] = "_AOL_Glyph";       // a member info window's picture
inline constexpr char kCheckboxClass[] = "_AOL_Checkbox"; // a member info window's ignore box

// The welcome window's caption: this, the signed-on name, "!".
inline constexpr char kWelcomePrefix[] = "Welcome, ";

// An item of the member list is kItemSize bytes; at kRecordPointerOffset it holds the address
// of the member's record, whose name (8-bit, ended by a NUL) starts at kNameOffset. The link
// reads at most kNameBytes of it.
inline constexpr std::uint32_t kItemSize = 28;
inline constexpr std::uint32_t kRecordPointerOffset = 24;
inline constexpr std::uint32_t kNameOffset = 6;
inline constexpr std::size_t kNameBytes = 16;

} // namespace desktop::chatlayout
