#include "hostlink/hostlink.h"

#include "common/waits.h"
#include "desktop/ansi.h"
#include "desktop/chatlayout.h"

#include <QElapsedTimer>

#include <array>
#include <cstring>

namespace hostlink {

using namespace desktop;

namespace {

constexpr DWORD kReadAccess = STANDARD_RIGHTS_REQUIRED | PROCESS_VM_READ;
using chatlayout::kNameBytes;
// Short enough that the click and window checks react promptly, long enough not to spin.
constexpr double kPumpSliceSeconds = 0.02;

// The client's process, open for reading for as long as this object lives.
class ProcessReader {
  public:
    explicit ProcessReader(HWND window) {
        DWORD processId = 0;
        GetWindowThreadProcessId(window, &processId);
        handle_ = OpenProcess(kReadAccess, 0, processId);
    }
    ~ProcessReader() {
        if (handle_)
            CloseHandle(handle_);
    }
    ProcessReader(const ProcessReader&) = delete;
    ProcessReader& operator=(const ProcessReader&) = delete;

    explicit operator bool() const { return handle_ != 0; }

    bool read(std::uint32_t address, void* buffer, std::size_t size) const {
        return ReadProcessMemory(handle_, address, buffer, size, nullptr) != 0;
    }

  private:
    HANDLE handle_ = 0;
};

HWND memberList() {
    const HWND chat = LocateChatWindow();
    return chat ? FindWindowExA(chat, 0, chatlayout::kListClass, nullptr) : 0;
}

std::int32_t itemCount(HWND members) {
    const LRESULT count = SendMessageA(members, LB_GETCOUNT, 0, 0);
    return count > 0 ? static_cast<std::int32_t>(count) : 0;
}

// The member's name, at most 16 bytes; a name that cannot be read is "".
QString readName(const ProcessReader& process, HWND members, std::int32_t index) {
    const auto item = static_cast<std::uint32_t>(
        SendMessageA(members, LB_GETITEMDATA, static_cast<WPARAM>(index), 0));
    std::array<unsigned char, 4> pointer{};
    process.read(item + chatlayout::kRecordPointerOffset, pointer.data(), pointer.size());
    const std::uint32_t record =
        pointer[0] | (pointer[1] << 8) | (pointer[2] << 16) | (std::uint32_t(pointer[3]) << 24);
    const std::uint32_t nameAddress = record + chatlayout::kNameOffset;

    std::array<char, kNameBytes> name{};
    if (!process.read(nameAddress, name.data(), name.size())) {
        // A short name can end its block before 16 bytes; read up to its end byte instead.
        name.fill('\0');
        for (std::size_t i = 0; i < name.size(); ++i) {
            if (!process.read(nameAddress + std::uint32_t(i), &name[i], 1) || name[i] == '\0')
                break;
        }
    }
    const auto* end = static_cast<const char*>(std::memchr(name.data(), '\0', name.size()));
    if (end)
        return fromAnsi(name.data(), end - name.data());
    // A longer name is cut at 16 bytes, which may fall inside a character.
    return fromAnsiCut(name.data(), qsizetype(name.size()));
}

// The signed-on name as a member's name reads from the client's memory: a long one is cut
// like any other, and the user must still know it as their own.
QString signedOnMemberName() {
    const QByteArray bytes = toAnsi(SignedOnName());
    return bytes.size() <= qsizetype(kNameBytes) ? fromAnsi(bytes)
                                                 : fromAnsiCut(bytes.constData(), kNameBytes);
}

void pump() {
    common::waitEnvironment().pump->pumpOnce(kPumpSliceSeconds);
}

bool isChecked(HWND box) {
    return SendMessageA(box, BM_GETCHECK, 0, 0) != 0;
}

void click(HWND box) {
    PostMessageA(box, WM_LBUTTONDOWN, 0, 0);
    PostMessageA(box, WM_LBUTTONUP, 0, 0);
}

// Pumps events until the box reads `wanted` or `limitMs` have passed.
bool waitForCheck(HWND box, bool wanted, int limitMs) {
    QElapsedTimer elapsed;
    elapsed.start();
    for (;;) {
        pump();
        if (isChecked(box) == wanted)
            return true;
        if (elapsed.elapsed() >= limitMs)
            return false;
    }
}

// Pumps events until an info window other than `stale` is open; 0 when none opens in time.
HWND waitForInfoWindow(HWND stale) {
    QElapsedTimer elapsed;
    elapsed.start();
    for (;;) {
        pump();
        const HWND info = LocateMemberInfoWindow();
        if (info && info != stale)
            return info;
        if (elapsed.elapsed() >= kInfoWindowWaitMs)
            return 0;
    }
}

} // namespace

std::int32_t ChatMemberCount() {
    const HWND members = memberList();
    return members ? itemCount(members) : 0;
}

void CollectChatMembers(QStringList& list, bool includeSelf) {
    const HWND members = memberList();
    if (!members)
        return;
    const ProcessReader process(members);
    if (!process)
        return;
    const std::int32_t count = itemCount(members);
    for (std::int32_t i = 0; i < count; ++i) {
        const QString name = readName(process, members, i);
        if (includeSelf || name != signedOnMemberName())
            list.append(name);
    }
}

HWND LocateMemberInfoWindow() {
    return FirstClientChild([](HWND child) {
        const bool box = FindWindowExA(child, 0, chatlayout::kCheckboxClass, nullptr) != 0;
        const bool label = FindWindowExA(child, 0, chatlayout::kStaticClass, nullptr) != 0;
        const bool glyph = FindWindowExA(child, 0, chatlayout::kGlyphClass, nullptr) != 0;
        const HWND firstIcon = FindWindowExA(child, 0, chatlayout::kIconClass, nullptr);
        const bool secondIcon =
            firstIcon != 0 && FindWindowExA(child, firstIcon, chatlayout::kIconClass, nullptr) != 0;
        return box && label && glyph && secondIcon;
    });
}

void ToggleIgnoreAt(std::int32_t index) {
    if (index < 0 || index > ChatMemberCount() - 1)
        return;
    const HWND members = memberList();
    if (!members)
        return;
    // An info window still open (left by the user, opened late, or belonging to a toggle
    // this one interrupted) would otherwise be taken for the selected member's.
    const HWND stale = LocateMemberInfoWindow();
    if (stale)
        PostMessageA(stale, WM_CLOSE, 0, 0);

    SendMessageA(members, LB_SETCURSEL, static_cast<WPARAM>(index), 0);
    PostMessageA(members, WM_LBUTTONDBLCLK, 0, 0);
    const HWND info = waitForInfoWindow(stale);
    if (!info)
        return;

    pump();
    const HWND box = FindWindowExA(info, 0, chatlayout::kCheckboxClass, nullptr);
    const bool before = isChecked(box);
    // A second click only when the first never showed; one that shows late would undo it.
    for (int clicks = 0; clicks < 2; ++clicks) {
        click(box);
        if (waitForCheck(box, !before, kClickWaitMs))
            break;
    }
    pump();
    PostMessageA(info, WM_CLOSE, 0, 0);
}

void ToggleIgnoreNamed(const QString& name) {
    const HWND members = memberList();
    if (!members)
        return;
    std::int32_t found = -1;
    {
        const ProcessReader process(members);
        if (!process)
            return;
        const QString wanted = name.toLower();
        const std::int32_t count = itemCount(members);
        for (std::int32_t i = 0; i < count && found < 0; ++i) {
            const QString member = readName(process, members, i);
            if (member.toLower() == wanted && member != signedOnMemberName())
                found = i;
        }
    }
    // The handle is closed before the toggle, so it is not held while nested handlers run.
    if (found < 0)
        return;
    ToggleIgnoreAt(found);
    common::PumpOnce();
}

} // namespace hostlink
