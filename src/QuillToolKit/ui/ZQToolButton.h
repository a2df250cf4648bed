#pragma once
// The compact tool button. The style paints a label in the system font at 12 pt semibold, padded 15
// left and right and 10 top and bottom, on a continuous rounded rectangle of radius 10: white on blue
// when prominent, blue on soft blue otherwise. While pressed the whole button (label and fill) is drawn
// at opacity 0.75, with no animation. There is no disabled look: a disabled button looks the same and
// simply does not react.
//
// Main thread only.

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QMargins>

class ZQToolButtonStyle {
 public:
  static constexpr qreal cornerRadius = 10;
  static constexpr qreal pressedOpacity = 0.75;

  explicit ZQToolButtonStyle(bool prominent) : prominent_(prominent) {}

  bool prominent() const { return prominent_; }
  QFont font() const;
  QMargins padding() const { return {15, 10, 15, 10}; }
  QColor foreground() const;
  QColor fill() const;
  qreal opacity(bool pressed) const { return pressed ? pressedOpacity : 1; }

  // The size of a button whose label measures `label`.
  QSize sizeFor(const QSize& label) const;
  // Paints the button in `bounds` around a text label.
  void paint(QPainter& painter, const QRectF& bounds, const QString& text, bool pressed) const;

 private:
  bool prominent_;
};

// Paints a text button: `fill` in a continuous rounded rectangle of `radius` filling `bounds`, and the
// text centred inside `padding` in `font` and `foreground`; all of it at `opacity`.
void zqPaintTextButton(QPainter& painter, const QRectF& bounds, const QString& text, const QFont& font,
                       const QMargins& padding, qreal radius, const QColor& fill, const QColor& foreground,
                       qreal opacity);

class ZQToolButton : public QAbstractButton {
 public:
  ZQToolButton(const QString& text, bool prominent, QWidget* parent = nullptr);

  const ZQToolButtonStyle& buttonStyle() const { return style_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ZQToolButtonStyle style_;
};
