#include "NSStatusBar.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QSystemTrayIcon>

#include <algorithm>
#include <cmath>

#include "ZQSymbolImage.h"
#include "ZQToolTheme.h"

NSStatusBarButton::NSStatusBarButton(QWidget* parent) : QAbstractButton(parent) {
  setFocusPolicy(Qt::NoFocus);
  // Highlight follows the pressed state as well.
  connect(this, &QAbstractButton::pressed, this, qOverload<>(&QWidget::update));
  connect(this, &QAbstractButton::released, this, qOverload<>(&QWidget::update));
}

QString NSStatusBarButton::appearanceName() const {
  return ZQToolTheme::appearance(this) == ZQToolTheme::Appearance::dark ? QStringLiteral("dark")
                                                                          : QStringLiteral("light");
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
  if (!isEnabled()) return disabledControlTextColor();
  return backgroundStyle_ == NSBackgroundStyle::emphasized ? selectedMenuItemTextColor() : labelColor();
}

void NSStatusBarButton::drawImage(QPainter& painter, const QImage& templateImage, const QRectF& frame) const {
  if (templateImage.isNull()) return;
  QImage tinted = templateImage.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  QPainter tint(&tinted);
  tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
  tint.fillRect(tinted.rect(), contentTintColor());
  tint.end();
  painter.drawImage(frame, tinted);
}

QSize NSStatusBarButton::sizeHint() const { return {22, int(NSStatusBar::thickness)}; }

void NSStatusBarButton::paintEvent(QPaintEvent*) {
  if (!isHighlighted() && backgroundStyle_ != NSBackgroundStyle::emphasized) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor fill = backgroundStyle_ == NSBackgroundStyle::emphasized ? palette().color(QPalette::Highlight)
                                                                         : ZQToolTheme::primary(this, 0.12);
  QPainterPath pill;
  pill.addRoundedRect(QRectF(rect()).adjusted(0, 2, 0, -2), 4, 4);
  painter.fillPath(pill, fill);
}

NSStatusItem::NSStatusItem(double length, bool strip, bool tray) : length_(std::max(0.0, length)) {
  auto button = std::make_unique<NSStatusBarButton>();
  button_ = button.get();
  if (strip) {
    strip_ = std::make_unique<QWidget>(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                                    Qt::WindowDoesNotAcceptFocus);
    strip_->setObjectName("statusItemStrip");
    strip_->setAttribute(Qt::WA_ShowWithoutActivating);
    strip_->setAutoFillBackground(true);
    auto* layout = new QHBoxLayout(strip_.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(button.release());
  } else {
    detachedButton_ = std::move(button);
  }
  if (tray) {
    tray_ = std::make_unique<QSystemTrayIcon>();
    connect(tray_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
      if (reason == QSystemTrayIcon::Trigger && button_) button_->click();
    });
    button_->installEventFilter(this);
    refreshTrayIcon();
    tray_->setToolTip(button_->toolTip());
    tray_->show();
  }
}

NSStatusItem::~NSStatusItem() {
  if (button_) button_->removeEventFilter(this);
  tray_.reset();
  strip_.reset();
}

void NSStatusItem::setLength(double length) {
  length = std::max(0.0, length);
  if (length == length_) return;
  length_ = length;
  NSStatusBar::systemStatusBar().arrange();
}

bool NSStatusItem::eventFilter(QObject* watched, QEvent* event) {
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
  static QPointer<NSStatusBar> shared;
  if (!shared) shared = new NSStatusBar;
  return *shared;
}

void NSStatusBar::prepareProcess() {
  if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM")) qputenv("QT_XCB_NO_MITSHM", "1");
}

NSStatusBar::Presentation NSStatusBar::presentationFromEnvironment() {
  const QByteArray chosen = qgetenv("ZQ_STATUS_ITEM").trimmed().toLower();
  if (chosen == "tray") return Presentation::tray;
  if (chosen == "both") return Presentation::both;
  return Presentation::strip;
}

NSStatusBar::NSStatusBar() : QObject(QCoreApplication::instance()), presentation_(presentationFromEnvironment()) {
  // Windows must go while the application still runs.
  connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [this] { removeAll(); });
}

NSStatusItem* NSStatusBar::statusItem(double length) {
  const bool trayHost = QSystemTrayIcon::isSystemTrayAvailable();
  const bool tray = presentation_ != Presentation::strip && trayHost;
  const bool strip = presentation_ != Presentation::tray || !trayHost;
  items_.push_back(std::unique_ptr<NSStatusItem>(new NSStatusItem(length, strip, tray)));
  NSStatusItem* item = items_.back().get();
  arrange();
  if (item->strip_) item->strip_->show();
  return item;
}

void NSStatusBar::removeStatusItem(NSStatusItem* item) {
  const auto found = std::find_if(items_.begin(), items_.end(), [item](const auto& held) { return held.get() == item; });
  if (found == items_.end()) return;
  items_.erase(found);
  arrange();
}

void NSStatusBar::removeAll() { items_.clear(); }

void NSStatusBar::arrange() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  const QRect area = screen ? screen->geometry() : QRect(0, 0, 1280, 800);
  int right = area.right() + 1;
  for (const auto& item : items_) {
    if (!item->strip_) continue;
    const int width = std::max(1, int(std::ceil(item->length_)));
    right -= width;
    item->strip_->setGeometry(right, area.top(), width, int(thickness));
  }
}
