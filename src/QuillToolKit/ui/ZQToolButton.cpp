/*
 * Measures and draws a text button from a style value that holds a prominence and a set of
 * metrics. The widget keeps its own copy of the style and, at each paint, hands it the current
 * text and down state; the style resolves font, colours and opacity and passes them to the free
 * painting function. Measuring and painting read the same font and padding, so a change to either
 * must reach both.
 */
#include "ZQToolButton.h"

#include <QFontMetrics>
#include <QPainter>

#include "ZQToolAccessible.h"
#include "ZQToolSurface.h"
#include "ZQToolText.h"
#include "ZQToolTheme.h"

QFont ZQToolButtonStyle::font() const { return ZQToolTheme::font(metrics_.pointSize, QFont::DemiBold); }

QColor ZQToolButtonStyle::foreground() const {
  return prominence_ == Prominence::plain ? ZQToolTheme::blue() : QColor(Qt::white);
}

QColor ZQToolButtonStyle::fill() const {
  switch (prominence_) {
    case Prominence::plain: return ZQToolTheme::softBlue();
    case Prominence::prominent: return ZQToolTheme::blue();
    case Prominence::destructive: return ZQToolTheme::red();
  }
  // Reached only if the value is none of the enumerators.
  return ZQToolTheme::softBlue();
}

QSize ZQToolButtonStyle::sizeFor(const QSize& label) const {
  const QMargins p = padding();
  return {label.width() + p.left() + p.right(), label.height() + p.top() + p.bottom()};
}

QSize ZQToolButtonStyle::sizeFor(const QString& text) const {
  const QFontMetrics metrics(font());
  // One pixel wider than the measured advance: with the tool metrics an advance of 40 gives 40 + 1
  // + 30 = 71 across.
  return sizeFor(QSize(metrics.horizontalAdvance(text) + 1, metrics.height()));
}

void zqPaintTextButton(QPainter& painter, const QRectF& bounds, const QString& text, const QFont& font,
                       const QMargins& padding, qreal radius, const QColor& fill, const QColor& foreground,
                       qreal opacity) {
  painter.save();
  // Multiplies rather than replaces, so a painter already at 0.5 draws a pressed tool button at
  // 0.375.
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
  zqPaintTextButton(painter, bounds, text, font(), padding(), metrics_.cornerRadius, fill(), foreground(), opacity(pressed));
}

ZQToolButton::ZQToolButton(const ZQToolButtonStyle& style, const QString& text, QWidget* parent)
    : QAbstractButton(parent), style_(style) {
  setText(text);
  setFont(style_.font());
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // Tab reaches the button, but a mouse click leaves the focus where it was.
  setFocusPolicy(Qt::TabFocus);
  ZQToolAccessible::clickOnReturn(this);
}

void ZQToolButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  style_.paint(painter, QRectF(rect()), text(), isDown());
  // Drawn after the style has restored the painter, so the pressed opacity does not fade the ring.
  zqPaintFocusRing(painter, this, QRectF(rect()), style_.metrics().cornerRadius);
}
