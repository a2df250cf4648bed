/*
 * Paints three small controls, a switch, a speed bar and a spinner, and describes the first two to
 * assistive technology. The bar's drawing lives in its style, which the widget calls with its
 * current percentage, while its accessible interface reads the same percentage, or a text property
 * set on the widget, whenever it is asked. Percentages are stored as given and limited where they
 * are used. The spinner's animator advances a step counter, and painting derives each spoke's
 * shade from it.
 */
#include "ZQFanSwitchSpeedBarSpinner.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QAccessibleWidget>
#include <QLinearGradient>
#include <QLocale>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <utility>

#include "ZQFanMotion.h"
#include "ZQFanViewNumbers.h"
#include "ZQToolAccessible.h"
#include "ZQToolSurface.h"
#include "ZQToolTheme.h"

namespace {

// A check box whose Toggle is a click: the controls that hold a switch hear of the user's changes
// through `clicked`.
class SwitchAccessible : public ZQToolAccessibleButton {
 public:
  explicit SwitchAccessible(ZQFanSwitch* toggle) : ZQToolAccessibleButton(toggle, QAccessible::CheckBox) {}
};

// A progress bar whose value is its percentage; a bar that carries the property "accessibleValue"
// reads that text as its value (its card gives it in the interface language), one without reads the
// bare rounded number and "%". It offers no value interface: Qt's bridge gives every value interface
// Increase and Decrease actions, which a bar the user cannot move would answer with a success that
// changes nothing. Its description carries the value instead, unless the bar is given one.
class SpeedBarAccessible : public QAccessibleWidget {
 public:
  explicit SpeedBarAccessible(ZQFanSpeedBar* bar) : QAccessibleWidget(bar, QAccessible::ProgressBar) {}

  QString text(QAccessible::Text t) const override {
    // A description set on the bar wins; without one the value text stands in, so the value is
    // still reachable with no value interface.
    if (t == QAccessible::Description) {
      const QString given = QAccessibleWidget::text(t);
      return given.isEmpty() ? valueText() : given;
    }
    if (t == QAccessible::Value) return valueText();
    return QAccessibleWidget::text(t);
  }
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.readOnly = true;
    ZQToolAccessible::markOffscreen(widget(), s);
    return s;
  }

 private:
  QString valueText() const {
    const QVariant given = widget()->property("accessibleValue");
    // An unset property gives an invalid QVariant, while an empty text is valid and is returned as
    // it is; only a bar without the property falls through to the number.
    if (given.isValid()) return given.toString();
    const double p = static_cast<ZQFanSpeedBar*>(widget())->percent();
    // The finiteness test comes first because clamping NaN would leave it NaN. The rounding result
    // is dereferenced unchecked, so it is handed only numbers from 0 to 100: 120 reads as "100%",
    // NaN as "0%".
    return QString::number(*ZQFanViewNumbers::rounded(std::isfinite(p) ? std::clamp(p, 0.0, 100.0) : 0.0)) + QLatin1Char('%');
  }
};

}  // namespace

// --- Switch --------------------------------------------------------------------------------------

ZQFanSwitch::ZQFanSwitch(const QString& accessibleName, QWidget* parent) : QAbstractButton(parent) {
  ZQToolAccessible::install<ZQFanSwitch, SwitchAccessible>();
  ZQToolAccessible::clickOnReturn(this);
  setCheckable(true);
  setText(accessibleName);
  setAccessibleName(accessibleName);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // Tab reaches the switch, but a mouse click does not move the keyboard focus to it.
  setFocusPolicy(Qt::TabFocus);
  setCursor(Qt::PointingHandCursor);
}

void ZQFanSwitch::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Half a point is taken off each side. In a 36 by 20 widget the track is 35 by 19 with radius
  // 9.5, the knob is 16 across, and its left edge lies at 2 when off and at 18 when on, in a
  // left-to-right layout.
  const QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  const qreal radius = track.height() / 2;
  painter.setPen(Qt::NoPen);
  painter.setBrush(isChecked() ? ZQToolTheme::blue() : ZQToolTheme::primary(this, 0.12));
  painter.drawRoundedRect(track, radius, radius);

  const qreal knob = track.height() - 3;
  // Checked puts the knob on the right in a left-to-right layout and on the left in a
  // right-to-left one; the inequality flips the side when exactly one of the two holds.
  const bool trailing = isChecked() != (layoutDirection() == Qt::RightToLeft);
  const qreal x = trailing ? track.right() - 1.5 - knob : track.left() + 1.5;
  const QRectF knobRect(x, track.top() + 1.5, knob, knob);
  // The shadow goes first, half a point lower, so the white knob covers all but its lower edge.
  painter.setBrush(QColor(0, 0, 0, 30));
  painter.drawEllipse(knobRect.translated(0, 0.5));
  painter.setBrush(Qt::white);
  painter.drawEllipse(knobRect);
  // Drawn after the knob, so a press darkens track and knob together.
  if (isDown()) {
    painter.setBrush(QColor(0, 0, 0, 20));
    painter.drawRoundedRect(track, radius, radius);
  }
  zqPaintFocusRing(painter, this, QRectF(rect()), height() / 2.0);
}

