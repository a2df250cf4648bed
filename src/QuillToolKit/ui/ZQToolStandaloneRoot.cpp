/*
 * Builds the content of a window as a header, a divider and a stack of two pages, kept in step
 * through one flag, showingSettings_. A click on the header's button flips the flag, refreshes the
 * header through rebuildHeader, changes the page and then emits the signal. The header's texts go
 * through retranslate and localized, which a new localizer or a language change also reach without
 * touching the page or the artwork.
 */
#include "ZQToolStandaloneRoot.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QShowEvent>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "ZQLocalizedString.h"
#include "ZQToolKeyboard.h"
#include "ZQSymbolImage.h"
#include "ZQToolAccessible.h"
#include "ZQToolEnvironment.h"
#include "ZQToolSurface.h"
#include "ZQToolText.h"
#include "ZQToolTheme.h"

namespace {

const char* const dashboardSubtitleKey = "本地优先 · 自由使用";
const char* const settingsKey = "偏好设置";
const char* const backKey = "返回工具";

class Divider : public QWidget {
 public:
  Divider() {
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    // The separator colour of the desktop, drawn at half opacity.
    QPainter(this).fillRect(rect(), ZQToolTheme::primary(this, 0.12 * 0.5));
  }
};

}  // namespace

class ZQToolStandaloneRoot::Tile : public QWidget {
 public:
  explicit Tile(QString symbol) : symbol_(std::move(symbol)) { setFixedSize(44, 44); }
  void setArtwork(QImage artwork) {
    artwork_ = std::move(artwork);
    update();
  }
  const QImage& artwork() const { return artwork_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    if (!artwork_.isNull()) {
      painter.setRenderHint(QPainter::SmoothPixmapTransform);
      painter.drawImage(QRectF(rect()), artwork_);
      return;
    }
    painter.fillRect(rect(), ZQToolTheme::blue());
    const qreal side = ZQSymbolImage::size(22).width();
    ZQSymbolImage::draw(painter, symbol_, QRectF((width() - side) / 2, (height() - side) / 2, side, side), QFont::DemiBold,
                        Qt::white, layoutDirection());
  }

 private:
  QString symbol_;
  QImage artwork_;
};

class ZQToolStandaloneRoot::SwitchButton : public QAbstractButton {
 public:
  SwitchButton() {
    setFixedSize(34, 34);
    setFocusPolicy(Qt::TabFocus);
    ZQToolAccessible::clickOnReturn(this);
  }
  void setSymbol(const QString& symbol) {
    symbol_ = symbol;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Radius 9 makes each corner reach 9 * 1.528 = 13.75 pixels along the edges, still under half
    // the side, 17, so the curve is not shortened.
    painter.fillPath(zqContinuousRoundedRect(QRectF(rect()), 9), ZQToolTheme::card(this));
    const qreal side = ZQSymbolImage::size(15).width();
    ZQSymbolImage::draw(painter, symbol_, QRectF((width() - side) / 2, (height() - side) / 2, side, side), QFont::Normal,
                        ZQToolTheme::ink(this), layoutDirection());
    // The ring lies inside the button's rectangle, so it is painted last or the card fill would
    // cover it.
    zqPaintFocusRing(painter, this, QRectF(rect()), 9);
  }

 private:
  QString symbol_;
};

