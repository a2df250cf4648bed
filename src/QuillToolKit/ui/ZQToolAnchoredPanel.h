#pragma once
// A panel that opens below a button: a popup window with a rounded card and an arrow pointing at the
// middle of the button's bottom edge, an arrowed panel of the platform's kind (it never flips above
// the button). The picker's list and the fan views' popovers use it.
//
// The panel is a child of its anchor, so the tool environment resolves through the anchor; a popup is
// a window, though, and Qt passes neither layout direction, locale nor palette to windows. The panel
// takes all three from the anchor each time it opens, so a panel opened from a right-to-left panel
// lays out right to left, in that panel's locale and colours, whatever the application's defaults.
//
// Assistive technology finds the panel below its anchor, whose interface lists it while it is open;
// it is named as its anchor is. Escape closes it, as a click outside does.
//
// A click outside closes the panel and is not replayed, so a click on the anchor while the panel is
// open only closes it. `closed` is emitted once each time a shown panel hides (a click outside,
// `close()`, or its anchor going away).
//
// Main thread only.

#include <QPointer>
#include <QSize>
#include <QWidget>

#include "NSArrowedPanel.h"

class ZQToolAnchoredPanel : public NSArrowedPanel {
  Q_OBJECT
 public:
  // An arrow 8 high and 18 wide, drawn on the half point; one point below the button, within the
  // screen's sides, the tip at least 13 from the panel's; never above the button.
  static constexpr Metrics panelMetrics{8, 9, 0.5, 0.5, 1, 0, 13, false};

  // `content` is the size of the card below the arrow.
  ZQToolAnchoredPanel(QWidget* anchor, QSize content);

  QWidget* anchor() const { return anchor_; }
  // The card's area in the panel's coordinates (below the arrow); lay the content out inside it.
  QRect contentRect() const { return bodyRect(); }
  // Takes the anchor's direction, locale and palette, places the panel below the anchor within its
  // screen and shows it.
  void open();

 signals:
  void closed();

 protected:
  QPainterPath bodyShape(const QRectF& body) const override;
  void paintEvent(QPaintEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QPointer<QWidget> anchor_;
};
