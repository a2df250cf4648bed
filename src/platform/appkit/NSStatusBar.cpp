/*
 * Presents status items as strip windows, tray icons or both, and keeps ready-drawn frames of a
 * widget in the window server so that showing one is a copy there. NSStatusBar owns the items and
 * packs their strips leftwards from the primary screen's right edge; a tray icon's trigger clicks
 * its item's button. Frames belong to one place of the widget: load fills them, show and showAhead
 * use them, and once the place changes has reports none until load runs again. settled tells
 * whether the server has handled the uploads.
 */
#include "NSStatusBar.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QSysInfo>
#include <QSystemTrayIcon>
#include <QToolTip>
#include <QWindow>

#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "NSAppearance.h"
#include "NSWindowServer.h"
#include "ZQSymbolImage.h"

namespace {

// Presents the button as a leaf with two extra actions: press goes through click(), and show menu
// emits the same signal as a right press.
class StatusBarButtonAccessible : public QAccessibleWidget {
 public:
  explicit StatusBarButtonAccessible(NSStatusBarButton* button) : QAccessibleWidget(button, QAccessible::Button) {}

  int childCount() const override { return 0; }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.pressed = button()->isHighlighted();
    return s;
  }
  QStringList actionNames() const override {
    QStringList names;
    if (button()->isEnabled()) names << pressAction() << showMenuAction();
    return names << QAccessibleWidget::actionNames();
  }
  void doAction(const QString& action) override {
    // Assistive technology can ask for an action it learned of earlier, so the button's state is
    // checked again here.
    if (!button()->isEnabled() || !button()->isVisible()) return;
    if (action == pressAction()) button()->click();
    else if (action == showMenuAction()) emit button()->secondaryClicked();
    else QAccessibleWidget::doAction(action);
  }

 private:
  NSStatusBarButton* button() const { return static_cast<NSStatusBarButton*>(widget()); }
};

// Returns null for other objects, which lets Qt go on to its other accessibility factories.
QAccessibleInterface* statusBarButtonAccessible(const QString&, QObject* object) {
  auto* button = qobject_cast<NSStatusBarButton*>(object);
  return button ? new StatusBarButtonAccessible(button) : nullptr;
}

}  // namespace

NSStatusBarButton::NSStatusBarButton(QWidget* parent) : QAbstractButton(parent) {
  // The static initialiser runs once per process, so the factory is installed once however many
  // buttons are made.
  static const bool answering = [] {
    QAccessible::installFactory(statusBarButtonAccessible);
    return true;
  }();
  (void)answering;
  setFocusPolicy(Qt::NoFocus);
  // Highlight follows the pressed state as well.
  connect(this, &QAbstractButton::pressed, this, qOverload<>(&QWidget::update));
  connect(this, &QAbstractButton::released, this, qOverload<>(&QWidget::update));
}

QString NSStatusBarButton::appearanceName() const {
  return NSAppearanceIsDark(palette()) ? QStringLiteral("dark") : QStringLiteral("light");
}

void NSStatusBarButton::setBackgroundStyle(NSBackgroundStyle style) {
  if (style == backgroundStyle_) return;
  backgroundStyle_ = style;
  update();
}

void NSStatusBarButton::setHighlighted(bool highlighted) {
  if (highlighted == highlighted_) return;
  highlighted_ = highlighted;
  update();
}

QColor NSStatusBarButton::labelColor() const { return palette().color(QPalette::Active, QPalette::WindowText); }
QColor NSStatusBarButton::selectedMenuItemTextColor() const {
  return palette().color(QPalette::Active, QPalette::HighlightedText);
}
QColor NSStatusBarButton::disabledControlTextColor() const {
  return palette().color(QPalette::Disabled, QPalette::WindowText);
}

QColor NSStatusBarButton::contentTintColor() const {
  // Disabled wins over the emphasized background: the text colour is the disabled one in either
  // style.
  if (!isEnabled()) return disabledControlTextColor();
  return backgroundStyle_ == NSBackgroundStyle::emphasized ? selectedMenuItemTextColor() : labelColor();
}

// Uses only the alpha of the template image: SourceIn replaces each pixel's colour with the tint,
// scaled by the alpha already there. An opaque pixel takes the full tint and one at alpha 128
// about half of it. The tinting happens on a copy, so the caller's image keeps its pixels.
void NSStatusBarButton::drawImage(QPainter& painter, const QImage& templateImage, const QRectF& frame) const {
  if (templateImage.isNull()) return;
  QImage tinted = templateImage.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  QPainter tint(&tinted);
  tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
  tint.fillRect(tinted.rect(), contentTintColor());
  tint.end();
  painter.drawImage(frame, tinted);
}

