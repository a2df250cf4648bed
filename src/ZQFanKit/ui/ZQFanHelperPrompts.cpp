/*
 * Builds two prompts from the same row of symbol, texts and button, and keeps them in step with
 * the fan service. A click only starts enableHelper(); its effects return through the service's
 * signals, which call sync(). That method rereads the whole state each time, so it can run
 * repeatedly and in any order of signals. It uses the title, detail and button, so each
 * constructor calls it last, once they exist.
 */
#include "ZQFanHelperPrompts.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "ZQFanCommand.h"
#include "ZQFanMenuPieces.h"
#include "ZQFanPanelPresenters.h"
#include "ZQFanService.h"
#include "ZQToolButton.h"
#include "ZQToolEnvironment.h"
#include "ZQToolSurface.h"
#include "ZQToolText.h"
#include "ZQToolTheme.h"

namespace {

// The symbol, then a column of the title over the detail, then a gap and the button.
void promptRow(QBoxLayout* row, qreal symbolSize, ZQToolText* title, ZQToolText* detail,
                       int columnSpacing) {
  auto* symbol = new ZQToolLabel(QStringLiteral("lock.shield"), QString(), ZQToolTheme::font(symbolSize),
                                 ZQToolForeground::color(ZQToolTheme::blue()));
  // The same name again as a dynamic property, so that it can be read back from the widget.
  symbol->setProperty("symbol", QStringLiteral("lock.shield"));
  row->addWidget(symbol, 0, Qt::AlignVCenter);
  auto* column = new QVBoxLayout;
  column->setSpacing(columnSpacing);
  column->addWidget(title);
  column->addWidget(detail);
  // The stretch of 1 gives the text column all spare width, while the symbol and the button keep
  // their own size.
  row->addLayout(column, 1);
}

}  // namespace

// The child widgets are made without a parent; the layout installed on this widget adopts them,
// and Qt then deletes them with the prompt.
ZQFanMenuHelperPrompt::ZQFanMenuHelperPrompt(ZQFanService& fans, QWidget* parent) : QWidget(parent), fans_(fans) {
  setObjectName(QStringLiteral("helperPrompt"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 12, 12, 12);
  row->setSpacing(9);
  title_ = new ZQToolText(QString(), ZQToolTheme::font(11, QFont::DemiBold));
  detail_ = new ZQToolText(QString(), ZQToolTheme::font(10), ZQToolForeground::secondary());
  promptRow(row, 16, title_, detail_, 3);
  row->addSpacing(4);
  button_ = new ZQFanMenuActionButton(ZQFanMenuActionButton::Kind::plain);
  button_->setObjectName(QStringLiteral("helperPromptButton"));
  row->addWidget(button_, 0, Qt::AlignVCenter);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);

  // Nothing waits for the result here. The service sets busy early in the call, and that signal
  // disables the button.
  connect(button_, &QAbstractButton::clicked, this, [this] { zqStartTask(this, fans_.enableHelper()); });
  connect(&fans_, &ZQFanService::helperStatusChanged, this, &ZQFanMenuHelperPrompt::sync);
  connect(&fans_, &ZQFanService::busyChanged, this, &ZQFanMenuHelperPrompt::sync);
  sync();
}

void ZQFanMenuHelperPrompt::sync() {
  const ZQFanPanel::HelperWording wording = ZQFanPanel::menuHelperWording(fans_.helperStatus());
  title_->setText(wording.title);
  detail_->setText(wording.detail);
  button_->setText(wording.button);
  button_->setAccessibleName(ZQFanPanel::menuHelperAccessibleName());
  // Matches enableHelper(), which returns without effect while busy, so a click is not offered
  // when it would do nothing.
  button_->setEnabled(!fans_.busy());
}

QString ZQFanMenuHelperPrompt::title() const { return title_->text(); }
QString ZQFanMenuHelperPrompt::detail() const { return detail_->text(); }

void ZQFanMenuHelperPrompt::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Fills the widget's full rectangle, so the rounded background follows whatever size the layout
  // gives it.
  painter.fillPath(zqContinuousRoundedRect(QRectF(rect()), 14), ZQToolTheme::softBlue());
}

void ZQFanMenuHelperPrompt::changeEvent(QEvent* event) {
  // The texts are set in code and not retranslated by Qt, so they have to be fetched again in the
  // new language.
  if (event->type() == QEvent::LanguageChange) sync();
  QWidget::changeEvent(event);
}

ZQFanHelperCard::ZQFanHelperCard(ZQFanService& fans, QWidget* parent) : QWidget(parent), fans_(fans) {
  setObjectName(QStringLiteral("helperCard"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(14, 14, 14, 14);
  row->setSpacing(12);
  title_ = new ZQToolText(QString(), ZQToolTheme::font(12, QFont::DemiBold));
  detail_ = new ZQToolText(QString(), ZQToolTheme::font(10), ZQToolForeground::secondary());
  promptRow(row, 18, title_, detail_, 4);
  row->addSpacing(8);
  button_ = new ZQToolButton(QString(), false);
  button_->setObjectName(QStringLiteral("helperCardButton"));
  row->addWidget(button_, 0, Qt::AlignVCenter);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);

  connect(button_, &QAbstractButton::clicked, this, [this] { zqStartTask(this, fans_.enableHelper()); });
  connect(&fans_, &ZQFanService::helperStatusChanged, this, &ZQFanHelperCard::sync);
  connect(&fans_, &ZQFanService::busyChanged, this, &ZQFanHelperCard::sync);
  // Needed here but not in the menu prompt, because the fan count in the snapshot helps decide
  // whether this card is visible.
  connect(&fans_, &ZQFanService::snapshotChanged, this, &ZQFanHelperCard::sync);
  // The surface is painted with this widget as context, so a change of its embedding needs a
  // repaint but no new texts.
  ZQToolEnvironmentWatcher::watchEmbedded(this, [this](bool) { update(); });
  sync();
}

void ZQFanHelperCard::sync() {
  const ZQFanPanel::HelperWording wording = ZQFanPanel::helperCardWording(fans_.helperStatus());
  title_->setText(wording.title);
  detail_->setText(wording.detail);
  button_->setText(wording.button);
  button_->setAccessibleName(wording.button);
  button_->setEnabled(!fans_.busy());
  // Decided on every sync, so the card can vanish when the status changes and return if the
  // service is later disabled.
  zqShowInPanel(this, ZQFanPanel::helperCardVisible(fans_.helperStatus(), fans_.snapshot().fanCount));
}

QString ZQFanHelperCard::title() const { return title_->text(); }
QString ZQFanHelperCard::detail() const { return detail_->text(); }

void ZQFanHelperCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  zqToolSurface(painter, zqContinuousRoundedRect(QRectF(rect()), 14), ZQToolSurface::input, this);
}

void ZQFanHelperCard::changeEvent(QEvent* event) {
  // A new parent can mean a different panel, so visibility is applied again there and not only
  // when the language changes.
  if (event->type() == QEvent::LanguageChange || event->type() == QEvent::ParentChange) sync();
  QWidget::changeEvent(event);
}
