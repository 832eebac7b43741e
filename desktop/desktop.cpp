/*
 * Models a desktop inside one program: a tree of windows addressed by number, and process memory
 * kept as separate byte blocks. Callers reach a window's text through SendMessageA, which runs the
 * window's own procedure or falls back to DefWindowProcA. Posted messages and window events
 * instead wait in the Qt event loop and look up their window or hook again on delivery, since it
 * may be gone by then. Memory is read through a handle from OpenProcess, while the owning side
 * writes by process id. All of it shares one State without a lock, so calls belong on a single
 * thread.
 */
#include "desktop/desktop.h"

#include "desktop/ansi.h"

#include <QCoreApplication>
#include <QObject>
#include <QPointer>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

namespace desktop {

namespace {

// The tree is stored twice, as `parent` here and as an entry in the parent's `children` (or in
// State::topLevel for parent 0). Both must change together, or searches would meet handles that no
// longer resolve.
struct Window {
    QByteArray className;
    QByteArray text;
    HWND parent = 0;
    DWORD processId = 0;
    WindowProc proc;
    std::vector<HWND> children; // front of the vector is the top of the stacking order
};

struct Region {
    std::uint32_t base = 0;
    QByteArray bytes;
};

// `nextAddress` only moves forward, so a freed address is not handed out again and a stale pointer
// fails to read instead of reaching newer data.
struct Process {
    DWORD threadId = 0;
    bool openable = true;
    std::uint32_t nextAddress = 0x00410000;
    std::map<std::uint32_t, Region> regions; // by base address
};

struct Hook {
    DWORD eventMin = 0;
    DWORD eventMax = 0;
    WinEventProc proc;
};

// Window, process and handle numbers count upward and are not reused until ResetDesktop starts
// them over.
struct State {
    std::unordered_map<HWND, Window> windows;
    std::vector<HWND> topLevel;
    std::unordered_map<DWORD, Process> processes;
    std::unordered_map<HANDLE, DWORD> handles;
    HWND nextWindow = 0x00010010;
    DWORD nextProcess = 0x1000;
    HANDLE nextHandle = 0x100;
    std::map<HWINEVENTHOOK, Hook> hooks;
    HWINEVENTHOOK nextHook = 1;
    unsigned generation = 0; // posted messages of an earlier generation are dropped
};

State& state() {
    static State s;
    return s;
}

// The pointer stays good while other windows are added, because unordered_map does not move its
// elements, but not once this window is erased or the desktop is reset.
Window* find(HWND h) {
    auto& w = state().windows;
    auto it = w.find(h);
    return it == w.end() ? nullptr : &it->second;
}

// Parent 0 stands for the desktop itself; an unknown parent gives null, which callers must tell
// apart from an empty list.
std::vector<HWND>* siblingsOf(HWND parent) {
    if (parent == 0)
        return &state().topLevel;
    Window* p = find(parent);
    return p ? &p->children : nullptr;
}

bool sameNoCase(const QByteArray& a, const char* b) {
    return b == nullptr || qstricmp(a.constData(), b) == 0;
}

// Queued calls run in the thread that first called this, since the object belongs to it. It is
// never deleted, so it does not depend on the order in which statics are destroyed at exit.
QObject& poster() {
    static QObject* object = new QObject;
    return *object;
}

} // namespace

HWND FindWindowA(const char* className, const char* windowName) {
    return FindWindowExA(0, 0, className, windowName);
}

// To walk all matches, pass each result back as `childAfter`. The walk ends with 0 if that window
// has since been destroyed or is not a direct child of `parent`. Titles are compared with the
// stored text, without asking the window's procedure.
HWND FindWindowExA(HWND parent, HWND childAfter, const char* className, const char* windowName) {
    const std::vector<HWND>* list = siblingsOf(parent);
    if (!list)
        return 0;
    auto it = list->begin();
    if (childAfter != 0) {
        it = std::find(list->begin(), list->end(), childAfter);
        if (it == list->end())
            return 0;
        ++it;
    }
    for (; it != list->end(); ++it) {
        const Window* w = find(*it);
        if (w && sameNoCase(w->className, className) && sameNoCase(w->text, windowName))
            return *it;
    }
    return 0;
}

int GetWindowTextLengthA(HWND window) {
    return static_cast<int>(SendMessageA(window, WM_GETTEXTLENGTH, 0, 0));
}

int GetWindowTextA(HWND window, char* buffer, int maxCount) {
    if (!buffer || maxCount <= 0)
        return 0;
    return static_cast<int>(SendMessageA(window, WM_GETTEXT, static_cast<WPARAM>(maxCount),
                                         reinterpret_cast<LPARAM>(buffer)));
}

LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    Window* w = find(window);
    if (!w)
        return 0;
    if (!w->proc)
        return DefWindowProcA(window, message, wParam, lParam);
    WindowProc proc = w->proc; // the procedure may destroy its own window
    return proc(window, message, wParam, lParam);
}

BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (!find(window))
        return 0;
    // Window numbers start over after a reset, so an old message could otherwise reach a new
    // window of the same number. A pointer in `lParam` is carried as a bare number and must still
    // be valid at delivery.
    const unsigned generation = state().generation;
    QMetaObject::invokeMethod(
        &poster(),
        [=] {
            if (state().generation == generation)
                SendMessageA(window, message, wParam, lParam);
        },
        Qt::QueuedConnection);
    return 1;
}

HWINEVENTHOOK SetWinEventHook(DWORD eventMin, DWORD eventMax, WinEventProc proc) {
    const HWINEVENTHOOK h = state().nextHook++;
    state().hooks[h] = Hook{eventMin, eventMax, std::move(proc)};
    return h;
}

BOOL UnhookWinEvent(HWINEVENTHOOK hook) {
    return state().hooks.erase(hook) ? 1 : 0;
}

// Both ends of a hook's range count: a hook from 0x8000 to 0x8001 gets creation and destruction,
// but not a value change at 0x800E. Each matching hook gets its own queued call.
void NotifyWinEvent(DWORD event, HWND window) {
    const unsigned generation = state().generation;
    for (const auto& [h, hook] : state().hooks) {
        if (event < hook.eventMin || event > hook.eventMax)
            continue;
        QMetaObject::invokeMethod(
            &poster(),
            [=, id = h] {
                if (state().generation != generation)
                    return;
                // Looking the hook up by id at delivery is what lets UnhookWinEvent stop calls
                // already queued.
                auto it = state().hooks.find(id);
                if (it == state().hooks.end())
                    return;
                WinEventProc proc = it->second.proc; // the hook may unhook itself
                proc(id, event, window);
            },
            Qt::QueuedConnection);
    }
}

// The process id is the one given at creation, even if that process no longer exists; the thread
// id is then 0.
DWORD GetWindowThreadProcessId(HWND window, DWORD* processId) {
    const Window* w = find(window);
    if (!w) {
        if (processId)
            *processId = 0;
        return 0;
    }
    if (processId)
        *processId = w->processId;
    auto it = state().processes.find(w->processId);
    return it == state().processes.end() ? 0 : it->second.threadId;
}

HANDLE OpenProcess(DWORD desiredAccess, BOOL, DWORD processId) {
    auto it = state().processes.find(processId);
    if (it == state().processes.end() || !it->second.openable)
        return 0;
    // Reading is all this layer grants; asking for more than read and the standard rights fails.
    if (desiredAccess & ~(STANDARD_RIGHTS_REQUIRED | PROCESS_VM_READ))
        return 0;
    const HANDLE h = state().nextHandle;
    state().nextHandle += 4;
    state().handles[h] = processId;
    return h;
}

BOOL ReadProcessMemory(HANDLE process, std::uint32_t address, void* buffer, std::size_t size,
                       std::size_t* bytesRead) {
    if (bytesRead)
        *bytesRead = 0;
    auto h = state().handles.find(process);
    if (h == state().handles.end() || !buffer)
        return 0;
    auto p = state().processes.find(h->second);
    if (p == state().processes.end())
        return 0;
    auto& regions = p->second.regions;
    // upper_bound finds the first block starting beyond `address`, so the one before it is the
    // only block that can hold it. With 20 bytes at 0x00410000, reading 4 at 0x00410010 fits (16 +
    // 4 = 20), but at 0x00410011 it fails (21). A read across two blocks fails too.
    auto it = regions.upper_bound(address);
    if (it == regions.begin())
        return 0;
    --it;
    const Region& r = it->second;
    const std::uint64_t offset = std::uint64_t(address) - r.base;
    if (offset + size > std::uint64_t(r.bytes.size()))
        return 0;
    std::memcpy(buffer, r.bytes.constData() + offset, size);
    if (bytesRead)
        *bytesRead = size;
    return 1;
}

BOOL CloseHandle(HANDLE handle) {
    return state().handles.erase(handle) ? 1 : 0;
}

HWND CreateWindowA(const char* className, const char* windowName, HWND parent, DWORD processId,
                   WindowProc proc) {
    std::vector<HWND>* siblings = siblingsOf(parent);
    if (!siblings)
        return 0;
    const HWND h = state().nextWindow;
    state().nextWindow += 2;
    Window w;
    w.className = className ? QByteArray(className) : QByteArray();
    w.text = windowName ? QByteArray(windowName) : QByteArray();
    w.parent = parent;
    w.processId = processId;
    w.proc = std::move(proc);
    // `siblings` may point into another window's record; it survives this insertion because
    // growing the map leaves its elements in place.
    state().windows.emplace(h, std::move(w));
    // Children of one parent keep their creation order; new top-level and MDI windows
    // come to the top only when brought there.
    siblings->push_back(h);
    NotifyWinEvent(EVENT_OBJECT_CREATE, h);
    return h;
}

BOOL DestroyWindow(HWND window) {
    Window* w = find(window);
    if (!w)
        return 0;
    // Works on a copy, since each recursive call removes its child from `w->children`. Children go
    // first, so their destroy events are queued ahead of the parent's.
    const std::vector<HWND> children = w->children;
    for (HWND c : children)
        DestroyWindow(c);
    w = find(window);
    if (!w)
        return 0;
    // Unlinking comes before the erase because `w->parent` is read from the record about to go.
    if (std::vector<HWND>* siblings = siblingsOf(w->parent))
        siblings->erase(std::remove(siblings->begin(), siblings->end(), window), siblings->end());
    state().windows.erase(window);
    NotifyWinEvent(EVENT_OBJECT_DESTROY, window);
    return 1;
}

