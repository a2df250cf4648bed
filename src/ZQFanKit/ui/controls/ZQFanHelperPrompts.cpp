/*
 * Turns the fan service's state into the popover's prompt and the window's card. zqFanHelperState
 * copies the needed values out of the service, and the shared sync writes them to the widgets in
 * the wording the derived class picks. Both derived classes run a first sync with a default state
 * in their constructors and paint their own background beneath the row.
 */
#include "ZQFanHelperPrompts.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "ZQFanPopoverElements.h"
#include "ZQFanService.h"
#include "ZQToolButton.h"
#include "ZQToolEnvironment.h"
#include "ZQToolSurface.h"
#include "ZQToolText.h"
#include "ZQToolTheme.h"

// The result is a copy, so a prompt keeps no tie to the service and has to be given a new state
// after each change.
ZQFanHelperState zqFanHelperState(const ZQFanService& fans) {
  return {fans.helperStatus(), fans.busy(), fans.snapshot().fanCount};
}

ZQFanHelperPanel::ZQFanHelperPanel(const Metrics& metrics, QAbstractButton* button, QWidget* parent)
    : QWidget(parent), button_(button) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(metrics.padding, metrics.padding, metrics.padding, metrics.padding);
  row->setSpacing(metrics.spacing);
  auto* symbol = new ZQToolLabel(QStringLiteral("lock.shield"), QString(), ZQToolTheme::font(metrics.symbolSize),
                                 ZQToolForeground::color(ZQToolTheme::blue()));
  symbol->setProperty("symbol", QStringLiteral("lock.shield"));
  row->addWidget(symbol, 0, Qt::AlignVCenter);
  auto* column = new QVBoxLayout;
  column->setSpacing(metrics.columnSpacing);
  title_ = new ZQToolText(QString(), ZQToolTheme::font(metrics.titleSize, QFont::DemiBold));
  detail_ = new ZQToolText(QString(), ZQToolTheme::font(10), ZQToolForeground::secondary());
  column->addWidget(title_);
  column->addWidget(detail_);
  // The stretch gives the texts all the spare width, which pushes the button to the trailing edge.
  row->addLayout(column, 1);
  row->addSpacing(metrics.gap);
  row->addWidget(button_, 0, Qt::AlignVCenter);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);

  connect(button_, &QAbstractButton::clicked, this, &ZQFanHelperPanel::enableRequested);
}

void ZQFanHelperPanel::sync(const ZQFanHelperState& state) {
  // The wording depends on the status alone; busy affects only the button, and the fan count only
  // what wanted decides.
  const ZQFanPanelPresenters::HelperWording texts = wording(state.status);
  title_->setText(texts.title);
  detail_->setText(texts.detail);
  button_->setText(texts.button);
  button_->setAccessibleName(buttonAccessibleName(texts));
  button_->setEnabled(!state.busy);
  // An empty result leaves the visibility as the caller set it, which is the case for the
  // popover's prompt.
  if (const auto shown = wanted(state)) zqShowInPanel(this, *shown);
}

QString ZQFanHelperPanel::title() const { return title_->text(); }
QString ZQFanHelperPanel::detail() const { return detail_->text(); }

ZQFanPopoverHelperPrompt::ZQFanPopoverHelperPrompt(QWidget* parent)
    : ZQFanHelperPanel({12, 9, 3, 4, 16, 11}, new ZQFanPopoverActionButton(ZQFanPopoverActionButton::Kind::plain), parent) {
  setObjectName(QStringLiteral("helperPrompt"));
  button()->setObjectName(QStringLiteral("helperPromptButton"));
  // Done here because a call from the base constructor would not reach this class's wording. The
  // default state is not registered and not busy, so the button starts enabled.
  sync(ZQFanHelperState{});
}

ZQFanPanelPresenters::HelperWording ZQFanPopoverHelperPrompt::wording(ZQFanHelperStatus helperStatus) const {
  return ZQFanPanelPresenters::menuHelperWording(helperStatus);
}

QString ZQFanPopoverHelperPrompt::buttonAccessibleName(const ZQFanPanelPresenters::HelperWording&) const {
  return ZQFanPanelPresenters::menuHelperAccessibleName();
}

void ZQFanPopoverHelperPrompt::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.fillPath(zqContinuousRoundedRect(QRectF(rect()), 14), ZQToolTheme::softBlue());
}

ZQFanHelperCard::ZQFanHelperCard(QWidget* parent)
    : ZQFanHelperPanel({14, 12, 4, 8, 18, 12}, new ZQToolButton(QString(), ZQToolButton::Prominence::plain), parent) {
  setObjectName(QStringLiteral("helperCard"));
  button()->setObjectName(QStringLiteral("helperCardButton"));
  // The surface is painted by hand, so a change the watcher reports needs a repaint; the flag it
  // passes is not used.
  ZQToolEnvironmentWatcher::watchEmbedded(this, [this](bool) { update(); });
  // Unlike the popover's prompt, this first sync can also hide the card, since wanted gives a
  // value here.
  sync(ZQFanHelperState{});
}

ZQFanPanelPresenters::HelperWording ZQFanHelperCard::wording(ZQFanHelperStatus helperStatus) const {
  return ZQFanPanelPresenters::helperCardWording(helperStatus);
}

QString ZQFanHelperCard::buttonAccessibleName(const ZQFanPanelPresenters::HelperWording& wording) const { return wording.button; }

// The result is never empty, so each sync decides the visibility anew and overrides a caller's own
// show or hide.
std::optional<bool> ZQFanHelperCard::wanted(const ZQFanHelperState& state) const {
  return ZQFanPanelPresenters::helperCardVisible(state.status, state.fanCount);
}

void ZQFanHelperCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  zqToolSurface(painter, zqContinuousRoundedRect(QRectF(rect()), 14), ZQToolSurface::input, this);
}
