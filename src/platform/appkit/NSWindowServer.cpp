#include "NSWindowServer.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>

#include <sys/socket.h>
#include <xcb/present.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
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

namespace {

// What the server's word about a refresh is for: a frame, a blank; below these, a reading of the clock
// (each asked for under a serial of its own, so that a late answer to an earlier one is not taken).
enum Serial : std::uint32_t { frameSerial = 0xffffff01, blankSerial = 0xffffff02 };

// Refreshes after the first reading whose coming the second one asks for: the interval between them
// gives the refresh rate.
constexpr std::uint64_t readingSpan = 6;

double monotonicSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

// The connection frames ahead go on, shared by every window of one application connection: libxcb
// opens and drives it (it writes about once a second). The server's word about each refresh comes
// back on it as events, read when a window queues or asks, and handed to the window they are for.
class NSWindowServerPresentConnection final {
 public:
  static NSWindowServerPresentConnection& shared() {
    static NSWindowServerPresentConnection connection;
    return connection;
  }

  // The connection, nullptr where the server has no Present extension or the connection failed.
  xcb_connection_t* get() {
    xcb_connection_t* application = NSWindowServerConnection();
    if (application != application_) {
      close();
      application_ = application;
      tried_ = false;
    }
    if (connection_ && xcb_connection_has_error(connection_)) close();
    if (connection_ || tried_ || !application) return connection_;
    tried_ = true;
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    const xcb_query_extension_reply_t* present =
        xcb_connection_has_error(connection) ? nullptr : xcb_get_extension_data(connection, &xcb_present_id);
    // Frames ahead name windows and pixmaps of the application's connection: the same server.
    const bool same = present && present->present &&
                      xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root ==
                          xcb_setup_roots_iterator(xcb_get_setup(application)).data->root;
    if (!same) {
      xcb_disconnect(connection);
      return nullptr;
    }
    xcb_present_query_version_reply_t* version = xcb_present_query_version_reply(
        connection, xcb_present_query_version(connection, XCB_PRESENT_MAJOR_VERSION, XCB_PRESENT_MINOR_VERSION), nullptr);
    const bool answered = version != nullptr;
    std::free(version);
    if (!answered) {
      xcb_disconnect(connection);
      return nullptr;
    }
    connection_ = connection;
    opcode_ = present->major_opcode;
    return connection_;
  }

  void listen(std::uint32_t eid, NSWindowServerFramesAhead* frames) { listeners_[eid] = frames; }
  void forget(std::uint32_t eid) { listeners_.erase(eid); }

  // Hands every event that arrived to the window it is for; errors (about windows gone) are dropped.
  void drain() {
    if (!connection_) return;
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
      if ((event->response_type & 0x7f) == XCB_GE_GENERIC) {
        const auto* notify = reinterpret_cast<const xcb_present_complete_notify_event_t*>(event);
        if (notify->extension == opcode_ && notify->event_type == XCB_PRESENT_COMPLETE_NOTIFY) {
          const auto found = listeners_.find(notify->event);
          if (found != listeners_.end()) found->second->heard(notify);
        }
      }
      std::free(event);
    }
  }

 private:
  ~NSWindowServerPresentConnection() { close(); }

  void close() {
    if (connection_) xcb_disconnect(connection_);
    connection_ = nullptr;
  }

  xcb_connection_t* application_ = nullptr;
  xcb_connection_t* connection_ = nullptr;
  bool tried_ = false;
  std::uint8_t opcode_ = 0;
  std::map<std::uint32_t, NSWindowServerFramesAhead*> listeners_;
};

NSWindowServerFramesAhead::NSWindowServerFramesAhead() = default;

NSWindowServerFramesAhead::~NSWindowServerFramesAhead() { restart(0); }

void NSWindowServerFramesAhead::restart(unsigned window) {
  NSWindowServerPresentConnection& shared = NSWindowServerPresentConnection::shared();
  if (eid_ || blank_) {
    shared.forget(eid_);
    if (xcb_connection_t* connection = shared.get()) {
      if (eid_) xcb_present_select_input(connection, eid_, window_, 0);
      if (blank_) xcb_free_pixmap(connection, blank_);
      xcb_flush(connection);
    }
  }
  blank_ = 0;
  window_ = window;
  eid_ = 0;
  x_ = y_ = 0;
  refused_ = false;
  asked_ = 0;
  askedAt_ = 0;
  firstCounter_ = firstUst_ = counter_ = ust_ = 0;
  offset_ = interval_ = 0;
  step_ = 1;
  last_ = 0;
  awaited_ = 0;
}