void NSStatusBarButton::mousePressEvent(QMouseEvent* event) {
  // The right press is accepted and kept from the base class, so it neither presses the button nor
  // travels on to the parent.
  if (event->button() == Qt::RightButton) {
    event->accept();
    emit secondaryClicked();
    return;
  }
  QAbstractButton::mousePressEvent(event);
}

QSize NSStatusBarButton::sizeHint() const { return {22, int(NSStatusBar::thickness)}; }

void NSStatusBarButton::paintEvent(QPaintEvent*) {
  if (!isHighlighted() && backgroundStyle_ != NSBackgroundStyle::emphasized) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Highlighted: the label colour at 12 %.
  QColor pressed = labelColor();
  pressed.setAlphaF(pressed.alphaF() * 0.12f);
  const QColor fill = backgroundStyle_ == NSBackgroundStyle::emphasized ? palette().color(QPalette::Highlight) : pressed;
  QPainterPath pill;
  pill.addRoundedRect(QRectF(rect()).adjusted(0, 2, 0, -2), 4, 4);
  painter.fillPath(pill, fill);
}

namespace {

// Whether images of `depth` are 32-bit pixels in the host's byte order, as QImage keeps them.
bool takesHostPixels(xcb_connection_t* connection, unsigned char depth) {
  const xcb_setup_t* setup = xcb_get_setup(connection);
  const bool littleEndian = QSysInfo::ByteOrder == QSysInfo::LittleEndian;
  // Pixels are uploaded as they lie in memory; a server of the other byte order would read the
  // channels swapped.
  if ((setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST) != littleEndian) return false;
  // The storage size can differ from the depth: a depth of 24 kept in packed 24-bit pixels is
  // refused, because QImage's rows here have four bytes a pixel.
  for (auto formats = xcb_setup_pixmap_formats_iterator(setup); formats.rem; xcb_format_next(&formats))
    if (formats.data->depth == depth) return formats.data->bits_per_pixel == 32 && formats.data->scanline_pad == 32;
  return false;
}

}  // namespace

// Forgets the widget's place on whatever changes it: the widget or a widget it sits in moving, resizing,
// showing, hiding or getting another parent; the window getting another native window or screen.
class NSStatusBarServerFrames::Follower final : public QObject {
 public:
  explicit Follower(NSStatusBarServerFrames& frames) : frames_(frames) {}
  ~Follower() override { follow({}); }

  void follow(const std::vector<QWidget*>& widgets) {
    // An unchanged chain keeps its filters. A widget destroyed meanwhile reads as null in
    // followed_, so it counts as a difference.
    if (std::equal(widgets.begin(), widgets.end(), followed_.begin(), followed_.end(),
                   [](QWidget* widget, const QPointer<QWidget>& followed) { return widget == followed; }))
      return;
    for (const QPointer<QWidget>& widget : followed_)
      if (widget) widget->removeEventFilter(this);
    followed_.assign(widgets.begin(), widgets.end());
    for (QWidget* widget : widgets) widget->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    switch (event->type()) {
      case QEvent::Move:
      case QEvent::Resize:
      case QEvent::Show:
      case QEvent::Hide:
      case QEvent::ParentChange:
      case QEvent::WinIdChange:
      case QEvent::ScreenChangeInternal:
#if QT_VERSION >= QT_VERSION_CHECK(6, 6, 0)
      case QEvent::DevicePixelRatioChange:
#endif
        // The place is only marked stale, so a burst of moves costs one read at the next place();
        // while frames are queued, placeMayHaveChanged reads it at once.
        frames_.currentKnown_ = false;
        frames_.placeMayHaveChanged();
        break;
      default:
        break;
    }
    return false;
  }

 private:
  NSStatusBarServerFrames& frames_;
  std::vector<QPointer<QWidget>> followed_;
};

NSStatusBarServerFrames::NSStatusBarServerFrames(QWidget* widget)
    : widget_(widget), follower_(std::make_unique<Follower>(*this)) {}

NSStatusBarServerFrames::~NSStatusBarServerFrames() { clear(); }

bool NSStatusBarServerFrames::available() { return NSWindowServerConnection() != nullptr; }

