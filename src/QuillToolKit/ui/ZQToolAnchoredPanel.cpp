#include "ZQToolAnchoredPanel.h"

#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

#include "ZQToolSurface.h"
#include "ZQToolTheme.h"

namespace {
constexpr qreal cornerRadius = 10;
}  // namespace

ZQToolAnchoredPanel::ZQToolAnchoredPanel(QWidget* anchor, QSize content)
    : NSArrowedPanel(panelMetrics, anchor, Qt::Popup), anchor_(anchor) {
  setAttribute(Qt::WA_NoMouseReplay);
  // Fonts follow the anchor too; direction, locale and palette are copied explicitly in open().
  setAttribute(Qt::WA_WindowPropagation);
  setFixedSize(content.width(), content.height() + panelMetrics.arrowHeight);
}

void ZQToolAnchoredPanel::open() {
  if (!anchor_) return;
  setLayoutDirection(anchor_->layoutDirection());
  setLocale(anchor_->locale());
  setPalette(anchor_->palette());
  const QRect anchor(anchor_->mapToGlobal(QPoint(0, 0)), anchor_->size());
  const QScreen* screen = anchor_->screen();
  placeAgainst(anchor, size() - QSize(0, panelMetrics.arrowHeight), screen ? screen->availableGeometry() : QRect());
  show();
}

QPainterPath ZQToolAnchoredPanel::bodyShape(const QRectF& body) const { return zqContinuousRoundedRect(body, cornerRadius); }

void ZQToolAnchoredPanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  fillOutline(painter, ZQToolTheme::card(this));
  painter.strokePath(outline(), QPen(ZQToolTheme::primary(this, 0.15), 1));
}

void ZQToolAnchoredPanel::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  emit closed();
}
