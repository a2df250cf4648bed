/*
 * Supplies the popover's shared colours, the row that pairs a symbol with a text, the rule for
 * showing elements that may lack a parent, and the widgets built from these. The footer is the one
 * that talks to the service: it reads the uptime from the snapshot, follows new samples and starts
 * refreshes, while settings and quit go to callbacks. The other widgets show only what they are
 * handed. Each colour comes in two forms, one resolved for a given widget while painting and one
 * that carries both appearances for text.
 */
#include "ZQFanPopoverElements.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "ZQFanCommand.h"
#include "ZQFanSamplingConsumer.h"
#include "ZQFanLocalization.h"
#include "ZQFanViewKit.h"
#include "ZQFanPanelControls.h"
#include "ZQFanPanelPresenters.h"
#include "ZQFanService.h"
#include "ZQSymbolImage.h"
#include "ZQToolAccessible.h"
#include "ZQToolButton.h"
#include "ZQToolSurface.h"
#include "ZQToolTheme.h"

namespace {

using ZQFanViewKit::lookup;

// Asks for the appearance of this particular widget, so the answer holds for that widget at that
// moment and should not be cached.
bool dark(const QWidget* widget) { return ZQToolTheme::appearance(widget) == ZQToolTheme::Appearance::dark; }

}  // namespace

namespace ZQFanPanelColor {
namespace {
// Each pair lists the light appearance first. Fills and text foregrounds draw on the same pairs,
// so a change here reaches both.
const QColor lightOrange(255, 149, 0), darkOrange(255, 159, 10);
const QColor lightGreen(52, 199, 89), darkGreen(48, 209, 88);
}  // namespace
QColor orange(const QWidget* widget) { return dark(widget) ? darkOrange : lightOrange; }
QColor green(const QWidget* widget) { return dark(widget) ? darkGreen : lightGreen; }
// Hands over both colours instead of choosing one, so no widget is needed here, unlike in orange()
// and green().
ZQToolForeground orangeForeground() { return ZQToolForeground::color(lightOrange, darkOrange); }
ZQToolForeground greenForeground() { return ZQToolForeground::color(lightGreen, darkGreen); }
}  // namespace ZQFanPanelColor

// Returns a row without a parent, which the caller must put into a layout. The row becomes the
// parent of `text`, so a caller's pointer to it stays valid only as long as the row lives.
QWidget* zqFanSymbolText(const QString& symbol, ZQToolText* text, const QFont& symbolFont, ZQToolForeground foreground,
                         int spacing) {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(spacing);
  auto* image = new ZQToolLabel(symbol, QString(), symbolFont, foreground);
  // The label is not returned, so this property is how the symbol's name can be read from outside.
  image->setProperty("symbol", symbol);
  layout->addWidget(image, 0, Qt::AlignVCenter);
  // Overrides whatever colour the text was created with, keeping it equal to the symbol's.
  text->setForeground(foreground);
  // With stretch 1 against the symbol's 0, the text gets all the remaining width.
  layout->addWidget(text, 1);
  return row;
}

// A widget without a parent would open as a window of its own if shown, so that one case is
// skipped: no parent with `shown` true does nothing, while hiding works with or without a parent.
// A skipped show is not remembered; the caller must ask again once the element has a parent, as
// the error banner does.
void zqShowInPanel(QWidget* element, bool shown) {
  if (element->parentWidget() || !shown) element->setVisible(shown);
}

// --- Card ----------------------------------------------------------------------------------------

ZQFanPopoverCard::ZQFanPopoverCard(int spacing, QWidget* parent) : QWidget(parent) {
  column_ = new QVBoxLayout(this);
  // The inset applies on all four sides: a card 200 wide leaves 200 - 2 * 14 = 172 for its
  // contents.
  column_->setContentsMargins(padding, padding, padding, padding);
  column_->setSpacing(spacing);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

// Only the rounded shape is filled, so the parent's background remains visible at the corners.
void ZQFanPopoverCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.fillPath(zqContinuousRoundedRect(QRectF(rect()), cornerRadius), ZQToolTheme::card(this));
  zqStrokeBorder(painter, QRectF(rect()), cornerRadius, ZQToolTheme::border(this));
}

