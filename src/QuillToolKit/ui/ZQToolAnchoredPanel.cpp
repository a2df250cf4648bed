#include "ZQToolAnchoredPanel.h"

#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

#include "ZQToolAccessible.h"
#include "ZQToolSurface.h"
#include "ZQToolTheme.h"

namespace {

constexpr qreal cornerRadius = 10;

// A window of its own that belongs to its anchor: assistive technology finds it below the anchor (Qt
// leaves popups out of the application's windows), named as the anchor is.
class PanelAccessible : public QAccessibleWidget {
 public:
  explicit PanelAccessible(ZQToolAnchoredPanel* panel) : QAccessibleWidget(panel, QAccessible::Window) {}
  QAccessibleInterface* parent() const override {
    QWidget* anchor = panel()->anchor();
    return anchor ? QAccessible::queryAccessibleInterface(anchor) : QAccessibleWidget::parent();
  }
  QString text(QAccessible::Text t) const override {
    QString text = QAccessibleWidget::text(t);
    if (t == QAccessible::Name && text.isEmpty() && panel()->anchor()) text = panel()->anchor()->accessibleName();
    return text;
  }

 private:
  ZQToolAnchoredPanel* panel() const { return static_cast<ZQToolAnchoredPanel*>(widget()); }
};

}  // namespace

ZQToolAnchoredPanel::ZQToolAnchoredPanel(QWidget* anchor, QSize content)
    : NSArrowedPanel(panelMetrics, anchor, Qt::Popup), anchor_(anchor) {
  ZQToolAccessible::install<ZQToolAnchoredPanel, PanelAccessible>();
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
