/*
 * Provides the small pieces the panels are put together from: a row of symbol and text, a painted
 * icon button, a loading row, and a way to set visibility that takes the parent into account. Both
 * classes accept new text after construction, so a language change needs no new widgets.
 */
#include "ZQFanIconButtonLoadingRow.h"

#include <QHBoxLayout>
#include <QPainter>

#include "ZQFanSwitchSpeedBarSpinner.h"
#include "ZQSymbolImage.h"
#include "ZQToolAccessible.h"
#include "ZQToolSurface.h"
#include "ZQToolTheme.h"

// The row is returned without a parent, so the caller has to place it. It takes over `text`, which
// is then deleted with it, and replaces that text's foreground with the given one.
QWidget* zqFanSymbolText(const QString& symbol, ZQToolText* text, const QFont& symbolFont, ZQToolForeground foreground,
                         int spacing) {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(spacing);
  auto* image = new ZQToolLabel(symbol, QString(), symbolFont, foreground);
  image->setProperty("symbol", symbol);
  layout->addWidget(image, 0, Qt::AlignVCenter);
  text->setForeground(foreground);
  layout->addWidget(text, 1);
  return row;
}

void zqShowInPanel(QWidget* element, bool shown) {
  // Only showing an element without a parent is skipped, because Qt would open it as a top-level
  // window.
  if (element->parentWidget() || !shown) element->setVisible(shown);
}

// --- Icon button ---------------------------------------------------------------------------------

ZQFanIconButton::ZQFanIconButton(const QString& symbol, const QString& title, QWidget* parent)
    : QAbstractButton(parent), symbol_(symbol) {
  setProperty("symbol", symbol);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // The button takes focus by Tab but not by a click, so a click leaves the focus where it was.
  setFocusPolicy(Qt::TabFocus);
  ZQToolAccessible::clickOnReturn(this);
  setTitle(title);
}

void ZQFanIconButton::setTitle(const QString& title) {
  setToolTip(title);
  setAccessibleName(title);
}

void ZQFanIconButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The pressed background is painted first, so that the symbol lies on top of it.
  if (isDown()) painter.fillPath(zqContinuousRoundedRect(QRectF(rect()), 8), ZQToolTheme::primary(this, 0.06));
  const QSizeF glyph = ZQSymbolImage::size(12);
  // Half the leftover room goes on each side: in 28 x 28, a glyph of 12 x 14 starts at 8, 7.
  const QRectF box(QPointF(width() - glyph.width(), height() - glyph.height()) / 2, glyph);
  ZQSymbolImage::draw(painter, symbol_, box, QFont::Medium, ZQToolTheme::secondary(this), layoutDirection());
  zqPaintFocusRing(painter, this, QRectF(rect()), 8);
}

// --- Loading row ---------------------------------------------------------------------------------

ZQFanLoadingRow::ZQFanLoadingRow(const QString& text, int spacing, const QMargins& margins, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("loadingRow"));
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(margins);
  layout->setSpacing(spacing);
  // The layout hands the spinner to this row, which deletes it; no pointer is kept because nothing
  // changes it later.
  layout->addWidget(new ZQFanSpinner, 0, Qt::AlignVCenter);
  text_ = new ZQToolText(text, ZQToolTheme::font(12), ZQToolForeground::primary(), ZQToolText::Wrap::none);
  layout->addWidget(text_, 1, Qt::AlignVCenter);
}

void ZQFanLoadingRow::setText(const QString& text) { text_->setText(text); }
QString ZQFanLoadingRow::text() const { return text_->text(); }