// --- Action button -------------------------------------------------------------------------------

ZQFanPopoverActionButton::ZQFanPopoverActionButton(Kind kind, const QString& text, QWidget* parent)
    : ZQToolButton(ZQFanMenuActionStyle(kind), text, parent) {
  setAccessibleName(text);
}

// --- Icon button ---------------------------------------------------------------------------------

ZQFanPopoverIconButton::ZQFanPopoverIconButton(const QString& symbol, const QString& title, QWidget* parent)
    : QAbstractButton(parent), symbol_(symbol) {
  setProperty("symbol", symbol);
  // Holds the button at its size hint in both directions, leaving spare width to the row's
  // stretch.
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // Tab reaches the button, but a mouse click does not move the focus to it.
  setFocusPolicy(Qt::TabFocus);
  ZQToolAccessible::clickOnReturn(this);
  setTitle(title);
}

// The button draws only a symbol, so the tooltip and the accessible name are the places its title
// appears; both are set together to stay equal.
void ZQFanPopoverIconButton::setTitle(const QString& title) {
  setToolTip(title);
  setAccessibleName(title);
}

void ZQFanPopoverIconButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The pressed background goes first so that the symbol is drawn on top of it.
  if (isDown()) painter.fillPath(zqContinuousRoundedRect(QRectF(rect()), 8), ZQToolTheme::primary(this, 0.06));
  const QSizeF glyph = ZQSymbolImage::size(12);
  // Centres the symbol by halving the space left over: a 12 by 12 glyph in a 28 by 28 button would
  // start at (8, 8).
  const QRectF box(QPointF(width() - glyph.width(), height() - glyph.height()) / 2, glyph);
  ZQSymbolImage::draw(painter, symbol_, box, QFont::Medium, ZQToolTheme::secondary(this), layoutDirection());
  // Drawn last, so neither the pressed background nor the symbol can cover the focus ring.
  zqPaintFocusRing(painter, this, QRectF(rect()), 8);
}

// --- Error banner --------------------------------------------------------------------------------

ZQFanPopoverErrorBanner::ZQFanPopoverErrorBanner(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("errorBanner"));
  const QFont font = ZQToolTheme::font(10);
  text_ = new ZQToolText(QString(), font);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(11, 11, 11, 11);
  layout->setSpacing(0);
  layout->addWidget(zqFanSymbolText(QStringLiteral("exclamationmark.circle"), text_, font,
                                    ZQFanPanelColor::orangeForeground(), 4));
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  // Starts hidden explicitly, because a child that was never hidden would appear with its parent.
  hide();
}

// Keeps the raw message, not the displayed text, so that a later call translates it afresh.
// Passing no value clears the text as well as hiding the banner.
void ZQFanPopoverErrorBanner::setError(const std::optional<std::string>& error) {
  error_ = error;
  text_->setText(error ? ZQFanPanelPresenters::errorText(*error) : QString());
  zqShowInPanel(this, error.has_value());
}

QString ZQFanPopoverErrorBanner::text() const { return text_->text(); }

void ZQFanPopoverErrorBanner::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QColor fill = ZQFanPanelColor::orange(this);
  fill.setAlphaF(0.07);
  painter.fillPath(zqContinuousRoundedRect(QRectF(rect()), 11), fill);
}

void ZQFanPopoverErrorBanner::changeEvent(QEvent* event) {
  // A message set before the banner entered a layout could not be shown then; repeating setError
  // once the parent is known makes it appear.
  if (event->type() == QEvent::ParentChange) setError(error_);
  QWidget::changeEvent(event);
}

// --- Empty state and loading row -----------------------------------------------------------------

ZQFanPopoverEmptyState::ZQFanPopoverEmptyState(const QString& title, const QString& detail, const QString& symbol,
                                         QWidget* parent)
    : ZQFanPopoverCard(6, parent) {
  setObjectName(QStringLiteral("emptyState"));
  // One font serves both the symbol and the title, so they keep the same size and weight.
  const QFont heading = ZQToolTheme::font(12, QFont::DemiBold);
  title_ = new ZQToolText(title, heading);
  detail_ = new ZQToolText(detail, ZQToolTheme::font(11), ZQToolForeground::secondary());
  column()->addWidget(zqFanSymbolText(symbol, title_, heading, ZQToolForeground::primary()));
  column()->addWidget(detail_);
}

