#include "ZQToolAnchoredPanel.h"

#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

#include <algorithm>

#include "ZQToolSurface.h"
#include "ZQToolTheme.h"

ZQToolAnchoredPanel::ZQToolAnchoredPanel(QWidget* anchor, QSize content)
    : QWidget(anchor, Qt::Popup | Qt::FramelessWindowHint), anchor_(anchor) {
  setAttribute(Qt::WA_NoMouseReplay);
  setAttribute(Qt::WA_TranslucentBackground);
  // Fonts follow the anchor too; direction, locale and palette are copied explicitly in open().
  setAttribute(Qt::WA_WindowPropagation);
  setFixedSize(content.width(), content.height() + arrowHeight);
}

QRect ZQToolAnchoredPanel::contentRect() const { return {0, arrowHeight, width(), height() - arrowHeight}; }

void ZQToolAnchoredPanel::open() {
  if (!anchor_) return;
  setLayoutDirection(anchor_->layoutDirection());
  setLocale(anchor_->locale());
  setPalette(anchor_->palette());
  const QPoint bottomMiddle = anchor_->mapToGlobal(QPoint(anchor_->width() / 2, anchor_->height()));
  QPoint topLeft(bottomMiddle.x() - width() / 2, bottomMiddle.y() + 1);
  if (const QScreen* s = anchor_->screen()) {
    const QRect available = s->availableGeometry();
    topLeft.setX(std::clamp(topLeft.x(), available.left(), std::max(available.left(), available.right() + 1 - width())));
  }
  arrowX_ = std::clamp(bottomMiddle.x() - topLeft.x(), arrowHalfWidth + 4, std::max(arrowHalfWidth + 4, width() - arrowHalfWidth - 4));
  move(topLeft);
  show();
}

void ZQToolAnchoredPanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape = zqContinuousRoundedRect(QRectF(contentRect()), cornerRadius);
  QPainterPath arrow;
  arrow.moveTo(arrowX_ - arrowHalfWidth, arrowHeight + 0.5);
  arrow.lineTo(arrowX_, 0.5);
  arrow.lineTo(arrowX_ + arrowHalfWidth, arrowHeight + 0.5);
  arrow.closeSubpath();
  shape = shape.united(arrow);
  painter.fillPath(shape, ZQToolTheme::card(this));
  painter.strokePath(shape, QPen(ZQToolTheme::primary(this, 0.15), 1));
}

void ZQToolAnchoredPanel::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  emit closed();
}
