#pragma once
// The compact tool button. The style paints a label in the system font at 12 pt semibold, padded 15
// left and right and 10 top and bottom, on a continuous rounded rectangle of radius 10: white on blue
// when prominent, white on the platform's red when destructive, blue on soft blue otherwise. While pressed the whole button (label and fill) is drawn
// at opacity 0.75, with no animation. There is no disabled look: a disabled button looks the same and
// simply does not react. Space or Return clicks a focused button. A style of the same kind with other
// metrics (size, padding, radius, pressed opacity) derives from the style and draws its buttons through
// the protected constructors.
//
// Main thread only.

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QMargins>

class ZQToolButtonStyle {
 public:
  enum class Prominence { plain, prominent, destructive };
  // What one text-button style differs from another in: the label's point size (semibold), its
  // padding, the corner radius and the opacity while pressed. The colours are the same for all.
  struct Metrics {
    qreal pointSize;
    QMargins padding;
    qreal cornerRadius;
    qreal pressedOpacity;
  };
  static constexpr Metrics toolMetrics{12, QMargins(15, 10, 15, 10), 10, 0.75};
  static constexpr qreal cornerRadius = toolMetrics.cornerRadius;
  static constexpr qreal pressedOpacity = toolMetrics.pressedOpacity;

  explicit ZQToolButtonStyle(Prominence prominence) : ZQToolButtonStyle(prominence, toolMetrics) {}

  bool prominent() const { return prominence_ == Prominence::prominent; }
  Prominence prominence() const { return prominence_; }
  const Metrics& metrics() const { return metrics_; }
  QFont font() const;
  QMargins padding() const { return metrics_.padding; }
  QColor foreground() const;
  QColor fill() const;
  qreal opacity(bool pressed) const { return pressed ? metrics_.pressedOpacity : 1; }

  // The size of a button whose label measures `label`.
  QSize sizeFor(const QSize& label) const;
  // The size of a button labelled `text`.
  QSize sizeFor(const QString& text) const;
  // Paints the button in `bounds` around a text label.
  void paint(QPainter& painter, const QRectF& bounds, const QString& text, bool pressed) const;

 protected:
  ZQToolButtonStyle(Prominence prominence, const Metrics& metrics)
      : prominence_(prominence), metrics_(metrics) {}

 private:
  Prominence prominence_;
  Metrics metrics_;
};

// Paints a text button: `fill` in a continuous rounded rectangle of `radius` filling `bounds`, and the
// text centred inside `padding` in `font` and `foreground`; all of it at `opacity`.
void zqPaintTextButton(QPainter& painter, const QRectF& bounds, const QString& text, const QFont& font,
                       const QMargins& padding, qreal radius, const QColor& fill, const QColor& foreground,
                       qreal opacity);

class ZQToolButton : public QAbstractButton {
 public:
  using Prominence = ZQToolButtonStyle::Prominence;

  ZQToolButton(const QString& text, Prominence prominence, QWidget* parent = nullptr)
      : ZQToolButton(ZQToolButtonStyle(prominence), text, parent) {}

  const ZQToolButtonStyle& buttonStyle() const { return style_; }
  QSize sizeHint() const override { return style_.sizeFor(text()); }
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  // A button drawn in another style of the same kind.
  ZQToolButton(const ZQToolButtonStyle& style, const QString& text, QWidget* parent);
  void paintEvent(QPaintEvent* event) override;

 private:
  ZQToolButtonStyle style_;
};