std::optional<double> NSWindowServerFramesAhead::queue(unsigned window, unsigned char depth, int x, int y, double seconds,
                                                      double framesPerSecond, const std::function<unsigned(double)>& pixmapAt) {
  if (window != window_) restart(window);
  if (refused_ || !window || !(framesPerSecond > 0) || !std::isfinite(seconds)) return std::nullopt;
  NSWindowServerPresentConnection& shared = NSWindowServerPresentConnection::shared();
  xcb_connection_t* connection = shared.get();
  if (!connection) {
    refused_ = true;
    return std::nullopt;
  }
  shared.drain();
  if (!eid_) {
    // What a cancelled refresh shows, on this connection: it cannot be freed before the cancel is read.
    blank_ = xcb_generate_id(connection);
    xcb_create_pixmap(connection, depth, blank_, window_, 1, 1);
    eid_ = xcb_generate_id(connection);
    shared.listen(eid_, this);
    xcb_present_select_input(connection, eid_, window_, XCB_PRESENT_EVENT_MASK_COMPLETE_NOTIFY);
  }
  // A reading that never came (the window was not shown, say) is asked for again.
  if (asked_ == 1 || asked_ == 2) {
    if (monotonicSeconds() - askedAt_ > 2) asked_ = 0;
  }
  if (asked_ == 0) {
    asked_ = 1;
    askedAt_ = monotonicSeconds();
    awaited_ = ++readings_;
    xcb_present_notify_msc(connection, window_, awaited_, 0, 0, 0);
    xcb_flush(connection);
  }
  if (interval_ <= 0) return std::nullopt;
  if (interval_ > 1.01 / framesPerSecond) {
    // Frames would come slower than asked for.
    refused_ = true;
    return std::nullopt;
  }
  const double now = monotonicSeconds();
  step_ = std::max<std::uint64_t>(1, std::uint64_t(std::lround(1 / framesPerSecond / interval_)));
  // The next refresh may be under way: the first frame goes to the one after it. Refreshes still queued
  // keep their places, so that frames follow on evenly.
  const std::uint64_t next = std::uint64_t(std::floor(counterAt(now))) + 2;
  std::uint64_t first = next;
  if (last_ >= next) first = last_ - (last_ - next) / step_ * step_;
  const double end = counterAt(now + seconds);
  std::vector<std::pair<std::uint64_t, unsigned>> frames;
  for (std::uint64_t msc = first; double(msc) <= end; msc += step_) {
    frames.emplace_back(msc, pixmapAt(secondsUntil(msc, now)));
    if (!frames.back().second) return std::nullopt;
  }
  x_ = x;
  y_ = y;
  for (const auto& [msc, pixmap] : frames) present(pixmap, msc);
  // Refreshes queued before beyond the end show nothing.
  const std::uint64_t queued = frames.empty() ? 0 : frames.back().first;
  for (std::uint64_t msc = queued ? queued + step_ : first; msc <= last_; msc += step_) present(0, msc);
  last_ = queued;
  xcb_flush(connection);
  if (!queued) return std::nullopt;
  return secondsUntil(queued, now);
}

void NSWindowServerFramesAhead::cancel(unsigned pixmap) {
  if (!last_) return;
  NSWindowServerPresentConnection& shared = NSWindowServerPresentConnection::shared();
  xcb_connection_t* connection = shared.get();
  if (connection && window_) {
    shared.drain();
    // A refresh that has come already takes the frame at the next one: the same frame, or nothing.
    const double now = counterAt(monotonicSeconds());
    const std::uint64_t from = std::uint64_t(std::max(0.0, std::floor(now)));
    for (std::uint64_t msc = last_; msc >= from && msc > step_; msc -= step_) present(pixmap, msc);
    if (pixmap) present(pixmap, 0);
    xcb_flush(connection);
  }
  last_ = 0;
}

long long NSWindowServerFramesAhead::shown() const {
  NSWindowServerPresentConnection::shared().drain();
  return shown_;
}

void NSWindowServerFramesAhead::present(unsigned pixmap, std::uint64_t msc) {
  xcb_connection_t* connection = NSWindowServerPresentConnection::shared().get();
  if (!connection || !blank_) return;
  // A blank is copied far off the window: it replaces what was queued for the refresh and draws nothing.
  const bool show = pixmap != 0;
  xcb_present_pixmap(connection, window_, show ? pixmap : blank_, show ? frameSerial : blankSerial, XCB_NONE, XCB_NONE,
                     show ? std::int16_t(x_) : std::int16_t(-32768), std::int16_t(y_), XCB_NONE, XCB_NONE, XCB_NONE,
                     XCB_PRESENT_OPTION_COPY, msc, 0, 0, 0, nullptr);
}

void NSWindowServerFramesAhead::heard(const void* completeNotify) {
  const auto& notify = *static_cast<const xcb_present_complete_notify_event_t*>(completeNotify);
  if (notify.window != window_) return;
  if (notify.kind == XCB_PRESENT_COMPLETE_KIND_NOTIFY_MSC) {
    if (notify.serial != awaited_) return;
    if (asked_ == 1) {
      // On the same machine the server's clock is ours: its reading falls between the question and now.
      const double heardAt = monotonicSeconds();
      const double ust = double(notify.ust) / 1e6;
      offset_ = ust >= askedAt_ - 0.001 && ust <= heardAt + 0.001 ? 0 : ust - (askedAt_ + heardAt) / 2;
      firstCounter_ = counter_ = notify.msc;
      firstUst_ = ust_ = notify.ust;
      asked_ = 2;
      askedAt_ = heardAt;
      if (xcb_connection_t* connection = NSWindowServerPresentConnection::shared().get()) {
        awaited_ = ++readings_;
        xcb_present_notify_msc(connection, window_, awaited_, notify.msc + readingSpan, 0, 0);
        xcb_flush(connection);
      }
    } else if (asked_ == 2 && notify.msc > firstCounter_ && notify.ust > firstUst_) {
      interval_ = double(notify.ust - firstUst_) / 1e6 / double(notify.msc - firstCounter_);
      counter_ = notify.msc;
      ust_ = notify.ust;
      asked_ = 3;
    }
    return;
  }
  if (notify.serial == frameSerial && notify.mode != XCB_PRESENT_COMPLETE_MODE_SKIP) ++shown_;
  if (asked_ == 3 && notify.msc > counter_) {
    // The rate stays the one measured over the longest span.
    if (notify.ust > firstUst_) interval_ = double(notify.ust - firstUst_) / 1e6 / double(notify.msc - firstCounter_);
    counter_ = notify.msc;
    ust_ = notify.ust;
  }
}

double NSWindowServerFramesAhead::counterAt(double at) const {
  return double(counter_) + (at + offset_ - double(ust_) / 1e6) / interval_;
}

double NSWindowServerFramesAhead::secondsUntil(std::uint64_t msc, double now) const {
  return (double(msc) - counterAt(now)) * interval_;
}
