#pragma once
// The menu-bar status item on a Linux desktop.
//
// A desktop tray cannot host a widget or show text, so a status item has two presentations:
//  - the strip (the default): a small frameless window that stays on top at the top right of the
//    primary screen, `thickness` high and the item's `length` wide, hosting the item's button (and
//    whatever view the application puts inside it); items made later sit to the left of earlier ones.
//    The strip never takes the focus; the pointer resting on it shows the button's tool tip all the
//    same, and a tool tip showing follows the button's as it changes;
//  - the tray mirror, where a tray host runs: a still fan icon, the button's tool tip, and a click
//    that acts as a click on the button. Its icon changes only with the appearance, never per frame.
// ZQ_STATUS_ITEM=strip|tray|both in the environment (or `setPresentation`, before items are made)
// chooses; "tray" without a tray host falls back to the strip.
//
// NSStatusBarButton carries the state a view inside it draws with: the appearance name ("light" or
// "dark", from its palette), the background style, highlighted and enabled, the colours of text in
// those states, and template images tinted the same way. A primary click emits `clicked`, a secondary
// click `secondaryClicked`. Assistive technology reads a push button with the button's accessible name
// and its tool tip as the description, and no children (what is drawn inside is the tool tip's
// readout); its Press is a primary click and its ShowMenu a secondary one.
//
// Main thread only; needs a QApplication. The system status bar belongs to the application object
// and removes its items when the application quits.

#include <QAbstractButton>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "NSWindowServer.h"

class QSystemTrayIcon;

enum class NSBackgroundStyle { normal = 0, emphasized = 1, raised = 2, lowered = 3 };

class NSStatusBarButton final : public QAbstractButton {
  Q_OBJECT

 public:
  explicit NSStatusBarButton(QWidget* parent = nullptr);

  QString appearanceName() const;
  NSBackgroundStyle backgroundStyle() const { return backgroundStyle_; }
  void setBackgroundStyle(NSBackgroundStyle style);
  // Highlighted while set or while the button is held down.
  bool isHighlighted() const { return highlighted_ || isDown(); }
  void setHighlighted(bool highlighted);

  // Text colours of the states: the label colour; on an emphasized background; disabled.
  QColor labelColor() const;
  QColor selectedMenuItemTextColor() const;
  QColor disabledControlTextColor() const;
  // The colour of text and template images for the current state.
  QColor contentTintColor() const;

  // Draws `templateImage` (only its alpha counts) into `frame`, tinted with contentTintColor().
  void drawImage(QPainter& painter, const QImage& templateImage, const QRectF& frame) const;

  QSize sizeHint() const override;

 signals:
  void secondaryClicked();

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  NSBackgroundStyle backgroundStyle_ = NSBackgroundStyle::normal;
  bool highlighted_ = false;
};

// Frames of a widget's rectangle in a strip window kept on the X server as pixmaps, for a small view
// that changes many times a second (the turning icon): showing a frame is one copy on the server,
// without Qt's painting or its backing store. Only where the application runs on X11 and the widget's
// window exists; `show` says false elsewhere, and the caller paints with Qt.
//
// A frame is an image of the widget's size in device pixels with everything under the widget drawn
// in (it is copied over the window as it is). The caller keeps what Qt paints in that rectangle the
// same as the frame it showed last, so that a repaint of the window by Qt shows the same. `clear`
// drops every frame; moving or resizing the widget (or a widget it sits in), its window hiding, moving
// to another screen or getting a new native window drops them too.
//
// The widget's place is worked out once and kept until one of those happens, so a frame costs the
// copy alone. Copies go out before the event loop waits again (NSWindowServerCopySoon): in Qt's write
// when views repaint in the same pass, else in one write without a wait before it, once the server
// has handled the loads (until then, after them on the application's connection).
//
// Where the server can (NSWindowServerFramesAhead), the frames of the coming second or so can be handed
// to it at once (`showAhead`): it shows each at its display refresh while the application sleeps.
// Clearing, or the widget's place changing, drops what was queued at once (the frames it still had to
// show show nothing), and says so (`setAheadDropped`).
//
// Main thread only.
class NSStatusBarServerFrames final {
 public:
  explicit NSStatusBarServerFrames(QWidget* widget);
  ~NSStatusBarServerFrames();
  NSStatusBarServerFrames(const NSStatusBarServerFrames&) = delete;
  NSStatusBarServerFrames& operator=(const NSStatusBarServerFrames&) = delete;

  // Whether the application runs on X11, where frames can be kept on the server.
  static bool available();

