/*
 * Lays out a prompt as one row, with a symbol, a title over a detail and a button, and fills it in
 * from a helper state. The derived class supplies the metrics and the button, and sync asks its
 * virtual functions for the wording, the accessible name and the visibility. A click leaves as
 * enableRequested.
 */
#include "ZQFanHelperPanel.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "ZQFanIconButtonLoadingRow.h"
#include "ZQToolText.h"
#include "ZQToolTheme.h"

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
  row->addLayout(column, 1);
  row->addSpacing(metrics.gap);
  // Adding the button to the row makes the panel its parent and so its owner, whatever it was
  // created with.
  row->addWidget(button_, 0, Qt::AlignVCenter);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);

  connect(button_, &QAbstractButton::clicked, this, &ZQFanHelperPanel::enableRequested);
}

// Calls pure virtual functions, so it must not run before the derived class's constructor has
// begun its body.
void ZQFanHelperPanel::sync(const ZQFanHelperState& state) {
  const ZQFanPanelPresenters::HelperWording texts = wording(state);
  title_->setText(texts.title);
  detail_->setText(texts.detail);
  button_->setText(texts.button);
  button_->setAccessibleName(buttonAccessibleName(texts));
  button_->setEnabled(!state.busy);
  if (const auto shown = wanted(state)) zqShowInPanel(this, *shown);
}

QString ZQFanHelperPanel::title() const { return title_->text(); }
QString ZQFanHelperPanel::detail() const { return detail_->text(); }
