#pragma once
// The window server the application's windows are shown by, as far as the platform views need it.
//
// On X11, translucent windows look translucent only while a compositing manager runs; without one the
// server shows their transparent pixels as black, so a window that is not rectangular must be shaped
// instead. Other platforms (Wayland, the offscreen platform of tests and galleries) always compose.
//
// Main thread only; needs a QGuiApplication.

#include <cstdint>
#include <functional>
#include <optional>

struct xcb_connection_t;

// The application's connection to the X server, or nullptr when it does not run on X11.
xcb_connection_t* NSWindowServerConnection();

// A view asked Qt to repaint it in this pass of the event loop: Qt writes its window image and
// flushes the connection in the next pass, before the loop waits. Copies asked for in this pass
// (`NSWindowServerCopySoon`) then go out in Qt's write instead of in one of their own.
void NSWindowServerRepaintFollows();

// Copies the `width` x `height` pixels at the top left of `source` onto `destination` at (`x`, `y`)
// through `gc` before the event loop next waits. When a repaint follows in this pass, or the copy is
// `ordered` after requests of this connection that the server may not have handled yet, it goes out
// on the application's connection (in Qt's write when a repaint follows); otherwise in one write of its
// own on a second connection to the same X server, which only ever carries copies: libxcb waits for
// the socket before every write it makes, one more system call on each frame of an animation. Nothing
// without an X connection.
void NSWindowServerCopySoon(unsigned source, unsigned destination, unsigned gc, int x, int y, int width, int height,
                            bool ordered);
// Writes made on the second connection so far, for tests and diagnostics.
long long NSWindowServerDirectWrites();

// Whether transparent pixels of a window show what lies below it: true off X11, and on X11 while a
// compositing manager owns the screen (it may start or stop at any time: ask again before relying on it).
bool NSWindowServerComposites();

// Frames shown ahead on one window by the X server itself (its Present extension): the server copies
// each queued pixmap onto the window at the display refresh it was queued for, while the application
// sleeps. The requests go on a connection of their own, which also hears from the server when each
// frame came. Before the first frames the window's refresh clock is read (two answers, asked and then
// looked for on later calls, never waited on); until then, and where the server has no Present
// extension or its refresh is slower than the frames asked for, `queue` says no and the caller shows
// its frames itself. The pixmaps must be on the server before they are queued, with the window's depth.
//
// Main thread only.
class NSWindowServerFramesAhead final {
 public:
  NSWindowServerFramesAhead();
  // What is still queued stays queued: `cancel` first.
  ~NSWindowServerFramesAhead();
  NSWindowServerFramesAhead(const NSWindowServerFramesAhead&) = delete;
  NSWindowServerFramesAhead& operator=(const NSWindowServerFramesAhead&) = delete;

  // Queues, for every display refresh about 1/`framesPerSecond` apart from the next one up to `seconds`
  // from now, the pixmap `pixmapAt(offset)` gives for the refresh `offset` seconds from now, to be
  // copied with its top left at (`x`, `y`) on `window`. Refreshes queued before are replaced, so the
  // frames follow on without a gap or a jump; those beyond `seconds` show nothing. Returns in how many
  // seconds the last queued refresh comes, nullopt where nothing was queued.
  // `depth` is the window's.
  std::optional<double> queue(unsigned window, unsigned char depth, int x, int y, double seconds, double framesPerSecond,
                              const std::function<unsigned(double offset)>& pixmapAt);
  // Every refresh still queued shows `pixmap` instead, which is also shown at the next refresh; with
  // none they show nothing. Pixmaps queued before may be freed once this returns.
  void cancel(unsigned pixmap = 0);
  // Whether refreshes were queued since the last `cancel` (they may have come already).
  bool pending() const { return last_ != 0; }
  // Frames the server has said it showed.
  long long shown() const;

 private:
  friend class NSWindowServerPresentConnection;
  void heard(const void* completeNotify);
  void restart(unsigned window);
  // Shows nothing where `pixmap` is 0.
  void present(unsigned pixmap, std::uint64_t msc);
  // The refresh counter at `at` seconds of this process's monotonic clock, from the latest reading.
  double counterAt(double at) const;
  double secondsUntil(std::uint64_t msc, double now) const;

  unsigned window_ = 0;
  std::uint32_t eid_ = 0;
  int x_ = 0, y_ = 0;
  bool refused_ = false;  // this window shows no frames ahead
  int asked_ = 0;  // readings of the clock asked for so far
  std::uint32_t readings_ = 0, awaited_ = 0;  // serials of the readings: the last given, the one awaited
  double askedAt_ = 0;
  std::uint64_t firstCounter_ = 0, firstUst_ = 0;
  std::uint64_t counter_ = 0, ust_ = 0;  // the latest reading: refresh counter and server microseconds
  double offset_ = 0;  // server seconds minus ours
  double interval_ = 0;  // seconds per refresh, 0 until known
  std::uint64_t step_ = 1, last_ = 0;  // refreshes between queued frames; the last one queued
  unsigned blank_ = 0;  // a pixmap of the window's depth on the connection of the frames ahead
  long long shown_ = 0;
};
