/*
 * Lays out and paints the small widgets the popover is composed of, and asks the question that
 * comes before quitting. Values are pushed in through setters that turn them into display text at
 * that moment, so after a language change the setters have to run again. The footer's clicks leave
 * as signals, while a confirmed quit runs the callback given at construction. The card is a frame
 * whose column its users fill, and the banner keeps its raw message so that it can apply it again
 * after moving to another parent. An alert box exists from one opening until it closes, and
 * guarded pointers tell the two states apart.
 */
#include "ZQFanPopoverCardsFooterAlert.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "ZQFanLocalization.h"
#include "ZQFanViewKit.h"
#include "ZQFanSwitchSpeedBarSpinner.h"
#include "ZQFanPanelPresenters.h"
#include "ZQSymbolImage.h"
#include "ZQToolAccessible.h"
#include "ZQToolButton.h"
#include "ZQToolSurface.h"
#include "ZQToolTheme.h"
#include "ZQFanPanelColor.h"

namespace {

using ZQFanViewKit::lookup;

}  // namespace

// --- Card ---------------------------------------------------------------------------------------

ZQFanPopoverCard::ZQFanPopoverCard(int spacing, QWidget* parent) : QWidget(parent) {
  // Constructing the layout with the card installs it there, so widgets added through column()
  // become the card's children and are deleted with it.
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(padding, padding, padding, padding);
  column_->setSpacing(spacing);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

// Colours are looked up at each paint, so a change of appearance needs only a repaint. The border
// comes after the fill, on the same rectangle and radius, or the fill would cover it.
void ZQFanPopoverCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.fillPath(zqContinuousRoundedRect(QRectF(rect()), cornerRadius), ZQToolTheme::card(this));
  zqStrokeBorder(painter, QRectF(rect()), cornerRadius, ZQToolTheme::border(this));
}

// --- Action button ------------------------------------------------------------------------------

ZQFanPopoverActionButton::ZQFanPopoverActionButton(Kind kind, const QString& text, QWidget* parent)
    : ZQToolButton(ZQFanMenuActionStyle(kind), text, parent) {
  setAccessibleName(text);
}

// --- Error banner -------------------------------------------------------------------------------

ZQFanPopoverErrorBanner::ZQFanPopoverErrorBanner(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("errorBanner"));
  const QFont font = ZQToolTheme::font(10);
  text_ = new ZQToolText(QString(), font);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(11, 11, 11, 11);
  layout->setSpacing(0);
  // The row takes ownership of text_ and colours it orange together with the symbol, so text_ was
  // created without a colour of its own.
  layout->addWidget(zqFanSymbolText(QStringLiteral("exclamationmark.circle"), text_, font,
                                    ZQFanPanelColor::orangeForeground(), 4));
  // The message wraps, so a narrower banner must be taller; the policy declares that dependence.
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  // An explicit hide keeps the banner from appearing along with its parent before there is an
  // error.
  hide();
}

void ZQFanPopoverErrorBanner::setError(const std::optional<std::string>& error) {
  // When changeEvent calls, `error` refers to error_ itself; assigning it to itself leaves the
  // message intact.
  error_ = error;
  text_->setText(error ? ZQFanPanelPresenters::errorText(*error) : QString());
  // Visibility depends on whether the optional holds a value, not on the text. Without a parent
  // the banner stays hidden for now, and changeEvent repeats the call later.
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
  // Qt hides a widget when its parent changes, and an error set before there was a parent was
  // never shown. Applying the stored error again settles both cases.
  if (event->type() == QEvent::ParentChange) setError(error_);
  QWidget::changeEvent(event);
}

// --- Empty state --------------------------------------------------------------------------------

ZQFanPopoverEmptyState::ZQFanPopoverEmptyState(const QString& title, const QString& detail, const QString& symbol,
                                         QWidget* parent)
    : ZQFanPopoverCard(6, parent) {
  setObjectName(QStringLiteral("emptyState"));
  const QFont heading = ZQToolTheme::font(12, QFont::DemiBold);
  title_ = new ZQToolText(title, heading);
  detail_ = new ZQToolText(detail, ZQToolTheme::font(11), ZQToolForeground::secondary());
  // This also gives title_ the primary colour, which is why only detail_ receives one when it is
  // created.
  column()->addWidget(zqFanSymbolText(symbol, title_, heading, ZQToolForeground::primary()));
  column()->addWidget(detail_);
}

void ZQFanPopoverEmptyState::setTexts(const QString& title, const QString& detail) {
  title_->setText(title);
  detail_->setText(detail);
}

// --- Helper prompt ------------------------------------------------------------------------------

ZQFanPopoverHelperPrompt::ZQFanPopoverHelperPrompt(QWidget* parent)
    : ZQFanHelperPanel({12, 9, 3, 4, 16, 11}, new ZQFanPopoverActionButton(ZQFanPopoverActionButton::Kind::plain), parent) {
  setObjectName(QStringLiteral("helperPrompt"));
  button()->setObjectName(QStringLiteral("helperPromptButton"));
  // Gives the panel a defined state before the first real one arrives. The call belongs in this
  // body because virtual calls made from the base constructor would not reach the overrides below.
  sync(ZQFanHelperState{});
}

