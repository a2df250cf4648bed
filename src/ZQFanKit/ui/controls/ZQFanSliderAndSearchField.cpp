/*
 * Provides a slider, a search field and a one-point divider painted in the theme's colours. Mouse,
 * keyboard and assistive technology all end in the slider's edit, which snaps the value, stores it
 * and emits valueEdited; setEditing marks where such an edit starts and ends. setValue stores
 * without a signal, so a value coming from the model does not return as a user's edit. The search
 * field follows the same split: typing and the clear button emit edited, while setText does not.
 */
#include "ZQFanSliderAndSearchField.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QAccessibleWidget>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "ZQFanIconButtonLoadingRow.h"
#include "ZQFanViewNumbers.h"
#include "ZQToolAccessible.h"
#include "ZQToolEnvironment.h"
#include "ZQToolSurface.h"
#include "ZQToolText.h"
#include "ZQToolTheme.h"

namespace {

constexpr qreal knobDiameter = 16;
constexpr qreal trackHeight = 4;
constexpr int sliderHeight = 20;

// A slider whose value assistive technology reads and sets; a value set that way is edited as a key
// press would edit it.
class SliderAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
 public:
  explicit SliderAccessible(ZQFanSlider* slider) : QAccessibleWidget(slider, QAccessible::Slider) {
    // Assistive technology follows a value the user changes; a redraw from the model is no change of
    // the user's.
    QObject::connect(slider, &ZQFanSlider::valueEdited, slider, [slider](double value) {
      if (!QAccessible::isActive()) return;
      QAccessibleValueChangeEvent event(slider, value);
      QAccessible::updateAccessibility(&event);
    });
  }

  void* interface_cast(QAccessible::InterfaceType type) override {
    // The cast is needed: the object has two bases, and the caller reads the untyped pointer as
    // the value interface, so it must point to that part.
    if (type == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Value) return ZQFanViewNumbers::fixedText(slider()->value(), 0);
    return QAccessibleWidget::text(t);
  }

  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    ZQToolAccessible::markOffscreen(widget(), s);
    return s;
  }

  QVariant currentValue() const override { return slider()->value(); }
  void setCurrentValue(const QVariant& value) override {
    bool ok = false;
    const double number = value.toDouble(&ok);
    // A value that is no number, or one meant for a hidden or disabled slider, is dropped; adjust
    // snaps the rest into the range.
    if (ok && slider()->isEnabled() && slider()->isVisible()) slider()->adjust(number);
  }
  QVariant maximumValue() const override { return slider()->upper(); }
  QVariant minimumValue() const override { return slider()->lower(); }
  QVariant minimumStepSize() const override { return slider()->step(); }

 private:
  ZQFanSlider* slider() const { return static_cast<ZQFanSlider*>(widget()); }
};

}  // namespace

