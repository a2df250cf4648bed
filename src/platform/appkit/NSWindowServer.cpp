#include "NSWindowServer.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>

#include <xcb/xcb.h>

#include <cstdlib>
#include <string>
#include <utility>

xcb_connection_t* NSWindowServerConnection() {
  // Looked up once per application object.
  static const QGuiApplication* application = nullptr;
  static xcb_connection_t* connection = nullptr;
  if (qGuiApp != application) {
    application = qGuiApp;
    connection = nullptr;
    if (application && QGuiApplication::platformName() == QLatin1String("xcb"))
      if (const auto* x11 = application->nativeInterface<QNativeInterface::QX11Application>())
        connection = x11->connection();
  }
  return connection;
}

namespace {

bool flushPending = false;
bool repaintFollows = false;

}  // namespace

void NSWindowServerFlushSoon() {
  xcb_connection_t* connection = NSWindowServerConnection();
  if (!connection) return;
  // Before the event loop waits for more: no event of its own, which would wake the loop once more.
  static QPointer<QAbstractEventDispatcher> followed;
  flushPending = true;
  QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(QCoreApplication::instance()->thread());
  if (!dispatcher || dispatcher == followed) return;
  followed = dispatcher;
  QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, dispatcher, [] {
    // The loop announces every pass, also one that has a repaint to run first: Qt flushes after it,
    // and what is queued goes out in that write. This flush then finds nothing left.
    const bool deferred = std::exchange(repaintFollows, false);
    if (!flushPending || deferred) return;
    flushPending = false;
    if (xcb_connection_t* connection = NSWindowServerConnection()) xcb_flush(connection);
  });
}

void NSWindowServerRepaintFollows() { repaintFollows = true; }

bool NSWindowServerComposites() {
  xcb_connection_t* connection = NSWindowServerConnection();
  if (!connection) return true;
  // A compositing manager owns the selection _NET_WM_CM_S<screen> of the screen it composes.
  static xcb_connection_t* asked = nullptr;
  static xcb_atom_t selection = XCB_ATOM_NONE;
  if (asked != connection) {
    asked = connection;
    int screen = 0;
    char* host = nullptr;
    int display = 0;
    if (xcb_parse_display(nullptr, &host, &display, &screen)) std::free(host);
    const std::string name = "_NET_WM_CM_S" + std::to_string(screen);
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(name.size()), name.c_str()), nullptr);
    selection = atom ? atom->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(atom);
  }
  if (selection == XCB_ATOM_NONE) return false;
  xcb_get_selection_owner_reply_t* owner =
      xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr);
  const bool owned = owner && owner->owner != XCB_WINDOW_NONE;
  std::free(owner);
  return owned;
}
