#include "NSWindowServer.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>

#include <sys/socket.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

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

bool repaintFollows = false;
long long directWrites = 0;

struct Copy {
  std::uint32_t source, destination, gc;
  std::int16_t x, y;
  std::uint16_t width, height;
  bool ordered;
};
std::vector<Copy> pendingCopies;
xcb_connection_t* pendingFor = nullptr;  // the connection whose resources pendingCopies name

// The second connection: opened by libxcb (display, authorisation, byte order), then written to
// directly, so that libxcb's count of its requests falls behind and it is never used through libxcb
// again. It asks for nothing, so the server answers nothing but errors, which are read and dropped.
// Opened again for another application connection; after a failure, not used for that one.
class CopyConnection {
 public:
  static CopyConnection& shared() {
    static CopyConnection connection;
    return connection;
  }

  // Writes `copies` as CopyArea requests in one call; false when they could not all go this way.
  bool write(const std::vector<Copy>& copies) {
    if (copies.empty() || !open(copies.front().destination)) return false;
    // Answers are errors about copies naming what is gone, rare: reading them now and then keeps the
    // socket from filling without a system call on every frame.
    if (++writes_ % 64 == 0) discardAnswers();
    std::vector<std::uint8_t> bytes(copies.size() * requestSize);
    std::uint8_t* at = bytes.data();
    const auto put = [&at](const auto& field) {
      std::memcpy(at, &field, sizeof field);
      at += sizeof field;
    };
    for (const Copy& copy : copies) {
      // In this machine's byte order, which libxcb announced to the server.
      put(std::uint8_t(XCB_COPY_AREA));
      put(std::uint8_t(0));
      put(std::uint16_t(requestSize / 4));
      put(copy.source);
      put(copy.destination);
      put(copy.gc);
      put(std::int16_t(0));
      put(std::int16_t(0));
      put(copy.x);
      put(copy.y);
      put(copy.width);
      put(copy.height);
    }
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      // A request cut in two would garble every later one: once a part is out, the rest follows even
      // if that has to wait.
      const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, (sent ? 0 : MSG_DONTWAIT) | MSG_NOSIGNAL);
      if (n > 0) {
        sent += std::size_t(n);
      } else if (!(n < 0 && errno == EINTR)) {
        // A copy sent twice shows the same pixels: the caller sends them all again its own way.
        close();
        return false;
      }
    }
    ++directWrites;
    return true;
  }

 private:
  static constexpr std::size_t requestSize = 28;

  ~CopyConnection() { close(); }

  bool open(std::uint32_t window) {
    xcb_connection_t* application = NSWindowServerConnection();
    if (application != application_) {
      close();
      application_ = application;
      tried_ = false;
    }
    if (connection_) return true;
    if (tried_ || !application) return false;
    tried_ = true;
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    // Copies name windows and pixmaps of the application's connection: its window must be there.
    xcb_get_geometry_reply_t* geometry = xcb_connection_has_error(connection)
                                             ? nullptr
                                             : xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr);
    const bool same = geometry && geometry->root == xcb_setup_roots_iterator(xcb_get_setup(application)).data->root;
    std::free(geometry);
    if (!same) {
      xcb_disconnect(connection);
      return false;
    }
    connection_ = connection;
    fd_ = xcb_get_file_descriptor(connection);
    return true;
  }

  void discardAnswers() {
    char scratch[256];
    while (::recv(fd_, scratch, sizeof scratch, MSG_DONTWAIT) > 0) {
    }
  }

  void close() {
    if (connection_) xcb_disconnect(connection_);
    connection_ = nullptr;
    fd_ = -1;
  }

  xcb_connection_t* application_ = nullptr;  // what connection_ serves
  xcb_connection_t* connection_ = nullptr;
  int fd_ = -1;
  bool tried_ = false;
  unsigned writes_ = 0;
};

// Before the event loop waits for more: no event of its own, which would wake the loop once more.
void sendBeforeWaiting() {
  static QPointer<QAbstractEventDispatcher> followed;
  QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(QCoreApplication::instance()->thread());
  if (!dispatcher || dispatcher == followed) return;
  followed = dispatcher;
  QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, dispatcher, [] {
    // The loop announces every pass, also one that has a repaint to run first: Qt flushes after it,
    // and what is queued on its connection now goes out in that write.
    const bool deferred = std::exchange(repaintFollows, false);
    if (pendingCopies.empty()) return;
    xcb_connection_t* connection = NSWindowServerConnection();
    const bool ordered = std::any_of(pendingCopies.begin(), pendingCopies.end(), [](const Copy& copy) { return copy.ordered; });
    if (connection && (deferred || ordered || !CopyConnection::shared().write(pendingCopies))) {
      for (const Copy& copy : pendingCopies)
        xcb_copy_area(connection, copy.source, copy.destination, copy.gc, 0, 0, copy.x, copy.y, copy.width, copy.height);
      if (!deferred) xcb_flush(connection);
    }
    pendingCopies.clear();
  });
}

}  // namespace

void NSWindowServerRepaintFollows() { repaintFollows = true; }

long long NSWindowServerDirectWrites() { return directWrites; }

void NSWindowServerCopySoon(unsigned source, unsigned destination, unsigned gc, int x, int y, int width, int height,
                            bool ordered) {
  xcb_connection_t* connection = NSWindowServerConnection();
  if (!connection) return;
  if (std::exchange(pendingFor, connection) != connection) pendingCopies.clear();
  pendingCopies.push_back(Copy{source, destination, gc, std::int16_t(x), std::int16_t(y), std::uint16_t(width),
                               std::uint16_t(height), ordered});
  sendBeforeWaiting();
}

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
