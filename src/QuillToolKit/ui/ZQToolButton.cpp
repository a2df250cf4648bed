#include "ZQToolButton.h"

#include <QFontMetrics>
#include <QPainter>

#include "ZQToolSurface.h"
#include "ZQToolText.h"
#include "ZQToolTheme.h"

QFont ZQToolButtonStyle::font() const { return ZQToolTheme::font(12, QFont::DemiBold); }

QColor ZQToolButtonStyle::foreground() const { return prominent_ ? QColor(Qt::white) : ZQToolTheme::blue(); }

QColor ZQToolButtonStyle::fill() const { return prominent_ ? ZQToolTheme::blue() : ZQToolTheme::softBlue(); }

QSize ZQToolButtonStyle::sizeFor(const QSize& label) const {
  const QMargins p = padding();
  return {label.width() + p.left() + p.right(), label.height() + p.top() + p.bottom()};
}

void zqPaintTextButton(QPainter& painter, const QRectF& bounds, const QString& text, const QFont& font,
                       const QMargins& padding, qreal radius, const QColor& fill, const QColor& foreground,
                       qreal opacity) {
  painter.save();
  painter.setOpacity(painter.opacity() * opacity);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.fillPath(zqContinuousRoundedRect(bounds, radius), fill);
  painter.setPen(foreground);
  painter.setFont(font);
  zqDrawText(painter, bounds.adjusted(padding.left(), padding.top(), -padding.right(), -padding.bottom()).toAlignedRect(),
             Qt::AlignCenter, text, painter.layoutDirection());
  painter.restore();
}

void ZQToolButtonStyle::paint(QPainter& painter, const QRectF& bounds, const QString& text, bool pressed) const {
  zqPaintTextButton(painter, bounds, text, font(), padding(), cornerRadius, fill(), foreground(), opacity(pressed));
}

ZQToolButton::ZQToolButton(const QString& text, bool prominent, QWidget* parent)
    : QAbstractButton(parent), style_(prominent) {
  setText(text);
  setFont(style_.font());
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setFocusPolicy(Qt::TabFocus);
}

QSize ZQToolButton::sizeHint() const {
  const QFontMetrics metrics(style_.font());
  return style_.sizeFor({metrics.horizontalAdvance(text()) + 1, metrics.height()});
}

void ZQToolButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  style_.paint(painter, QRectF(rect()), text(), isDown());
}