ZQFanPanelPresenters::HelperWording ZQFanPopoverHelperPrompt::wording(const ZQFanHelperState& state) const {
  return ZQFanPanelPresenters::popoverHelperWording(state.status, state.registrationLost);
}

QString ZQFanPopoverHelperPrompt::buttonAccessibleName(const ZQFanPanelPresenters::HelperWording&) const {
  return ZQFanPanelPresenters::popoverHelperAccessibleName();
}

void ZQFanPopoverHelperPrompt::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.fillPath(zqContinuousRoundedRect(QRectF(rect()), 14), ZQToolTheme::softBlue());
}

// --- Footer -------------------------------------------------------------------------------------

ZQFanPopoverFooter::ZQFanPopoverFooter(QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(18, 8, 18, 8);
  row->setSpacing(6);
  const QFont font = ZQToolTheme::font(10);
  uptime_ = new ZQToolText(QString(), font, ZQToolForeground::secondary(), ZQToolText::Wrap::none);
  uptime_->setObjectName(QStringLiteral("footerUptime"));
  row->addWidget(zqFanSymbolText(QStringLiteral("clock"), uptime_, font, ZQToolForeground::secondary(), 6), 0);
  // The stretch takes all spare width, pushing the three buttons to the trailing edge; the row
  // mirrors in right-to-left layouts.
  row->addStretch(1);
  refresh_ = new ZQFanIconButton(QStringLiteral("arrow.clockwise"), QString());
  refresh_->setObjectName(QStringLiteral("footerRefresh"));
  settings_ = new ZQFanIconButton(QStringLiteral("gearshape"), QString());
  settings_->setObjectName(QStringLiteral("footerSettings"));
  quit_ = new ZQFanIconButton(QStringLiteral("power"), QString());
  quit_->setObjectName(QStringLiteral("footerQuit"));
  for (auto* button : {refresh_, settings_, quit_}) row->addWidget(button);

  connect(refresh_, &QAbstractButton::clicked, this, &ZQFanPopoverFooter::refreshRequested);
  connect(settings_, &QAbstractButton::clicked, this, &ZQFanPopoverFooter::settingsRequested);
  connect(quit_, &QAbstractButton::clicked, this, &ZQFanPopoverFooter::quitRequested);
  // The buttons were created with empty titles, so this must follow their creation. The uptime
  // stays blank until the first sync.
  retranslate();
}

// Leaves the uptime line alone: its words change language only when sync runs again.
void ZQFanPopoverFooter::retranslate() {
  refresh_->setTitle(lookup("刷新风扇与温度"));
  settings_->setTitle(lookup("偏好设置"));
  quit_->setTitle(lookup("退出 Ventora"));
}

void ZQFanPopoverFooter::sync(double uptime) { uptime_->setText(ZQFanPanelPresenters::uptimeLine(uptime)); }

QString ZQFanPopoverFooter::uptimeLine() const { return uptime_->text(); }

void ZQFanPopoverFooter::paintEvent(QPaintEvent*) {
  QColor fill = ZQToolTheme::card(this);
  // Partly transparent, so what lies behind the bar shows through the card colour.
  fill.setAlphaF(0.55);
  QPainter(this).fillRect(rect(), fill);
}

// --- Quit alert ---------------------------------------------------------------------------------

ZQFanQuitAlert::ZQFanQuitAlert(QWidget* parent, std::function<void()> quit)
    : QObject(parent), parent_(parent), quitAction_(std::move(quit)) {}

void ZQFanQuitAlert::open() {
  // A second request while the alert is up does nothing, so there is at most one box.
  if (box_) return;
  // The alert takes the panel's direction and locale itself: a dialog is a window of its own.
  auto* box = new ZQToolAlert(lookup("确认退出 Ventora？"), lookup("退出后将停止温度监测，并交还系统调速。"), parent_);
  // Deleting the box clears the three guarded pointers, which is what makes isOpen() false and
  // lets the next open() build a new one. Qt defers that deletion to the event loop, so box_ can
  // still be set while `dismissed` is being handled.
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setObjectName(QStringLiteral("quitAlert"));
  cancel_ = box->addButton(lookup("取消"), ZQToolAlert::Role::cancel);
  cancel_->setObjectName(QStringLiteral("quitCancel"));
  quit_ = box->addButton(lookup("退出 Ventora"), ZQToolAlert::Role::destructive);
  quit_->setObjectName(QStringLiteral("quitConfirm"));
  box_ = box;
  connect(box, &ZQToolAlert::clicked, this, [this](QAbstractButton* button) {
    // Cancel matches neither condition's purpose and just closes; an empty callback is skipped,
    // since calling an empty std::function throws.
    if (button == quit_ && quitAction_) quitAction_();
  });
  // The result code is ignored because `finished` is emitted however the dialog ends.
  connect(box, &QDialog::finished, this, [this] { emit dismissed(); });
  box->open();
}
