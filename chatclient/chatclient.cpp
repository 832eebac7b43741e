/*
 * Shows a chat room as a tree of windows that other code reads and drives with window messages,
 * backed by a process space holding the member records. Signals from the room flow in: said lines
 * pass the ignore list, may be held just after an opening, then enter the transcript and go out as
 * signals. The window procedures answer from that transcript, the member list and the ignore list.
 * Text typed into the entry box goes back to the room. The room's windows exist between its
 * opening and closing, while the frame lasts as long as the client.
 */
#include "chatclient/chatclient.h"

#include "common/textcodec.h"
#include "desktop/ansi.h"
#include "desktop/chatlayout.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <utility>

namespace chatclient {

using namespace desktop;

namespace {

// Records of members who have left that are kept for reuse (someone leaving and coming back).
constexpr qsizetype kRecentMembersKept = 256;
// Longest hold of the lines of a reopened room when nobody reads it.
constexpr int kHoldBoundMs = 500;

} // namespace

// The windows come before the first refresh and sign-on, which need the process space and the area
// window. A network room supplies its own name, so screenName counts in other rooms alone.
ChatClient::ChatClient(ChatRoom& room, const QString& screenName, QObject* parent)
    : QObject(parent), room_(room) {
    holdBound_.setSingleShot(true);
    holdBound_.setInterval(kHoldBoundMs);
    connect(&holdBound_, &QTimer::timeout, this, &ChatClient::releaseHeldLines);
    createWindows();
    trimTimer_.setSingleShot(true);
    trimTimer_.setInterval(kRoomTextTrimDelayMs);
    // Posted rather than done at once: a monitor's look that fell due together with the
    // trim is posted too, and so goes first.
    connect(&trimTimer_, &QTimer::timeout, this, [this] {
        QMetaObject::invokeMethod(
            this,
            [this] {
                transcript_.trim();
                NotifyWinEvent(EVENT_OBJECT_VALUECHANGE, roomText_);
            },
            Qt::QueuedConnection);
    });
    connect(&room_, &ChatRoom::lineSaid, this, &ChatClient::onLineSaid);
    // Actions bypass both the hold and the transcript: listeners get them at once and the room's
    // text does not show them.
    connect(&room_, &ChatRoom::actionSaid, this, [this](const QString& name, const QString& text) {
        if (isRoomOpen() && !isIgnored(name))
            emit roomAction(name, common::blankLineBreaks(text));
    });
    // History is passed on even while the room is closed; the ignore list is its one filter.
    connect(&room_, &ChatRoom::historySaid, this,
            [this](const QString& name, const QString& text, bool action, const QDateTime& time) {
                if (!isIgnored(name))
                    emit roomHistory(name, common::blankLineBreaks(text), action, time);
            });
    connect(&room_, &ChatRoom::membersChanged, this, &ChatClient::refreshMembers);
    connect(&room_, &ChatRoom::openChanged, this, &ChatClient::onRoomOpenChanged);
    // A name change in a closed room is skipped here, because onRoomOpenChanged fetches the
    // current name at the next opening.
    connect(&room_, &ChatRoom::signedOnNameChanged, this, [this](const QString& name) {
        if (room_.isNetworkRoom() && isRoomOpen())
            applySignedOn(name);
    });
    refreshMembers();
    if (room_.isNetworkRoom())
        applySignedOn(room_.signedOnName());
    else if (!screenName.isEmpty())
        signOn(screenName);
}

ChatClient::~ChatClient() {
    DestroyWindow(frame_);
    // Comes after the frame, whose windows were created in this space. The member records' memory
    // belongs to it too and is not freed one by one here.
    DestroyProcessSpace(processId_);
}

void ChatClient::createWindows() {
    processId_ = CreateProcessSpace();
    frame_ = CreateWindowA(chatlayout::kFrameClass, "Chat Client", 0, processId_);
    mdiClient_ = CreateWindowA(chatlayout::kAreaClass, "", frame_, processId_);
    // A room that is already open gets its windows without a hold, since holdingLines_ is raised
    // in onRoomOpenChanged alone.
    if (room_.isOpen())
        openRoomWindows();
}

void ChatClient::openRoomWindows() {
    if (chatWindow_)
        return;
    // Numbers the openings for roomTextProc. A release queued during opening 3 is ignored if the
    // room has closed and reopened as 4 before it runs.
    ++roomOpenings_;
    chatWindow_ = CreateWindowA(chatlayout::kChildClass, toAnsi(room_.roomName()).constData(),
                                mdiClient_, processId_);
    // The procedures capture this, so these windows must not outlive the client.
    roomText_ = CreateWindowA(
        chatlayout::kTextClass, "", chatWindow_, processId_,
        [this](HWND h, UINT m, WPARAM w, LPARAM l) { return roomTextProc(h, m, w, l); });
    entryBox_ =
        CreateWindowA(chatlayout::kTextClass, "", chatWindow_, processId_,
                      [this](HWND h, UINT m, WPARAM w, LPARAM l) { return entryProc(h, m, w, l); });
    memberList_ = CreateWindowA(
        chatlayout::kListClass, "", chatWindow_, processId_,
        [this](HWND h, UINT m, WPARAM w, LPARAM l) { return memberListProc(h, m, w, l); });
    sendIcon_ = CreateWindowA(chatlayout::kIconClass, "Send", chatWindow_, processId_);
    headCount_ = CreateWindowA(chatlayout::kStaticClass, "", chatWindow_, processId_);
}

void ChatClient::closeRoomWindows() {
    if (!chatWindow_)
        return;
    DestroyWindow(chatWindow_);
    // A zero chatWindow_ is what lets the next openRoomWindows build a new set.
    chatWindow_ = roomText_ = entryBox_ = memberList_ = sendIcon_ = headCount_ = 0;
    // A fresh transcript for the next opening, keeping the limit set through setRoomTextLimit.
    transcript_ = RoomText(transcript_.maxLines());
    // Lines still held at closing are dropped without reaching the transcript or roomLine.
    heldLines_.clear();
    holdingLines_ = false;
    holdBound_.stop();
}

void ChatClient::onRoomOpenChanged(bool open) {
    if (open) {
        openRoomWindows();
        // Whoever watches the room takes the lines it holds when found as old ones; lines
        // arriving before it has looked would be lost to it.
        holdingLines_ = true;
        holdBound_.start();
        // Runs after openRoomWindows, so that the count is written to the new headCount_ window.
        refreshMembers();
        if (room_.isNetworkRoom())
            applySignedOn(room_.signedOnName());
    } else {
        // In a network room the sign-on ends with the room. Elsewhere screenName_ survives a close
        // and reopen.
        if (room_.isNetworkRoom())
            applySignedOn(QString());
        closeRoomWindows();
        refreshMembers();
    }
}

void ChatClient::signOn(const QString& name) {
    if (name.isEmpty() || room_.isNetworkRoom())
        return;
    // Signing on again under the same name just repeats the join: the welcome window, signOn_ and
    // listeners are left alone.
    if (name != screenName_) {
        applySignedOn(name);
        return;
    }
    room_.join(name);
}

void ChatClient::applySignedOn(const QString& name) {
    if (name == screenName_)
        return;
    if (welcome_)
        DestroyWindow(welcome_);
    welcome_ = 0;
    // A rename inside a network room keeps the number; other changes take a new one. From 4, ann
    // becoming bea stays at 4, and signing off makes it 5. Lines entered before the rename thus
    // still carry the number roomTextProc asks with.
    if (!room_.isNetworkRoom() || name.isEmpty() || screenName_.isEmpty())
        ++signOn_;
    // Set before the join, so that a line the room says from within it is compared with the new
    // name.
    screenName_ = name;
    if (!name.isEmpty()) {
        const QByteArray caption =
            toAnsi(QLatin1String(chatlayout::kWelcomePrefix) + name + QLatin1Char('!'));
        welcome_ =
            CreateWindowA(chatlayout::kChildClass, caption.constData(), mdiClient_, processId_);
        room_.join(name);
    }
    emit signedOnChanged();
}

void ChatClient::signOff() {
    if (!isSignedOn() || room_.isNetworkRoom())
        return;
    // The empty name removes the welcome window and advances signOn_ without a join.
    applySignedOn(QString());
}

void ChatClient::setIgnored(const QString& name, bool ignored) {
    // Keeps a name in the list at most once and limits ignoreChanged to real changes.
    if (ignored == isIgnored(name))
        return;
    if (ignored)
        ignored_.append(name);
    else
        ignored_.removeAll(name);
    emit ignoreChanged();
}

bool ChatClient::isIgnored(const QString& name) const {
    return ignored_.contains(name);
}

QStringList ChatClient::roomLines() const {
    return transcript_.chatLines();
}

void ChatClient::setRoomTextLimit(qsizetype maxLines, int trimDelayMs) {
    transcript_.setMaxLines(maxLines);
    trimTimer_.setInterval(trimDelayMs);
    // A running timer is left alone, so steady chat cannot keep putting the trim off.
    if (transcript_.overLimit() && !trimTimer_.isActive())
        trimTimer_.start();
}

QString ChatClient::entryText() const {
    return fromAnsi(WindowTextA(entryBox_));
}

void ChatClient::setProcessOpenable(bool openable) {
    SetProcessOpenable(processId_, openable);
}

QList<HWND> ChatClient::infoWindows() const {
    QList<HWND> out;
    for (const InfoWindow& info : infoWindows_)
        out.append(info.window);
    return out;
}

void ChatClient::onLineSaid(const QString& name, const QString& text) {
    if (!isRoomOpen() || isIgnored(name))
        return;
    // Whose line it is, settled now: a rename on either side before it is read changes
    // nothing for it.
    const bool signedOnUsers =
        isSignedOn() && name == screenName_ && room_.lineIsSignedOnUsers();
    // A matching name is not enough to mark the line as the signed-on user's: the room must
    // confirm it. Otherwise the third field stays empty. The text is kept raw, and enterLine
    // blanks its line breaks.
    HeldLine line{name, text, signedOnUsers ? screenName_ : QString(), signOn_};
    if (holdingLines_) {
        heldLines_.append(std::move(line));
        return;
    }
    enterLine(line);
}

void ChatClient::enterLine(const HeldLine& line) {
    const QString& name = line.name;
    const QString said = common::blankLineBreaks(line.text);
    // Appended before the notification, so that a watcher reading in response finds the line.
    transcript_.append(name, said, line.signedOn, line.signOn);
    // Watchers of the room look only when told.
    NotifyWinEvent(EVENT_OBJECT_VALUECHANGE, roomText_);
    if (transcript_.overLimit() && !trimTimer_.isActive())
        trimTimer_.start();
    // Emitted last, because a listener may close the room, which replaces the transcript and
    // destroys the windows.
    emit roomLine(name, said);
}

// Reached from the bound timer or from the call roomTextProc queues, whichever comes first; the
// later one finds the flag down and returns.
void ChatClient::releaseHeldLines() {
    if (!holdingLines_)
        return;
    holdingLines_ = false;
    holdBound_.stop();
    // The loop needs a list of its own: a listener that closes the room clears heldLines_ while
    // the loop is still running.
    const auto held = std::exchange(heldLines_, {});
    for (const HeldLine& line : held) {
        // A listener may close the room, or ignore someone, in between.
        if (!isRoomOpen())
            return;
        if (!isIgnored(line.name))
            enterLine(line);
    }
}

void ChatClient::refreshMembers() {
    // Advanced before the records are looked up, because this number marks who is present:
    // itemDataFor stamps it and forgetDepartedMembers compares against it.
    ++refreshes_;
    items_ = room_.members();
    // itemData_ runs parallel to items_: one list index must give the name and its address in
    // both.
    itemData_.clear();
    itemData_.reserve(items_.size());
    for (const QString& name : std::as_const(items_))
        itemData_.append(itemDataFor(name));
    // Must follow the loop above. Before it, members still present carry an older stamp and their
    // records could be freed.
    forgetDepartedMembers();
    // The selection is a name, not an index, so it survives a reordered list and ends when the
    // member leaves.
    if (!items_.contains(selected_))
        selected_.clear();
    const auto n = items_.size();
    const QString count =
        n == 1 ? QStringLiteral("1 person here") : QStringLiteral("%1 people here").arg(n);
    SetWindowTextA(headCount_, toAnsi(count).constData());
    emit membersRefreshed();
}

std::uint32_t ChatClient::itemDataFor(const QString& name) {
    // A kept record gives a returning member the same address as before, and spares two
    // allocations per member on each refresh.
    const auto cached = records_.find(name);
    if (cached != records_.end()) {
        cached->lastListed = refreshes_;
        return cached->item;
    }
    const QByteArray ansi = toAnsi(name);
    // For ann this is kNameOffset plus 4: three letters and one byte after them, which the write
    // below leaves untouched.
    const auto nameSize = static_cast<std::uint32_t>(chatlayout::kNameOffset + ansi.size() + 1);
    const std::uint32_t record = AllocateProcessMemory(processId_, nameSize);
    WriteProcessMemory(processId_, record + chatlayout::kNameOffset, ansi.constData(),
                       static_cast<std::size_t>(ansi.size()));
    // The list hands out the address of this second block, which points to the record. A reader
    // follows item, then record, then name.
    const std::uint32_t item = AllocateProcessMemory(processId_, chatlayout::kItemSize);
    // Stored as four little-endian bytes whatever the host: 0x00401000 becomes 00 10 40 00.
    const std::uint32_t pointer = qToLittleEndian(record);
    WriteProcessMemory(processId_, item + chatlayout::kRecordPointerOffset, &pointer,
                       sizeof pointer);
    records_.insert(name, MemberRecord{item, record, refreshes_});
    return item;
}

void ChatClient::forgetDepartedMembers() {
    // Pruned in batches, so that a busy channel's churn costs O(1) a name on average.
    const qsizetype keep = items_.size() + kRecentMembersKept;
    // With 100 members present, keep is 356 and nothing happens up to 612 records. At 613, 257
    // departed ones go, leaving the 100 present and 256 departed.
    if (records_.size() <= keep + kRecentMembersKept)
        return;
    QList<quint64> departedAt;
    for (const MemberRecord& r : std::as_const(records_))
        if (r.lastListed != refreshes_)
            departedAt.append(r.lastListed);
    const qsizetype drop = std::min(records_.size() - keep, departedAt.size());
    if (drop <= 0)
        return;
    // Finds the stamp of the drop-th longest departed without a full sort. For stamps 9, 5, 3, 5
    // and a drop of 2, the cutoff is 5.
    std::nth_element(departedAt.begin(), departedAt.begin() + (drop - 1), departedAt.end());
    const quint64 cutoff = departedAt.at(drop - 1);
    qsizetype dropped = 0;
    for (auto it = records_.begin(); it != records_.end();) {
        // Several members can share the cutoff stamp. In that example three records qualify, and
        // the counter stops after two.
        if (it->lastListed != refreshes_ && it->lastListed <= cutoff && dropped < drop) {
            // Both blocks go together with the map entry, so the address is not handed out again
            // from the cache.
            FreeProcessMemory(processId_, it->item);
            FreeProcessMemory(processId_, it->name);
            it = records_.erase(it);
            ++dropped;
        } else {
            ++it;
        }
    }
}

void ChatClient::sendEntry() {
    // Without a sign-on the typed text stays in the box.
    if (!isSignedOn())
        return;
    const QString text = common::blankLineBreaks(fromAnsi(WindowTextA(entryBox_)));
    if (text.isEmpty())
        return;
    // Cleared before the room is told, so that code running in response finds an empty box and
    // cannot send the line twice.
    DefWindowProcA(entryBox_, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(""));
    if (typing_)
        room_.sayTyped(screenName_, text);
    else
        room_.say(screenName_, text);
}

// Replaces whatever the box holds, then presses Enter by the same messages an outside program
// would send. typing_ makes sendEntry choose sayTyped over say.
void ChatClient::typeLine(const QString& text) {
    const QByteArray ansi = toAnsi(text);
    const bool wasTyping = std::exchange(typing_, true);
    SendMessageA(entryBox_, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(ansi.constData()));
    SendMessageA(entryBox_, WM_CHAR, '\r', 0);
    // Restores the earlier value rather than false, so a nested call does not lower the flag for
    // the outer one.
    typing_ = wasTyping;
}

void ChatClient::openInfoWindow() {
    if (!infoWindowEnabled_ || selected_.isEmpty())
        return;
    InfoWindow info;
    // The window remembers the name, so it stays with this member when the selection or list
    // changes.
    info.member = selected_;
    const QByteArray caption = toAnsi(selected_ + QStringLiteral(" - Member Info"));
    info.window = CreateWindowA(
        chatlayout::kChildClass, caption.constData(), mdiClient_, processId_,
        [this](HWND h, UINT m, WPARAM w, LPARAM l) { return infoWindowProc(h, m, w, l); });
    CreateWindowA(chatlayout::kStaticClass, toAnsi(selected_).constData(), info.window, processId_);
    CreateWindowA(chatlayout::kGlyphClass, "", info.window, processId_);
    info.checkBox = CreateWindowA(
        chatlayout::kCheckboxClass, "Ignore Member", info.window, processId_,
        [this](HWND h, UINT m, WPARAM w, LPARAM l) { return checkBoxProc(h, m, w, l); });
    CreateWindowA(chatlayout::kIconClass, "Send IM", info.window, processId_);
    CreateWindowA(chatlayout::kIconClass, "Close", info.window, processId_);
    BringWindowToTop(info.window);
    // Until the entry is in the list, checkBoxProc finds no record and leaves messages to the
    // default procedure.
    infoWindows_.append(info);
}

// Accepts the info window or its check box. The pointer leads into infoWindows_ and holds only
// until that list changes.
ChatClient::InfoWindow* ChatClient::infoWindow(HWND window) {
    for (InfoWindow& info : infoWindows_) {
        if (info.window == window || info.checkBox == window)
            return &info;
    }
    return nullptr;
}

LRESULT ChatClient::roomTextProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case EM_GETLINECOUNT:
        // After the answer; and only for this opening of the room, not a later one.
        if (holdingLines_)
            QMetaObject::invokeMethod(
                this,
                [this, opening = roomOpenings_] {
                    if (opening == roomOpenings_)
                        releaseHeldLines();
                },
                Qt::QueuedConnection);
        // Held lines are not in this count, so the watcher meets them afterwards as new.
        return transcript_.lineCount();
    case EM_GETLINE: {
        auto* buffer = reinterpret_cast<char*>(lParam);
        if (!buffer || wParam >= static_cast<WPARAM>(transcript_.lineCount()))
            return 0;
        // The caller puts the capacity in the buffer's first two bytes, low byte first: 80 00 in
        // hex means 128. The line then overwrites them, with no closing zero, so the returned
        // length is what delimits it.
        const auto capacity = static_cast<qsizetype>(qFromLittleEndian<quint16>(buffer));
        const QByteArray line = transcript_.line(static_cast<qsizetype>(wParam));
        // Bytes, as many as fit, as the edit control copies them: a reader that gets a full
        // buffer back asks again with a larger one.
        const qsizetype n = std::min(capacity, line.size());
        std::memcpy(buffer, line.constData(), static_cast<std::size_t>(n));
        return n;
    }
    case EM_GETLINESIGNEDON: {
        auto* buffer = reinterpret_cast<char*>(lParam);
        if (!buffer)
            return 0;
        const auto capacity = static_cast<qsizetype>(qFromLittleEndian<quint16>(buffer));
        // Asks with the present sign-on number, against the number stored with the line when it
        // was said.
        const QByteArray name = transcript_.signedOnName(static_cast<qsizetype>(wParam), signOn_);
        if (name.size() > capacity)
            return 0; // a cut name would be another name
        std::memcpy(buffer, name.constData(), static_cast<std::size_t>(name.size()));
        return name.size();
    }
    case WM_GETTEXTLENGTH:
        return transcript_.textLength();
    case WM_GETTEXT: {
        auto* out = reinterpret_cast<char*>(lParam);
        const auto max = static_cast<qsizetype>(wParam);
        if (!out || max <= 0)
            return 0;
        const QByteArray text = transcript_.text();
        // wParam counts the closing zero too: with 10, at most 9 bytes of text are copied, and the
        // zero still fits.
        const qsizetype n = ansiPrefixLength(text, max - 1);
        std::memcpy(out, text.constData(), static_cast<std::size_t>(n));
        out[n] = '\0';
        return n;
    }
    case WM_SETTEXT:
        return 0; // the transcript is only ever written by the room
    default:
        return DefWindowProcA(window, message, wParam, lParam);
    }
}