// --- Speed bar -----------------------------------------------------------------------------------

qreal ZQFanSpeedBarStyle::fillWidth(qreal width, double percent) {
  // Written as a negation so that NaN, for which every comparison is false, also gives an empty
  // fill. On a bar 200 wide, 42 fills 84 and 130 fills the full 200.
  if (!(percent > 0)) return 0;
  return width * std::min(percent, 100.0) / 100;
}

// Saves and restores the painter, so the caller's render hints survive. The direction is taken
// from `widget`; a null one is drawn left to right.
void ZQFanSpeedBarStyle::paint(QPainter& painter, const QRectF& bounds, double percent, const QWidget* widget) const {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  const qreal radius = bounds.height() / 2;
  painter.fillPath(zqContinuousRoundedRect(bounds, radius), ZQToolTheme::primary(widget, trackOpacity_));
  const qreal width = fillWidth(bounds.width(), percent);
  if (width > 0) {
    const bool rtl = widget && widget->layoutDirection() == Qt::RightToLeft;
    const QRectF fill = rtl ? QRectF(bounds.right() - width, bounds.top(), width, bounds.height())
                            : QRectF(bounds.left(), bounds.top(), width, bounds.height());
    QColor start = ZQToolTheme::blue();
    start.setAlphaF(fillStartOpacity_);
    // The gradient runs from the leading end, so full blue marks the end that moves with the
    // percentage in both directions.
    QLinearGradient gradient(rtl ? fill.topRight() : fill.topLeft(), rtl ? fill.topLeft() : fill.topRight());
    gradient.setColorAt(0, start);
    gradient.setColorAt(1, ZQToolTheme::blue());
    // A fill narrower than the bar's height gets a smaller radius, half its own width: on a bar 6
    // high, a fill 2 wide is rounded by 1 rather than 3.
    painter.fillPath(zqContinuousRoundedRect(fill, std::min(radius, width / 2)), gradient);
  }
  painter.restore();
}

ZQFanSpeedBar::ZQFanSpeedBar(ZQFanSpeedBarStyle style, QWidget* parent) : QWidget(parent), style_(style) {
  ZQToolAccessible::install<ZQFanSpeedBar, SpeedBarAccessible>();
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setFixedHeight(style_.height());
}

void ZQFanSpeedBar::setPercent(double percent) {
  // The fan card sets this on every `sync`, so an unchanged percentage costs no repaint. NaN never
  // equals itself and repaints each time.
  if (percent == percent_) return;
  percent_ = percent;
  update();
}

void ZQFanSpeedBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  style_.paint(painter, QRectF(rect()), percent_, this);
}

// --- Spinner -------------------------------------------------------------------------------------

ZQFanSpinner::ZQFanSpinner(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // Both callbacks belong to an animator the spinner owns, and the second captures `this`. The
  // condition is constantly true, so the spinner adds no reason of its own to stop; each tick
  // moves the leading spoke one place and wraps at `spokes`.
  animator_ = std::make_unique<ZQFanAnimator>(this, framesPerSecond, [] { return true; }, [this] {
    step_ = (step_ + 1) % spokes;
    update();
  });
}

// Destroying the `unique_ptr` needs the full ZQFanAnimator type, which the includes here supply.
ZQFanSpinner::~ZQFanSpinner() = default;

bool ZQFanSpinner::animating() const { return animator_->isRunning(); }

void ZQFanSpinner::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QPointF centre = QRectF(rect()).center();
  const qreal outer = std::min(width(), height()) / 2.0;
  // The origin moves to the centre so that each rotation below turns a spoke about it.
  painter.translate(centre);
  for (int i = 0; i < spokes; ++i) {
    // The leading spoke is the darkest; the others fade behind it.
    const int age = (step_ - i + spokes) % spokes;
    painter.save();
    painter.rotate(i * 360.0 / spokes);
    painter.setPen(Qt::NoPen);
    // Opacity falls evenly from 0.85 at age 0 to 0.25 at the oldest spoke. The product with 0.6 is
    // a double, so the division does not truncate.
    painter.setBrush(ZQToolTheme::primary(this, 0.85 - 0.6 * age / (spokes - 1)));
    // Each spoke starts at the outer edge and covers 48% of the radius, leaving the middle open.
    painter.drawRoundedRect(QRectF(-0.9, -outer, 1.8, outer * 0.48), 0.9, 0.9);
    painter.restore();
  }
}