// Replaces the words only; the symbol stays the one given at construction.
void ZQFanPopoverEmptyState::setTexts(const QString& title, const QString& detail) {
  title_->setText(title);
  detail_->setText(detail);
}

ZQFanLoadingRow::ZQFanLoadingRow(const QString& text, int spacing, const QMargins& margins, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("loadingRow"));
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(margins);
  layout->setSpacing(spacing);
  layout->addWidget(new ZQFanSpinner, 0, Qt::AlignVCenter);
  // Kept on one line, so the row's height does not depend on its width.
  text_ = new ZQToolText(text, ZQToolTheme::font(12), ZQToolForeground::primary(), ZQToolText::Wrap::none);
  layout->addWidget(text_, 1, Qt::AlignVCenter);
}

void ZQFanLoadingRow::setText(const QString& text) { text_->setText(text); }
QString ZQFanLoadingRow::text() const { return text_->text(); }

// --- Footer --------------------------------------------------------------------------------------

ZQFanPopoverFooter::ZQFanPopoverFooter(ZQFanService& fans, std::function<void()> showSettings,
                                 std::function<void()> confirmQuit, QWidget* parent)
    : QWidget(parent), fans_(fans) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(18, 8, 18, 8);
  row->setSpacing(6);
  const QFont font = ZQToolTheme::font(10);
  uptime_ = new ZQToolText(QString(), font, ZQToolForeground::secondary(), ZQToolText::Wrap::none);
  uptime_->setObjectName(QStringLiteral("footerUptime"));
  row->addWidget(zqFanSymbolText(QStringLiteral("clock"), uptime_, font, ZQToolForeground::secondary(), 6), 0);
  row->addStretch(1);
  refresh_ = new ZQFanPopoverIconButton(QStringLiteral("arrow.clockwise"), QString());
  refresh_->setObjectName(QStringLiteral("footerRefresh"));
  settings_ = new ZQFanPopoverIconButton(QStringLiteral("gearshape"), QString());
  settings_->setObjectName(QStringLiteral("footerSettings"));
  quit_ = new ZQFanPopoverIconButton(QStringLiteral("power"), QString());
  quit_->setObjectName(QStringLiteral("footerQuit"));
  for (auto* button : {refresh_, settings_, quit_}) row->addWidget(button);

  // Only starts the refresh. The new uptime appears when the follower set up below runs sync() for
  // the resulting sample. The service is held by reference and must outlive the footer.
  connect(refresh_, &QAbstractButton::clicked, this, [this] { zqStartTask(this, fans_.refresh()); });
  // The callback is moved into the connection, so the parameter must not be used after this. An
  // empty one makes the click do nothing.
  connect(settings_, &QAbstractButton::clicked, this, [action = std::move(showSettings)] {
    if (action) action();
  });
  connect(quit_, &QAbstractButton::clicked, this, [action = std::move(confirmQuit)] {
    if (action) action();
  });
  zqFanFollowSamples(this, fans_, [this] { sync(); });
  // Fills in the uptime and the titles at once; the buttons were created untitled and would
  // otherwise stay so until a sample arrived.
  sync();
}

// Sets the titles along with the uptime, so a language change takes effect at the next sample or
// direct call.
void ZQFanPopoverFooter::sync() {
  uptime_->setText(ZQFanPanelPresenters::uptimeLine(fans_.snapshot().uptime));
  refresh_->setTitle(lookup("刷新风扇与温度"));
  settings_->setTitle(lookup("偏好设置"));
  quit_->setTitle(lookup("退出 Ventora"));
}

QString ZQFanPopoverFooter::uptimeLine() const { return uptime_->text(); }

// Fills the whole bar with a translucent card colour, letting what is behind it show through.
void ZQFanPopoverFooter::paintEvent(QPaintEvent*) {
  QColor fill = ZQToolTheme::card(this);
  fill.setAlphaF(0.55);
  QPainter(this).fillRect(rect(), fill);
}