BOOL IsWindow(HWND window) {
    return find(window) ? 1 : 0;
}

// Goes through the window's procedure, which may handle or refuse the text; null is sent as an
// empty string. No value-change event is raised here.
BOOL SetWindowTextA(HWND window, const char* text) {
    return SendMessageA(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : "")) ? 1 : 0;
}

// Reads the stored text directly, so a procedure that answers WM_GETTEXT itself is bypassed.
QByteArray WindowTextA(HWND window) {
    const Window* w = find(window);
    return w ? w->text : QByteArray();
}

BOOL BringWindowToTop(HWND window) {
    Window* w = find(window);
    if (!w)
        return 0;
    std::vector<HWND>* siblings = siblingsOf(w->parent);
    if (!siblings)
        return 0;
    siblings->erase(std::remove(siblings->begin(), siblings->end(), window), siblings->end());
    siblings->insert(siblings->begin(), window);
    return 1;
}

LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    Window* w = find(window);
    if (!w)
        return 0;
    switch (message) {
    case WM_SETTEXT:
        w->text = lParam ? QByteArray(reinterpret_cast<const char*>(lParam)) : QByteArray();
        return 1;
    case WM_GETTEXTLENGTH:
        return w->text.size();
    case WM_GETTEXT: {
        const auto max = static_cast<qsizetype>(wParam);
        char* out = reinterpret_cast<char*>(lParam);
        if (!out || max <= 0)
            return 0;
        // A short buffer gets whole characters only.
        const qsizetype n = ansiPrefixLength(w->text, max - 1);
        std::memcpy(out, w->text.constData(), static_cast<std::size_t>(n));
        out[n] = '\0';
        return n;
    }
    default:
        return 0;
    }
}

DWORD CreateProcessSpace() {
    const DWORD pid = state().nextProcess;
    state().nextProcess += 4;
    Process p;
    p.threadId = pid + 0x400;
    state().processes.emplace(pid, std::move(p));
    return pid;
}

// Open handles to the process go with it, so closing one afterwards returns 0. Its windows stay
// until destroyed separately.
void DestroyProcessSpace(DWORD processId) {
    state().processes.erase(processId);
    for (auto it = state().handles.begin(); it != state().handles.end();) {
        if (it->second == processId)
            it = state().handles.erase(it);
        else
            ++it;
    }
}

std::uint32_t AllocateProcessMemory(DWORD processId, std::uint32_t size) {
    auto it = state().processes.find(processId);
    if (it == state().processes.end() || size == 0)
        return 0;
    Process& p = it->second;
    const std::uint32_t address = p.nextAddress;
    // 16-byte alignment and a gap, so that reads past a block's end fail.
    p.nextAddress += ((size + 15) & ~15u) + 16;
    p.regions.emplace(address, Region{address, QByteArray(static_cast<qsizetype>(size), '\0')});
    return address;
}

// Counts the sizes asked for, without alignment or gaps: a 20-byte block adds 20.
std::size_t ProcessMemoryBytes(DWORD processId) {
    const auto it = state().processes.find(processId);
    if (it == state().processes.end())
        return 0;
    std::size_t bytes = 0;
    for (const auto& [base, region] : it->second.regions)
        bytes += static_cast<std::size_t>(region.bytes.size());
    return bytes;
}

// Only a block's exact start address frees it; an address inside the block does nothing.
void FreeProcessMemory(DWORD processId, std::uint32_t address) {
    auto it = state().processes.find(processId);
    if (it != state().processes.end())
        it->second.regions.erase(address);
}

// Needs no handle, so a process that refuses OpenProcess can still be written to. The range must
// lie within one block, as for reading.
bool WriteProcessMemory(DWORD processId, std::uint32_t address, const void* data,
                        std::size_t size) {
    auto p = state().processes.find(processId);
    if (p == state().processes.end())
        return false;
    auto& regions = p->second.regions;
    auto it = regions.upper_bound(address);
    if (it == regions.begin())
        return false;
    --it;
    Region& r = it->second;
    const std::uint64_t offset = std::uint64_t(address) - r.base;
    if (offset + size > std::uint64_t(r.bytes.size()))
        return false;
    std::memcpy(r.bytes.data() + offset, data, size);
    return true;
}

// Checked only when a process is opened; handles obtained earlier keep working.
void SetProcessOpenable(DWORD processId, bool openable) {
    auto it = state().processes.find(processId);
    if (it != state().processes.end())
        it->second.openable = openable;
}

int OpenProcessHandleCount() {
    return static_cast<int>(state().handles.size());
}

void ResetDesktop() {
    // The count must outlive the fresh State, which would set it back to 0 and let calls queued
    // under generation 0 match again.
    const unsigned generation = state().generation + 1;
    state() = State{};
    state().generation = generation;
}

} // namespace desktop