ZQFanSlider::ZQFanSlider(QWidget* parent) : QWidget(parent) {
  ZQToolAccessible::install<ZQFanSlider, SliderAccessible>();
  setFocusPolicy(Qt::StrongFocus);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// An upper end below the lower one collapses the range to lower. The value is left as it is;
// fraction clamps it, so the knob stays on the track.
void ZQFanSlider::setRange(double lower, double upper) {
  if (!std::isfinite(lower) || !std::isfinite(upper)) return;
  lower_ = lower;
  upper_ = std::max(lower, upper);
  update();
}

void ZQFanSlider::setStep(double step) {
  step_ = std::isfinite(step) && step > 0 ? step : 0;
}

void ZQFanSlider::setValue(double value) {
  if (!std::isfinite(value) || value == value_) return;
  value_ = value;
  update();
}

// Picks the nearest step counted from lower, but the upper end can be reached even off the steps.
// On 0 to 10 by 3, 9.4 gives 9 and 9.6 gives 10; at 9.5 the step wins.
double ZQFanSlider::snapped(double raw, double lower, double upper, double step) {
  if (!(upper > lower) || !std::isfinite(raw)) return lower;
  raw = std::clamp(raw, lower, upper);
  if (!(step > 0)) return raw;
  // The small addition absorbs rounding: 0.3 / 0.1 comes out just under 3 and would lose the last
  // step.
  const double lastStep = std::floor((upper - lower) / step + 1e-9);
  const double k = std::clamp(std::round((raw - lower) / step), 0.0, lastStep);
  const double onStep = lower + k * step;
  return upper - raw < std::abs(raw - onStep) ? upper : onStep;
}

double ZQFanSlider::fraction(double value) const {
  if (!(upper_ > lower_)) return 0;
  return std::clamp((value - lower_) / (upper_ - lower_), 0.0, 1.0);
}

// The knob's centre stays half a knob from both ends. At width 116 the travel is 100, so a
// fraction of 0.25 lands at 33, or at 83 from the left in a right-to-left layout.
double ZQFanSlider::knobX(double value) const {
  const double travel = std::max(0.0, width() - knobDiameter);
  const double f = fraction(value);
  const double x = knobDiameter / 2 + travel * f;
  return layoutDirection() == Qt::RightToLeft ? width() - x : x;
}

double ZQFanSlider::valueAt(double x) const {
  // The floor of 1 avoids dividing by zero in a widget no wider than the knob. Otherwise this
  // undoes knobX: x = 33 at width 116 gives 0.25 again.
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
  value_ = next;
  update();
  // Emitted last, so a listener that reads the slider finds the new value.
  emit valueEdited(next);
}

void ZQFanSlider::setEditing(bool editing) {
  if (editing == editing_) return;
  editing_ = editing;
  // Cleared at the start only, so the flag of a cancelled edit is still set while
  // editingChanged(false) is handled.
  if (editing) cancelled_ = false;
  emit editingChanged(editing);
}

void ZQFanSlider::cancelEditing() {
  if (!editing_) return;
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
  setEditing(true);
  edit(valueAt(event->position().x()));
}

void ZQFanSlider::mouseMoveEvent(QMouseEvent* event) {
  // After a cancelled edit the button may still be down; the rest of that drag no longer moves the
  // value.
  if (!editing_) return QWidget::mouseMoveEvent(event);
  edit(valueAt(event->position().x()));
}

void ZQFanSlider::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !editing_) return QWidget::mouseReleaseEvent(event);
  // The release position still counts, so it is applied before the edit closes.
  edit(valueAt(event->position().x()));
  setEditing(false);
}

void ZQFanSlider::keyPressEvent(QKeyEvent* event) {
  // Without a step a key moves a hundredth of the range, 2 on 0 to 200. Left and Right swap in a
  // right-to-left layout; Up and Down do not.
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
  // Targets may lie outside the range or between steps. On 0 to 10 by 3, Up from 9 aims at 12 and
  // gets 10, and Down from 10 aims at 7 and gets 6.
  adjust(target);
}

// A key press or an assistive request has no release, so the edit is opened and closed here, even
// when the value does not change.
void ZQFanSlider::adjust(double value) {
  setEditing(true);
  edit(value);
  setEditing(false);
}

void ZQFanSlider::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const qreal cy = height() / 2.0;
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
    // One point out with a pen of 2 takes the ring to 20 points, the full height of the slider.
    painter.drawEllipse(knobRect.adjusted(-1, -1, 1, 1));
  }
}