  // Whether frame `index` is on the server for the widget's current place.
  bool has(int index);
  // Puts `frame` on the server as frame `index`; false where frames cannot be kept there (not on X11,
  // no native window, a size the server cannot take).
  bool load(int index, const QImage& frame);
  // Copies frame `index` onto the window at the widget's place; false when it is not there.
  bool show(int index);
  // Queues frame `frameAt(offset)` for each display refresh about 1/`framesPerSecond` apart up to
  // `seconds` from now (`offset` seconds from now), replacing what was queued before; every frame named
  // must be on the server and the loads handled. Returns in how many seconds the last queued frame
  // comes, nullopt where none was queued (the caller shows its frames itself meanwhile).
  std::optional<double> showAhead(double seconds, double framesPerSecond, const std::function<int(double offset)>& frameAt);
  // Every frame still queued shows frame `index` instead (nothing where it is not on the server), which
  // also comes at the next refresh.
  void stopAhead(int index);
  bool showingAhead() const { return ahead_.pending(); }
  // Runs when the widget's place changed while frames were queued, after they were dropped.
  void setAheadDropped(std::function<void()> dropped) { aheadDropped_ = std::move(dropped); }
  void clear();
  // Frames shown since the object was made (copied, or shown ahead by the server as it said), for
  // benchmarks and diagnostics.
  long long shown() const { return shown_ + ahead_.shown(); }
  // How often the widget's place was worked out, for tests and diagnostics.
  int placeReads() const { return placeReads_; }

 private:
  struct Place {
    unsigned window = 0;
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Place&) const = default;
  };
  class Follower;
  // The widget's place now, none while its window is not shown: kept until something it depends on
  // changes.
  const std::optional<Place>& place();
  bool prepare(const Place& place);
  // The place may have changed: frames queued for the old one show nothing.
  void placeMayHaveChanged();

  QWidget* widget_;
  std::unique_ptr<Follower> follower_;
  std::optional<Place> current_;
  bool currentKnown_ = false;
  int placeReads_ = 0;
  Place place_;  // where the frames on the server are for
  std::optional<Place> refused_;  // a place whose window takes no frames
  unsigned gc_ = 0;
  unsigned char depth_ = 0;
  std::vector<unsigned> pixmaps_;  // 0 where not loaded
  // Whether the server has handled every load, asked without waiting: while not, copies follow the
  // loads on their connection.
  bool settled();
  unsigned check_ = 0;  // the request whose answer tells, 0 when none is out
  bool loadedSinceCheck_ = false;
  long long shown_ = 0;
  NSWindowServerFramesAhead ahead_;
  std::function<void()> aheadDropped_;
};

class NSStatusItem final : public QObject {
  Q_OBJECT

 public:
  NSStatusBarButton* button() const { return button_; }
  double length() const { return length_; }
  void setLength(double length);
  // The strip window hosting the button, or nullptr when the item shows only in the tray.
  QWidget* stripWindow() const { return strip_.get(); }
  // The tray mirror, or nullptr without one.
  QSystemTrayIcon* trayIcon() const { return tray_.get(); }
  ~NSStatusItem() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  friend class NSStatusBar;
  NSStatusItem(double length, bool strip, bool tray);
  void refreshTrayIcon();

  double length_;
  std::unique_ptr<QWidget> strip_;
  QPointer<NSStatusBarButton> button_;
  std::unique_ptr<NSStatusBarButton> detachedButton_;  // the button when no strip hosts it
  std::unique_ptr<QSystemTrayIcon> tray_;
};

class NSStatusBar final : public QObject {
 public:
  enum class Presentation { strip, tray, both };
  static constexpr double thickness = 24;

  static NSStatusBar& systemStatusBar();

  // Call before the QApplication exists. On X11, turns off shared-memory window images unless the
  // environment already decides (QT_XCB_NO_MITSHM): the server answers every shared-memory repaint
  // with a completion event, which wakes the process twice more per frame of a turning icon; for
  // windows as small as the status item's, plain images cost less.
  static void prepareProcess();

  // From ZQ_STATUS_ITEM; strip when unset or unknown.
  static Presentation presentationFromEnvironment();
  Presentation presentation() const { return presentation_; }
  void setPresentation(Presentation presentation) { presentation_ = presentation; }

  // A new item, shown at once; the bar owns it until `removeStatusItem` or until the application
  // quits.
  NSStatusItem* statusItem(double length);
  void removeStatusItem(NSStatusItem* item);

 private:
  friend class NSStatusItem;
  NSStatusBar();
  void arrange();
  void removeAll();

  Presentation presentation_;
  std::vector<std::unique_ptr<NSStatusItem>> items_;
};