LRESULT ChatClient::entryProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != WM_CHAR)
        return DefWindowProcA(window, message, wParam, lParam);
    QByteArray text = WindowTextA(window);
    // Tested ahead of the range check below, which would discard it as a control character.
    if (wParam == '\r') {
        sendEntry();
        return 0;
    }
    if (wParam == '\b')
        text.truncate(lastAnsiCharacterStart(text)); // a whole character, not its last byte
    else if (wParam >= 0x20 && wParam <= 0xFF)
        text.append(static_cast<char>(wParam));
    else
        return 0;
    // The window's own text is the whole editing state: it is read afresh for each key, changed at
    // its end and written back.
    DefWindowProcA(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.constData()));
    return 0;
}

LRESULT ChatClient::memberListProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    const bool inRange = wParam < static_cast<WPARAM>(items_.size());
    switch (message) {
    case LB_GETCOUNT:
        return items_.size();
    case LB_SETCURSEL:
        // wParam is unsigned, so the -1 that clears a list box selection arrives as a huge index
        // and lands here.
        if (!inRange) {
            selected_.clear();
            return LB_ERR;
        }
        selected_ = items_.at(static_cast<qsizetype>(wParam));
        return static_cast<LRESULT>(wParam);
    case LB_GETITEMDATA:
        return inRange ? static_cast<LRESULT>(itemData_.at(static_cast<qsizetype>(wParam)))
                       : LB_ERR;
    case WM_LBUTTONDBLCLK:
        // The click position is not looked at: the window opens for the member chosen earlier by
        // LB_SETCURSEL.
        openInfoWindow();
        return 0;
    default:
        return DefWindowProcA(window, message, wParam, lParam);
    }
}

LRESULT ChatClient::infoWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != WM_CLOSE)
        return DefWindowProcA(window, message, wParam, lParam);
    // The record goes before the window, so infoWindow cannot return an entry for a destroyed one.
    infoWindows_.removeIf([window](const InfoWindow& info) { return info.window == window; });
    DestroyWindow(window);
    return 0;
}

LRESULT ChatClient::checkBoxProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    InfoWindow* info = infoWindow(window);
    if (!info)
        return DefWindowProcA(window, message, wParam, lParam);
    switch (message) {
    case BM_GETCHECK:
        // Read from the ignore list each time, so the box agrees with changes made elsewhere
        // through setIgnored.
        return isIgnored(info->member) ? 1 : 0;
    case WM_LBUTTONDOWN:
        info->buttonDown = true;
        return 0;
    case WM_LBUTTONUP:
        // A release counts only after a press on this same box. The flag is lowered before
        // setIgnored, after which info may no longer be valid.
        if (info->buttonDown) {
            info->buttonDown = false;
            const QString member = info->member; // setIgnored's listeners may close the window
            setIgnored(member, !isIgnored(member));
        }
        return 0;
    default:
        return DefWindowProcA(window, message, wParam, lParam);
    }
}

} // namespace chatclient
