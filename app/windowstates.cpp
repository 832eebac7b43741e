/*
 * Merges up to two window manager hints into the _NET_WM_STATE property of a widget's X11 window.
 * The list is read from the server, extended with the atoms that the Qt window flags call for, and
 * written back whole. Built without QUORVEL_HAVE_XCB, the function does nothing.
 */
#include "app/windowstates.h"

#include <QGuiApplication>
#include <QWidget>

#if defined(QUORVEL_HAVE_XCB)
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>
#endif

namespace app {

#if defined(QUORVEL_HAVE_XCB)
namespace {

// Waits for the server's reply and gives XCB_ATOM_NONE if there is none. The 0 asks the server to
// create a name it does not know yet.
xcb_atom_t internAtom(xcb_connection_t* connection, const char* name) {
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    if (!reply)
        return XCB_ATOM_NONE;
    const xcb_atom_t atom = reply->atom;
    std::free(reply);
    return atom;
}

} // namespace
#endif

void WriteWindowStates(QWidget& window) {
#if defined(QUORVEL_HAVE_XCB)
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection())
        return;
    xcb_connection_t* connection = x11->connection();
    // winId() creates the native window if it does not exist yet, so this works before the first
    // show.
    const auto id = static_cast<xcb_window_t>(window.winId());
    const xcb_atom_t state = internAtom(connection, "_NET_WM_STATE");
    if (state == XCB_ATOM_NONE)
        return;

    // Keep whatever states the window carries already.
    std::vector<xcb_atom_t> states;
    const xcb_get_property_cookie_t cookie =
        xcb_get_property(connection, 0, id, state, XCB_ATOM_ATOM, 0, 64);
    if (xcb_get_property_reply_t* reply = xcb_get_property_reply(connection, cookie, nullptr)) {
        // A property that is not set has format 0, and the list then starts empty.
        if (reply->format == 32) {
            const auto* existing = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
            // The length is in bytes: 8 bytes are 2 atoms.
            states.assign(existing, existing + xcb_get_property_value_length(reply) / 4);
        }
        std::free(reply);
    }
    std::vector<const char*> wanted;
    // Qt::Tool shares bits with other window types, so the masked type is compared whole.
    if ((window.windowFlags() & Qt::WindowType_Mask) == Qt::Tool)
        wanted.push_back("_NET_WM_STATE_SKIP_TASKBAR");
    if (window.windowFlags() & Qt::WindowStaysOnTopHint)
        wanted.push_back("_NET_WM_STATE_ABOVE");
    if (wanted.empty())
        return;
    for (const char* name : wanted) {
        const xcb_atom_t atom = internAtom(connection, name);
        // Skipping atoms already listed keeps repeated calls from adding duplicates.
        if (atom != XCB_ATOM_NONE && std::find(states.begin(), states.end(), atom) == states.end())
            states.push_back(atom);
    }
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, state, XCB_ATOM_ATOM, 32,
                        static_cast<std::uint32_t>(states.size()), states.data());
    xcb_flush(connection);
#else
    (void)window;
#endif
}

} // namespace app