const std::optional<NSStatusBarServerFrames::Place>& NSStatusBarServerFrames::place() {
  // An empty result is remembered too: a hidden widget is not examined again until one of the
  // followed events arrives.
  if (currentKnown_) return current_;
  currentKnown_ = true;
  ++placeReads_;
  current_.reset();
  std::vector<QWidget*> chain;
  // The chain runs up to and including the window, because an ancestor that moves inside the
  // window shifts the widget without sending it a move event.
  for (QWidget* widget = widget_; widget; widget = widget->isWindow() ? nullptr : widget->parentWidget())
    chain.push_back(widget);
  // Followed before the checks below, so that a window not yet shown still reports its later show
  // event.
  follower_->follow(chain);
  if (!widget_) return current_;
  const QWidget* top = widget_->window();
  const QWindow* handle = top->windowHandle();
  if (!handle || !top->isVisible()) return current_;
  const double ratio = top->devicePixelRatioF();
  const QPoint at = widget_->mapTo(top, QPoint(0, 0));
  // The server counts device pixels. At a ratio of 1.25, a widget 22 wide at x 10 becomes 28 wide
  // at x 13: 27.5 rounds up and 12.5 rounds away from zero.
  current_ = Place{unsigned(handle->winId()), int(std::lround(at.x() * ratio)), int(std::lround(at.y() * ratio)),
                   int(std::ceil(widget_->width() * ratio)), int(std::ceil(widget_->height() * ratio))};
  return current_;
}

bool NSStatusBarServerFrames::prepare(const Place& place) {
  clear();
  xcb_connection_t* connection = NSWindowServerConnection();
  if (!connection || refused_ == place) return false;
  // Recorded before the checks and reset once they pass, so each early return below leaves the
  // place refused and the next call with it skips the round trip to the server.
  refused_ = place;
  if (place.window == 0 || place.width <= 0 || place.height <= 0) return false;
  xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(connection, xcb_get_geometry(connection, place.window), nullptr);
  if (!geometry) return false;
  const unsigned char depth = geometry->depth;
  std::free(geometry);
  if (!takesHostPixels(connection, depth)) return false;
  refused_.reset();
  // No exposure events for copies: they would wake the process once more per frame.
  const uint32_t noExposures = 0;
  gc_ = xcb_generate_id(connection);
  // The context fits drawables of the window's depth, which the pixmaps share, so one serves both
  // the uploads and the copies.
  xcb_create_gc(connection, gc_, place.window, XCB_GC_GRAPHICS_EXPOSURES, &noExposures);
  depth_ = depth;
  place_ = place;
  return true;
}

bool NSStatusBarServerFrames::has(int index) {
  const std::optional<Place>& now = place();
  // Frames count only for the place they were prepared for; a zero entry is an index not loaded
  // yet.
  return now && *now == place_ && gc_ && index >= 0 && index < int(pixmaps_.size()) && pixmaps_[std::size_t(index)];
}

bool NSStatusBarServerFrames::load(int index, const QImage& frame) {
  xcb_connection_t* connection = NSWindowServerConnection();
  const std::optional<Place> now = place();
  // The upper limit bounds how far one index can grow the pixmap list.
  if (!connection || !now || index < 0 || index > 4096) return false;
  // Preparing for a new place drops every frame loaded before, so the whole set has to be loaded
  // again after a move or resize.
  if (!(*now == place_ && gc_) && !prepare(*now)) return false;
  // The frame must match the place in device pixels exactly; nothing is scaled here.
  if (frame.width() != place_.width || frame.height() != place_.height) return false;
  // The image has to fit one request, whose limit is counted in four-byte units. A frame of 100 by
  // 24 needs 100 * 24 * 4 + 24 = 9624 bytes, the 24 being the request's header.
  if (std::size_t(frame.width()) * std::size_t(frame.height()) * 4 + 24 >
      std::size_t(xcb_get_maximum_request_length(connection)) * 4)
    return false;
  // A window of depth 32 carries alpha, premultiplied; at other depths the alpha is dropped.
  const QImage pixels = frame.convertToFormat(depth_ == 32 ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
  if (std::size_t(index) >= pixmaps_.size()) pixmaps_.resize(std::size_t(index) + 1, 0);
  unsigned& pixmap = pixmaps_[std::size_t(index)];
  // Loading an index again reuses its pixmap and replaces only the pixels.
  if (!pixmap) {
    pixmap = xcb_generate_id(connection);
    xcb_create_pixmap(connection, depth_, pixmap, place_.window, uint16_t(place_.width), uint16_t(place_.height));
  }
  xcb_put_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc_, uint16_t(place_.width), uint16_t(place_.height), 0, 0, 0,
                depth_, uint32_t(pixels.sizeInBytes()), pixels.constBits());
  loadedSinceCheck_ = true;
  return true;
}

