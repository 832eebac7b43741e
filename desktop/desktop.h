#pragma once

// A small window manager and process-memory layer for the stand-in chat client.
// It offers the calls the chat-client link makes, with their usual meaning, and
// the few calls a window-owning program needs to build its windows.
// Everything runs on the thread that owns the Qt event loop.

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <functional>

namespace desktop {

using HWND = std::uint32_t;   // 0 is no window
using HANDLE = std::uint32_t; // 0 is no handle
using UINT = std::uint32_t;
using DWORD = std::uint32_t;
using BOOL = int;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;

constexpr UINT WM_SETTEXT = 0x000C;
constexpr UINT WM_GETTEXT = 0x000D;
constexpr UINT WM_GETTEXTLENGTH = 0x000E;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT BM_GETCHECK = 0x00F0;
constexpr UINT EM_GETLINECOUNT = 0x00BA;
constexpr UINT EM_GETLINE = 0x00C4;
// The chat client's own, on its room text: like EM_GETLINE, copies the name under which the
// line's sender was signed on when the line entered the room, where the sender was the
// signed-on user and still is (a rename since counts as the same user); 0 bytes otherwise.
// Who said a line is settled when it arrives, never by who has which name when it is read.
constexpr UINT EM_GETLINESIGNEDON = 0x0400 + 0x0151;
constexpr UINT WM_CHAR = 0x0102;
constexpr UINT WM_SYSCOMMAND = 0x0112;
constexpr UINT LB_SETCURSEL = 0x0186;
constexpr UINT LB_GETCOUNT = 0x018B;
constexpr UINT LB_GETITEMDATA = 0x0199;
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_LBUTTONUP = 0x0202;
constexpr UINT WM_LBUTTONDBLCLK = 0x0203;

constexpr LRESULT LB_ERR = -1;

constexpr DWORD PROCESS_VM_READ = 0x0010;
constexpr DWORD STANDARD_RIGHTS_REQUIRED = 0x000F0000;

// The calls of the chat-client link (ANSI forms; texts in the system's code page, UTF-8,
// see ansi.h; lengths and buffer sizes count bytes).

// First top-level window of the class (case ignored) and, when given, the title.
HWND FindWindowA(const char* className, const char* windowName);
// First direct child of `parent` after `childAfter` (0: from the first) in stacking
// order, most recently brought to top first; null class or name match anything.
HWND FindWindowExA(HWND parent, HWND childAfter, const char* className, const char* windowName);
int GetWindowTextLengthA(HWND window);
// Copies at most maxCount - 1 bytes, never part of a character, and a NUL; returns the
// count of bytes copied.
int GetWindowTextA(HWND window, char* buffer, int maxCount);
// Runs the window's procedure at once and returns its result; 0 for no window.
LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Queues the message; the event loop hands it to the window later. False for no window.
BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// The window's thread id (0 for no window); stores its process id when asked.
DWORD GetWindowThreadProcessId(HWND window, DWORD* processId);
// 0 when the process does not exist or refuses the access asked for.
HANDLE OpenProcess(DWORD desiredAccess, BOOL inheritHandle, DWORD processId);
// Copies `size` bytes at `address` into `buffer` when all of them are readable;
// otherwise copies nothing and returns false.
BOOL ReadProcessMemory(HANDLE process, std::uint32_t address, void* buffer, std::size_t size,
                       std::size_t* bytesRead);
BOOL CloseHandle(HANDLE handle);

// Calls for programs that own windows.

using WindowProc = std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)>;

// Creates a window on top of its siblings. Without a procedure, DefWindowProcA serves.
HWND CreateWindowA(const char* className, const char* windowName, HWND parent, DWORD processId,
                   WindowProc proc = {});
// Destroys the window and its children; queued messages for them are dropped.
BOOL DestroyWindow(HWND window);
BOOL IsWindow(HWND window);
BOOL SetWindowTextA(HWND window, const char* text);
QByteArray WindowTextA(HWND window);
// Moves the window to the top of its siblings, as activating it does.
BOOL BringWindowToTop(HWND window);
// Keeps the caption for WM_SETTEXT, WM_GETTEXT and WM_GETTEXTLENGTH; 0 for the rest.
LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Notes that something about a window changed, for whoever watches (out-of-context
// WinEvent hooks). Creating and destroying windows raise their events by themselves.
using HWINEVENTHOOK = std::uint32_t; // 0 is no hook
constexpr DWORD EVENT_OBJECT_CREATE = 0x8000;
constexpr DWORD EVENT_OBJECT_DESTROY = 0x8001;
constexpr DWORD EVENT_OBJECT_VALUECHANGE = 0x800E;
using WinEventProc = std::function<void(HWINEVENTHOOK hook, DWORD event, HWND window)>;

// Calls `proc` for every event from eventMin to eventMax, later, from the event loop, as an
// out-of-context hook is called; never for an event raised before the hook was set.
HWINEVENTHOOK SetWinEventHook(DWORD eventMin, DWORD eventMax, WinEventProc proc);
// No call comes after this returns, also none already on its way.
BOOL UnhookWinEvent(HWINEVENTHOOK hook);
// Raises the event for the window (a program calls it for a change of its own windows).
void NotifyWinEvent(DWORD event, HWND window);

// Process spaces: a process id, a thread id and a 32-bit address space.
DWORD CreateProcessSpace();
void DestroyProcessSpace(DWORD processId);
// Reserves `size` zeroed bytes and returns their address (never 0).
std::uint32_t AllocateProcessMemory(DWORD processId, std::uint32_t size);
// Gives back memory reserved at `address`; reads and writes there fail from then on.
void FreeProcessMemory(DWORD processId, std::uint32_t address);
// Writes into memory reserved before; false when any byte lies outside it.
bool WriteProcessMemory(DWORD processId, std::uint32_t address, const void* data, std::size_t size);
// Bytes reserved in the process now (what it holds, not what it has ever reserved).
std::size_t ProcessMemoryBytes(DWORD processId);
// A process that refuses OpenProcess, as one of higher rights would.
void SetProcessOpenable(DWORD processId, bool openable);
// Number of process handles open now.
int OpenProcessHandleCount();

// Drops every window, process, handle, hook and queued message.
void ResetDesktop();

} // namespace desktop
