#include "ZQFanHelperPrompts.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "ZQFanCommand.h"
#include "ZQFanSamplingConsumer.h"
#include "ZQFanMenuElements.h"
#include "ZQFanService.h"
#include "ZQToolButton.h"
#include "ZQToolEnvironment.h"
#include "ZQToolSurface.h"
#include "ZQToolText.h"
#include "ZQToolTheme.h"

ZQFanHelperPanel::ZQFanHelperPanel(ZQFanService& fans, const Metrics& metrics, QAbstractButton* button, QWidget* parent)
    : QWidget(parent), fans_(fans), button_(button) {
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
  row->addLayout(column, 1);
  row->addSpacing(metrics.gap);
  row->addWidget(button_, 0, Qt::AlignVCenter);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);

  connect(button_, &QAbstractButton::clicked, this, [this] { zqStartTask(this, fans_.enableHelper()); });
  connect(&fans_, &ZQFanService::helperStatusChanged, this, &ZQFanHelperPanel::sync);
  connect(&fans_, &ZQFanService::busyChanged, this, &ZQFanHelperPanel::sync);
  zqFanFollowSamples(this, fans_, [this] { sync(); });
}

void ZQFanHelperPanel::sync() {
  const ZQFanPanelPresenters::HelperWording texts = wording(fans_.helperStatus());
  title_->setText(texts.title);
  detail_->setText(texts.detail);
  button_->setText(texts.button);
  button_->setAccessibleName(buttonAccessibleName(texts));
  button_->setEnabled(!fans_.busy());
  if (const auto shown = wanted()) zqShowInPanel(this, *shown);
}

QString ZQFanHelperPanel::title() const { return title_->text(); }
QString ZQFanHelperPanel::detail() const { return detail_->text(); }

void ZQFanHelperPanel::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange || event->type() == QEvent::ParentChange) sync();
  QWidget::changeEvent(event);
}

ZQFanMenuHelperPrompt::ZQFanMenuHelperPrompt(ZQFanService& fans, QWidget* parent)
    : ZQFanHelperPanel(fans, {12, 9, 3, 4, 16, 11}, new ZQFanMenuActionButton(ZQFanMenuActionButton::Kind::plain), parent) {
  setObjectName(QStringLiteral("helperPrompt"));
  button()->setObjectName(QStringLiteral("helperPromptButton"));
  sync();
}

ZQFanPanelPresenters::HelperWording ZQFanMenuHelperPrompt::wording(ZQFanHelperStatus helperStatus) const {
  return ZQFanPanelPresenters::menuHelperWording(helperStatus);
}

QString ZQFanMenuHelperPrompt::buttonAccessibleName(const ZQFanPanelPresenters::HelperWording&) const {
  return ZQFanPanelPresenters::menuHelperAccessibleName();
}

void ZQFanMenuHelperPrompt::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.fillPath(zqContinuousRoundedRect(QRectF(rect()), 14), ZQToolTheme::softBlue());
}

ZQFanHelperCard::ZQFanHelperCard(ZQFanService& fans, QWidget* parent)
    : ZQFanHelperPanel(fans, {14, 12, 4, 8, 18, 12}, new ZQToolButton(QString(), ZQToolButton::Prominence::plain), parent) {
  setObjectName(QStringLiteral("helperCard"));
  button()->setObjectName(QStringLiteral("helperCardButton"));
  ZQToolEnvironmentWatcher::watchEmbedded(this, [this](bool) { update(); });
  sync();
}

ZQFanPanelPresenters::HelperWording ZQFanHelperCard::wording(ZQFanHelperStatus helperStatus) const {
  return ZQFanPanelPresenters::helperCardWording(helperStatus);
}

QString ZQFanHelperCard::buttonAccessibleName(const ZQFanPanelPresenters::HelperWording& wording) const { return wording.button; }

std::optional<bool> ZQFanHelperCard::wanted() const {
  return ZQFanPanelPresenters::helperCardVisible(fans_.helperStatus(), fans_.snapshot().fanCount);
}

void ZQFanHelperCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  zqToolSurface(painter, zqContinuousRoundedRect(QRectF(rect()), 14), ZQToolSurface::input, this);
}