bool NSStatusBarServerFrames::show(int index) {
  if (!NSWindowServerConnection() || !has(index)) return false;
  NSWindowServerCopySoon(pixmaps_[std::size_t(index)], place_.window, gc_, place_.x, place_.y, place_.width, place_.height,
                         !settled());
  ++shown_;
  return true;
}

std::optional<double> NSStatusBarServerFrames::showAhead(double seconds, double framesPerSecond,
                                                         const std::function<int(double)>& frameAt) {
  // Frame 0 stands for the set being loaded at the current place. Nothing is queued until the
  // uploads are confirmed; the caller gets no value and can fall back to show.
  if (!NSWindowServerConnection() || !has(0) || !settled()) return std::nullopt;
  // Maps each time offset to a pixmap, with 0 for an index outside the loaded list.
  const std::optional<double> last = ahead_.queue(place_.window, depth_, place_.x, place_.y, seconds, framesPerSecond, [&](double offset) {
    const int index = frameAt(offset);
    return index >= 0 && index < int(pixmaps_.size()) ? pixmaps_[std::size_t(index)] : 0u;
  });
  return last;
}

void NSStatusBarServerFrames::stopAhead(int index) {
  ahead_.cancel(has(index) ? pixmaps_[std::size_t(index)] : 0);
}

void NSStatusBarServerFrames::placeMayHaveChanged() {
  // Runs on every followed event, so with nothing queued it leaves without reading the place.
  if (!ahead_.pending()) return;
  const std::optional<Place>& now = place();
  if (now && *now == place_) return;
  // The queue is emptied before the callback runs, so the callback may queue frames anew.
  ahead_.cancel();
  if (aheadDropped_) aheadDropped_();
}

// Uses a cheap request as a marker behind the uploads. After a load the first call sends it and
// returns false; later calls poll, and return true once its answer is in. A load in between makes
// the next call drop that marker and send a new one, as the old answer would not cover the newer
// upload.
bool NSStatusBarServerFrames::settled() {
  xcb_connection_t* connection = NSWindowServerConnection();
  if (!connection) return false;
  if (check_ && !loadedSinceCheck_) {
    // Answered once the server has handled everything sent before it; Qt's reader takes the answer
    // in, so asking costs no system call here.
    void* reply = nullptr;
    xcb_generic_error_t* error = nullptr;
    if (xcb_poll_for_reply(connection, check_, &reply, &error)) {
      std::free(reply);
      std::free(error);
      check_ = 0;
    }
    return !check_;
  }
  if (!check_ && !loadedSinceCheck_) return true;
  if (check_) xcb_discard_reply(connection, check_);
  check_ = xcb_get_input_focus(connection).sequence;
  loadedSinceCheck_ = false;
  return false;
}

// Also the first step of prepare, which afterwards still compares with refused_; that is why
// refused_ is not reset here.
void NSStatusBarServerFrames::clear() {
  // Frames still queued would show what is no longer right.
  ahead_.cancel();
  xcb_connection_t* connection = NSWindowServerConnection();
  if (connection) {
    // An answer nobody collects would stay in the connection's memory.
    if (check_) xcb_discard_reply(connection, check_);
    for (unsigned pixmap : pixmaps_)
      if (pixmap) xcb_free_pixmap(connection, pixmap);
    if (gc_) xcb_free_gc(connection, gc_);
  }
  pixmaps_.clear();
  check_ = 0;
  loadedSinceCheck_ = false;
  gc_ = 0;
  place_ = {};
}

NSStatusItem::NSStatusItem(double length, bool strip, bool tray) : length_(std::max(0.0, length)) {
  auto button = std::make_unique<NSStatusBarButton>();
  button_ = button.get();
  if (strip) {
    strip_ = std::make_unique<QWidget>(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                                    Qt::WindowDoesNotAcceptFocus);
    strip_->setObjectName("statusItemStrip");
    strip_->setAttribute(Qt::WA_ShowWithoutActivating);
    // The strip is never the active window, and Qt shows tool tips only in active windows.
    strip_->setAttribute(Qt::WA_AlwaysShowToolTips);
    strip_->setAutoFillBackground(true);
    auto* layout = new QHBoxLayout(strip_.get());
    layout->setContentsMargins(0, 0, 0, 0);
    // The layout gives the button to the strip as its parent, so release() hands over ownership;
    // without a strip the item keeps the button itself.
    layout->addWidget(button.release());
  } else {
    detachedButton_ = std::move(button);
  }
  if (tray) {
    tray_ = std::make_unique<QSystemTrayIcon>();
    connect(tray_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
      if (reason == QSystemTrayIcon::Trigger && button_) button_->click();
    });
    refreshTrayIcon();
    tray_->setToolTip(button_->toolTip());
    tray_->show();
  }
  button_->installEventFilter(this);
}