// Either page may be null: an empty widget stands in for the dashboard, while the settings column
// then holds only its stretch.
ZQToolStandaloneRoot::ZQToolStandaloneRoot(const QString& name, const QString& symbol, QWidget* dashboard,
                                           QWidget* settings, QWidget* parent)
    : QWidget(parent), symbol_(symbol) {
  ZQToolEnvironment::setEmbedded(this, false);
  setFocusPolicy(Qt::ClickFocus);

  auto* header = new QWidget;
  auto* headerRow = new QHBoxLayout(header);
  headerRow->setContentsMargins(26, 18, 26, 18);
  headerRow->setSpacing(12);
  tile_ = new Tile(symbol);
  headerRow->addWidget(tile_, 0, Qt::AlignVCenter);
  auto* titles = new QVBoxLayout;
  titles->setContentsMargins(0, 0, 0, 0);
  titles->setSpacing(3);
  titles->addWidget(new ZQToolText(name, ZQToolTheme::font(20, QFont::DemiBold), ZQToolForeground::primary(),
                                   ZQToolText::Wrap::none));
  subtitle_ = new ZQToolText({}, ZQToolTheme::font(11), ZQToolForeground::secondary(), ZQToolText::Wrap::none);
  titles->addWidget(subtitle_);
  headerRow->addLayout(titles, 1);
  headerRow->setAlignment(titles, Qt::AlignVCenter);
  auto* button = new SwitchButton;
  switchButton_ = button;
  headerRow->addWidget(button, 0, Qt::AlignVCenter);

  auto* settingsPage = new QWidget;
  auto* settingsColumn = new QVBoxLayout(settingsPage);
  settingsColumn->setContentsMargins(26, 26, 26, 26);
  settingsColumn->setSpacing(18);
  // Settings that can grow sideways get no horizontal alignment and fill the column; others keep
  // their width and are centred.
  if (settings) settingsColumn->addWidget(settings, 0, zqFlexibleAlignment(settings, Qt::AlignHCenter));
  settingsColumn->addStretch(1);
  settingsScroll_ = new ZQToolScrollArea(settingsPage);

  pages_ = new QStackedWidget;
  // The order fixes the indexes the click handler uses: 0 for the dashboard, 1 for the settings.
  pages_->addWidget(dashboard ? dashboard : new QWidget);
  pages_->addWidget(settingsScroll_);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(header);
  column->addWidget(new Divider);
  column->addWidget(pages_, 1);

  // The flag flips first because the header and the page index are both read from it; the signal
  // goes out last, so a listener finds the new page and texts in place.
  connect(button, &QAbstractButton::clicked, this, [this] {
    showingSettings_ = !showingSettings_;
    rebuildHeader();
    pages_->setCurrentIndex(showingSettings_ ? 1 : 0);
    emit showingSettingsChanged(showingSettings_);
  });
  rebuildHeader();
}

QImage ZQToolStandaloneRoot::loadArtwork(const std::optional<ZQBundle>& bundle) {
  if (!bundle) return {};
  const auto path = bundle->pathForResource("ZQAppIconArtwork", "png");
  if (!path) return {};
  QImage image;
  if (!image.load(QString::fromStdString(path->string()), "PNG")) return {};
  return image;
}

QString ZQToolStandaloneRoot::subtitle() const { return subtitle_->text(); }

QString ZQToolStandaloneRoot::localized(const char* key) const {
  return localizer_ ? localizer_(key) : QString::fromStdString(ZQMainBundleLocalizedString(key));
}

void ZQToolStandaloneRoot::setLocalizer(Localizer localizer) {
  localizer_ = std::move(localizer);
  retranslate();
}

// Both texts follow the flag, but the button is named after the place a click leads to, so
// settingsKey is the subtitle on the settings page and the button's name on the dashboard.
void ZQToolStandaloneRoot::retranslate() {
  subtitle_->setText(localized(showingSettings_ ? settingsKey : dashboardSubtitleKey));
  switchButton_->setAccessibleName(localized(showingSettings_ ? backKey : settingsKey));
}

void ZQToolStandaloneRoot::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) retranslate();
  QWidget::changeEvent(event);
}

void ZQToolStandaloneRoot::rebuildHeader() {
  tile_->setArtwork(loadArtwork(ZQBundle::main()));
  // The cast holds because the constructor stores nothing but a SwitchButton in switchButton_.
  static_cast<SwitchButton*>(switchButton_)->setSymbol(showingSettings_ ? "arrow.left" : "gearshape");
  retranslate();
}

void ZQToolStandaloneRoot::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Spontaneous show events come from the window system, as when a minimized window returns, and
  // leave the focus alone, as does a window that already has a focus widget.
  if (!event->spontaneous() && !window()->focusWidget()) setFocus(Qt::OtherFocusReason);
}

// QWidget's own version passes the request up to the parent, so Tab pressed in a child that does
// not handle it itself arrives here too.
bool ZQToolStandaloneRoot::focusNextPrevChild(bool next) { return ZQToolKeyboard::focusNext(this, next); }

void ZQToolStandaloneRoot::paintEvent(QPaintEvent*) {
  QPainter(this).fillRect(rect(), ZQToolTheme::background(this));
}