ZQFanSearchField::ZQFanSearchField(Kind kind, QWidget* parent) : QWidget(parent), kind_(kind) {
  const bool list = kind == Kind::list;
  auto* row = new QHBoxLayout(this);
  row->setSpacing(list || kind == Kind::popover ? 7 : 8);
  const int across = list ? 12 : 10;
  // The popover's field has a fixed height of 32 and needs no vertical margin.
  const int down = list ? 12 : kind == Kind::popover ? 0 : 10;
  row->setContentsMargins(across, down, across, down);
  const QFont font = ZQToolTheme::font(list ? 12 : 11);
  auto* glass = new ZQToolLabel(QStringLiteral("magnifyingglass"), QString(), font, ZQToolForeground::secondary());
  glass->setProperty("symbol", QStringLiteral("magnifyingglass"));
  row->addWidget(glass, 0, Qt::AlignVCenter);
  field_ = new QLineEdit;
  field_->setObjectName(QStringLiteral("sensorSearch"));
  field_->setFrame(false);
  field_->setFont(font);
  field_->setAttribute(Qt::WA_MacShowFocusRect, false);
  if (list) {
    // The list's field keeps the platform's text colours and no inner padding.
    field_->setStyleSheet("QLineEdit { background: transparent; border: none; padding: 0; }");
  } else {
    updateFieldColours();
  }
  row->addWidget(field_, 1);
  // The panels' field shows the keyboard's focus as a ring around the whole rounded field.
  if (kind != Kind::list) field_->installEventFilter(this);
  if (kind == Kind::popover) {
    clear_ = new ZQFanIconButton(QStringLiteral("xmark.circle.fill"), QString());
    clear_->setObjectName(QStringLiteral("sensorClear"));
    row->addWidget(clear_, 0, Qt::AlignVCenter);
    connect(clear_, &QAbstractButton::clicked, this, [this] {
      field_->clear();
      // QLineEdit::clear sends textChanged but not textEdited, so the edit is reported by hand.
      emit edited(QString());
    });
    setFixedHeight(32);
  }
  connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) {
    updateClear();
    emit edited(text);
  });
  connect(field_, &QLineEdit::textChanged, this, [this] { updateClear(); });
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  if (kind == Kind::window) ZQToolEnvironmentWatcher::watchEmbedded(this, [this](bool) { update(); });
  updateClear();
}

// Sets the palette of the inner field only, so changeEvent, which calls this on a palette change
// of the outer widget, does not trigger itself.
void ZQFanSearchField::updateFieldColours() {
  QPalette colours = field_->palette();
  colours.setColor(QPalette::Base, Qt::transparent);
  colours.setColor(QPalette::Text, ZQToolTheme::ink(this));
  colours.setColor(QPalette::PlaceholderText, ZQToolTheme::secondary(this));
  field_->setPalette(colours);
}

bool ZQFanSearchField::eventFilter(QObject* watched, QEvent* event) {
  // The ring is painted by this widget while the focus belongs to the inner field, so the repaint
  // has to be asked for here. The event itself goes on to the field.
  if (watched == field_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) update();
  return QWidget::eventFilter(watched, event);
}

void ZQFanSearchField::changeEvent(QEvent* event) {
  if (event->type() == QEvent::PaletteChange && kind_ != Kind::list) updateFieldColours();
  QWidget::changeEvent(event);
}

QWidget* ZQFanSearchField::clearButton() const { return clear_; }

QString ZQFanSearchField::text() const { return field_->text(); }

void ZQFanSearchField::setText(const QString& text) {
  // Setting equal text would still move the cursor to the end and drop the undo history while the
  // user types.
  if (field_->text() != text) field_->setText(text);
}

void ZQFanSearchField::setTexts(const QString& placeholder, const QString& clearTitle) {
  field_->setPlaceholderText(placeholder);
  field_->setAccessibleName(placeholder);
  if (clear_) clear_->setTitle(clearTitle);
}

void ZQFanSearchField::updateClear() {
  if (clear_) zqShowInPanel(clear_, !field_->text().isEmpty());
}

void ZQFanSearchField::paintEvent(QPaintEvent*) {
  if (kind_ == Kind::list) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QPainterPath shape = zqContinuousRoundedRect(QRectF(rect()), 9);
  // The popover's field keeps its fill even inside a host's chrome.
  if (kind_ == Kind::popover) painter.fillPath(shape, ZQToolTheme::background(this));
  else zqToolSurface(painter, shape, ZQToolSurface::input, this);
  // Border and ring come after the fill and use its radius of 9, so they lie on its edge.
  zqStrokeBorder(painter, QRectF(rect()), 9, ZQToolTheme::border(this));
  zqPaintFocusRing(painter, field_, QRectF(rect()), 9);
}

ZQFanDivider::ZQFanDivider(QWidget* parent) : QWidget(parent) {
  setFixedHeight(1);
  // Layouts may stretch the line sideways but not thicken it.
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void ZQFanDivider::paintEvent(QPaintEvent*) { QPainter(this).fillRect(rect(), ZQToolTheme::primary(this, 0.1)); }