NSStatusItem::~NSStatusItem() {
  // Removed first, so that no event of the button reaches the item while its parts go. The tray
  // icon goes before the strip because its handler uses the button living there.
  if (button_) button_->removeEventFilter(this);
  tray_.reset();
  strip_.reset();
}

void NSStatusItem::setLength(double length) {
  length = std::max(0.0, length);
  if (length == length_) return;
  length_ = length;
  // A new length moves the strips further left as well, so all of them are arranged again.
  NSStatusBar::systemStatusBar().arrange();
}

bool NSStatusItem::eventFilter(QObject* watched, QEvent* event) {
  // A tool tip showing for the button follows its text (the readout changes while one rests on it).
  if (watched == button_ && event->type() == QEvent::ToolTipChange && QToolTip::isVisible() && button_->underMouse()) {
    if (button_->toolTip().isEmpty()) QToolTip::hideText();
    else QToolTip::showText(QCursor::pos(), button_->toolTip(), button_);
  }
  if (tray_ && watched == button_) {
    if (event->type() == QEvent::ToolTipChange) tray_->setToolTip(button_->toolTip());
    if (event->type() == QEvent::PaletteChange) refreshTrayIcon();
  }
  return false;
}

void NSStatusItem::refreshTrayIcon() {
  // A still icon: tray hosts repaint over the bus, so it changes only with the appearance.
  QIcon icon;
  for (int side : {16, 22, 32, 48})
    icon.addPixmap(QPixmap::fromImage(ZQSymbolImage::image("fanblades", side / 1.2, QFont::Normal, button_->labelColor())));
  tray_->setIcon(icon);
}

NSStatusBar& NSStatusBar::systemStatusBar() {
  // The bar is a child of the application object and dies with it; the guarded pointer then reads
  // null, and a later call makes a new bar. An application object must exist by then.
  static QPointer<NSStatusBar> shared;
  if (!shared) shared = new NSStatusBar;
  return *shared;
}

void NSStatusBar::prepareProcess() {
  // Has to run before the application object is made, since Qt's X11 plugin reads the variable as
  // it starts. A value already set is kept.
  if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM")) qputenv("QT_XCB_NO_MITSHM", "1");
}

NSStatusBar::Presentation NSStatusBar::presentationFromEnvironment() {
  const QByteArray chosen = qgetenv("ZQ_STATUS_ITEM").trimmed().toLower();
  if (chosen == "tray") return Presentation::tray;
  if (chosen == "both") return Presentation::both;
  // An unset or unknown value gives the strip.
  return Presentation::strip;
}

NSStatusBar::NSStatusBar() : QObject(QCoreApplication::instance()), presentation_(presentationFromEnvironment()) {
  // Windows must go while the application still runs.
  connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [this] { removeAll(); });
}

NSStatusItem* NSStatusBar::statusItem(double length) {
  const bool trayHost = QSystemTrayIcon::isSystemTrayAvailable();
  const bool tray = presentation_ != Presentation::strip && trayHost;
  // The strip also steps in when no tray is available, so an item has at least one presentation:
  // with tray chosen and no host, tray is false and strip true.
  const bool strip = presentation_ != Presentation::tray || !trayHost;
  items_.push_back(std::unique_ptr<NSStatusItem>(new NSStatusItem(length, strip, tray)));
  NSStatusItem* item = items_.back().get();
  // Arranged before it is shown, so the strip first appears in its final place.
  arrange();
  if (item->strip_) item->strip_->show();
  return item;
}

void NSStatusBar::removeStatusItem(NSStatusItem* item) {
  const auto found = std::find_if(items_.begin(), items_.end(), [item](const auto& held) { return held.get() == item; });
  // A pointer the bar does not hold is ignored; one it holds is deleted by the erase and must not
  // be used afterwards.
  if (found == items_.end()) return;
  items_.erase(found);
  arrange();
}

void NSStatusBar::removeAll() { items_.clear(); }

// Places strips in creation order from the right. On a screen 1280 wide, lengths 22 and 60.4 give
// widths 22 and 61 at x 1258 and 1197.
void NSStatusBar::arrange() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  const QRect area = screen ? screen->geometry() : QRect(0, 0, 1280, 800);
  int right = area.right() + 1;
  for (const auto& item : items_) {
    // An item shown only in the tray takes no room in the row.
    if (!item->strip_) continue;
    const int width = std::max(1, int(std::ceil(item->length_)));
    right -= width;
    item->strip_->setGeometry(right, area.top(), width, int(thickness));
  }
}
