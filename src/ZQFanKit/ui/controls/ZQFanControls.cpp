/*
 * Paints and drives a horizontal slider, a borderless text field, a search field with a drawn
 * symbol, and a thin divider. In the slider, valueAt() turns a pointer position into a value and
 * knobX() maps a value back to a position for painting. Pointer and key input both end in edit(),
 * which snaps the value and emits only on a change, between the two editingChanged signals of
 * setEditing(). setValue() is the silent way in for the owner.
 */
#include "ZQFanControls.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>

#include <algorithm>
#include <cmath>

#include "ZQFanAccessibility.h"
#include "ZQSymbolImage.h"
#include "ZQToolTheme.h"

namespace {
constexpr qreal knobDiameter = 16;
constexpr qreal trackHeight = 4;
constexpr int sliderHeight = 20;
constexpr qreal searchSymbolPoints = 12;
}  // namespace

ZQFanSlider::ZQFanSlider(QWidget* parent) : QWidget(parent) {
  ZQFanAccessibility::install();
  setFocusPolicy(Qt::StrongFocus);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void ZQFanSlider::setRange(double lower, double upper) {
  if (!std::isfinite(lower) || !std::isfinite(upper)) return;
  lower_ = lower;
  // An upper bound below the lower one collapses the range to a single point, where fraction()
  // gives 0 and snapped() gives the lower bound.
  upper_ = std::max(lower, upper);
  update();
}

void ZQFanSlider::setStep(double step) {
  step_ = std::isfinite(step) && step > 0 ? step : 0;
}

void ZQFanSlider::setValue(double value) {
  // Nothing is clamped or snapped here: a value outside the range is kept as it is and drawn at
  // the nearer end of the track.
  if (!std::isfinite(value) || value == value_) return;
  value_ = value;
  update();
}

// The upper bound can be reached even when it is not on a step. For 0 to 10 by 3 the last step is
// 9: a raw 9.4 gives 9, while 9.6 is nearer to 10 and gives 10. A tie goes to the step.
double ZQFanSlider::snapped(double raw, double lower, double upper, double step) {
  if (!(upper > lower) || !std::isfinite(raw)) return lower;
  raw = std::clamp(raw, lower, upper);
  if (!(step > 0)) return raw;
  // The small addend makes up for rounding: 0.3 / 0.1 comes out just under 3, and floor() alone
  // would lose the last step.
  const double lastStep = std::floor((upper - lower) / step + 1e-9);
  const double k = std::clamp(std::round((raw - lower) / step), 0.0, lastStep);
  const double onStep = lower + k * step;
  return upper - raw < std::abs(raw - onStep) ? upper : onStep;
}

double ZQFanSlider::fraction(double value) const {
  if (!(upper_ > lower_)) return 0;
  return std::clamp((value - lower_) / (upper_ - lower_), 0.0, 1.0);
}

double ZQFanSlider::knobX(double value) const {
  const double travel = std::max(0.0, width() - knobDiameter);
  const double f = fraction(value);
  // The knob's centre stays half a knob inside both ends. At a width of 116 the travel is 100, so
  // a fraction of 0.25 gives x = 33, or 83 right to left.
  const double x = knobDiameter / 2 + travel * f;
  return layoutDirection() == Qt::RightToLeft ? width() - x : x;
}

double ZQFanSlider::valueAt(double x) const {
  // At least 1, unlike in knobX(), because a slider no wider than its knob would otherwise divide
  // by zero.
  const double travel = std::max(1.0, width() - knobDiameter);
  if (layoutDirection() == Qt::RightToLeft) x = width() - x;
  const double f = std::clamp((x - knobDiameter / 2) / travel, 0.0, 1.0);
  return snapped(lower_ + f * (upper_ - lower_), lower_, upper_, step_);
}

QSize ZQFanSlider::sizeHint() const { return {160, sliderHeight}; }
QSize ZQFanSlider::minimumSizeHint() const { return {int(knobDiameter) * 2, sliderHeight}; }

void ZQFanSlider::edit(double raw) {
  const double next = snapped(raw, lower_, upper_, step_);
  if (next == value_) return;
  // Stored before the signal, so a slot that hands the same value back through setValue() changes
  // nothing.
  value_ = next;
  update();
  emit valueEdited(next);
}

void ZQFanSlider::setEditing(bool editing) {
  if (editing == editing_) return;
  editing_ = editing;
  if (editing) cancelled_ = false;
  emit editingChanged(editing);
}

void ZQFanSlider::cancelEditing() {
  if (!editing_) return;
  // Set before editingChanged(false) goes out, so it already tells a cancelled edit from a
  // finished one; the next edit clears it.
  cancelled_ = true;
  setEditing(false);
}

// A hidden or disabled slider gets no release: without this it would stay in the edit for good and its
// owner would never move it to the model's value again.
void ZQFanSlider::hideEvent(QHideEvent* event) {
  cancelEditing();
  QWidget::hideEvent(event);
}

void ZQFanSlider::changeEvent(QEvent* event) {
  if (event->type() == QEvent::EnabledChange && !isEnabled()) cancelEditing();
  QWidget::changeEvent(event);
}

void ZQFanSlider::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  // The edit opens before the value jumps to the pointer, so valueEdited arrives after
  // editingChanged(true).
  setEditing(true);
  edit(valueAt(event->position().x()));
}

