/*
 * Assembles a settings card and a settings row from labels, texts and the caller's widget,
 * entirely in their constructors; afterwards the layouts do the work and the classes just hand out
 * pointers to the parts.
 */
#include "ZQToolSettings.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "ZQToolSurface.h"
#include "ZQToolText.h"
#include "ZQToolTheme.h"

namespace {

// A free function because the column must exist before the card's base class, which receives it,
// is constructed. Null content leaves the heading alone.
QWidget* settingsColumn(const QString& title, const QString& symbol, QWidget* content) {
  auto* heading = new ZQToolLabel(symbol, title, ZQToolTheme::font(15, QFont::DemiBold),
                                  ZQToolForeground::color(ZQToolTheme::blue()));
  auto* column = new QWidget;
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(18);
  layout->addWidget(heading, 0, Qt::AlignLeading);
  if (content) layout->addWidget(content, 0, zqFlexibleAlignment(content, Qt::AlignLeading));
  return column;
}

}  // namespace

// The heading is fetched back as item 0 of the column's layout, so settingsColumn must keep adding
// it first; the static cast would not notice another widget there.
ZQToolSettingsCard::ZQToolSettingsCard(const QString& title, const QString& symbol, QWidget* content, QWidget* parent)
    : ZQToolCard(22, settingsColumn(title, symbol, content), parent),
      heading_(static_cast<ZQToolLabel*>(ZQToolCard::content()->layout()->itemAt(0)->widget())) {}

ZQToolSettingsRow::ZQToolSettingsRow(const QString& title, const QString& detail, QWidget* content, QWidget* parent)
    : QWidget(parent), control_(content) {
  title_ = new ZQToolText(title, ZQToolTheme::font(12, QFont::DemiBold));
  detail_ = new ZQToolText(detail, ZQToolTheme::font(10), ZQToolForeground::secondary());

  auto* texts = new QVBoxLayout;
  texts->setContentsMargins(0, 0, 0, 0);
  texts->setSpacing(5);
  // The stretches centre the column on the row; unlike an aligned item they keep the texts' height
  // for width, so a wrapped detail is never cut.
  texts->addStretch(1);
  texts->addWidget(title_);
  texts->addWidget(detail_);
  texts->addStretch(1);

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(20);
  // The texts alone have a stretch factor, so they take the spare width and push the control to
  // the trailing edge.
  row->addLayout(texts, 1);
  // The control may be null; the texts then fill the row.
  if (control_) row->addWidget(control_, 0, Qt::AlignVCenter);
}