void ZQFanSlider::mouseMoveEvent(QMouseEvent* event) {
  if (!editing_) return QWidget::mouseMoveEvent(event);
  edit(valueAt(event->position().x()));
}

void ZQFanSlider::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !editing_) return QWidget::mouseReleaseEvent(event);
  edit(valueAt(event->position().x()));
  setEditing(false);
}

void ZQFanSlider::keyPressEvent(QKeyEvent* event) {
  // Without a step, a key moves by a hundredth of the range: 2 for a range of 0 to 200.
  const double step = step_ > 0 ? step_ : (upper_ - lower_) / 100;
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  double target;
  switch (event->key()) {
    case Qt::Key_Up: target = value_ + step; break;
    case Qt::Key_Down: target = value_ - step; break;
    case Qt::Key_Right: target = rtl ? value_ - step : value_ + step; break;
    case Qt::Key_Left: target = rtl ? value_ + step : value_ - step; break;
    case Qt::Key_Home: target = lower_; break;
    case Qt::Key_End: target = upper_; break;
    default: return QWidget::keyPressEvent(event);
  }
  // Targets may overshoot, as edit() clamps them. From 9 in 0 to 10 by 3, Key_Up aims at 12 and
  // lands on 10.
  adjust(target);
}

void ZQFanSlider::adjust(double value) {
  setEditing(true);
  edit(value);
  setEditing(false);
}

void ZQFanSlider::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const qreal cy = height() / 2.0;
  // The track spans just the knob's centre positions, so the filled part always ends under the
  // knob.
  const QRectF track(knobDiameter / 2, cy - trackHeight / 2, std::max(0.0, width() - knobDiameter), trackHeight);
  painter.setPen(Qt::NoPen);
  painter.setBrush(ZQToolTheme::primary(this, 0.12));
  painter.drawRoundedRect(track, trackHeight / 2, trackHeight / 2);
  const qreal knob = knobX(value_);
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  const QRectF filled = rtl ? QRectF(knob, track.top(), track.right() - knob, trackHeight)
                            : QRectF(track.left(), track.top(), knob - track.left(), trackHeight);
  painter.setBrush(isEnabled() ? ZQToolTheme::blue() : ZQToolTheme::secondary(this));
  painter.drawRoundedRect(filled, trackHeight / 2, trackHeight / 2);
  const QRectF knobRect(knob - knobDiameter / 2, cy - knobDiameter / 2, knobDiameter, knobDiameter);
  painter.setBrush(QColor(0, 0, 0, 40));
  painter.drawEllipse(knobRect.translated(0, 0.5));
  painter.setBrush(ZQToolTheme::appearance(this) == ZQToolTheme::Appearance::dark ? QColor(210, 210, 214) : QColor(255, 255, 255));
  painter.setPen(QPen(ZQToolTheme::primary(this, 0.15), 0.5));
  painter.drawEllipse(knobRect.adjusted(0.5, 0.5, -0.5, -0.5));
  if (hasFocus()) {
    painter.setPen(QPen(ZQToolTheme::blue(), 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(knobRect.adjusted(-1, -1, 1, 1));
  }
}

ZQFanTextField::ZQFanTextField(const QString& placeholder, QWidget* parent) : QLineEdit(parent) {
  setFrame(false);
  setPlaceholderText(placeholder);
  setFont(ZQToolTheme::font(12));
  setAttribute(Qt::WA_MacShowFocusRect, false);
  // A plain field draws no box of its own; the surface around it does.
  setStyleSheet("QLineEdit { background: transparent; border: none; padding: 0; }");
}

ZQFanSearchField::ZQFanSearchField(const QString& placeholder, const QString& accessibleName, QWidget* parent)
    : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  // The left margin keeps the text clear of the painted symbol: 12 before it, its width rounded
  // up, and 7 after it. A width of 12.4 gives 12 + 13 + 7 = 32.
  row->setContentsMargins(12 + qCeil(ZQSymbolImage::size(searchSymbolPoints).width()) + 7, 12, 12, 12);
  row->setSpacing(0);
  field_ = new ZQFanTextField(placeholder, this);
  field_->setAccessibleName(accessibleName);
  row->addWidget(field_);
  setFont(ZQToolTheme::font(12));
}

void ZQFanSearchField::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QSizeF symbol = ZQSymbolImage::size(searchSymbolPoints);
  // The 12 and the rounded-up width repeat the margin set in the constructor, so change them
  // together.
  const QRect logical(12, int((height() - symbol.height()) / 2), qCeil(symbol.width()), qCeil(symbol.height()));
  ZQSymbolImage::draw(painter, "magnifyingglass", QStyle::visualRect(layoutDirection(), rect(), logical), QFont::Normal,
                      ZQToolTheme::secondary(this));
}

ZQFanDivider::ZQFanDivider(QWidget* parent) : QWidget(parent) {
  // This height is the thickness of the line, since paintEvent() fills the whole rectangle.
  setFixedHeight(1);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void ZQFanDivider::paintEvent(QPaintEvent*) { QPainter(this).fillRect(rect(), ZQToolTheme::primary(this, 0.1)); }
