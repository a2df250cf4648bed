/*
 * Builds one fan's card and keeps it in step with the page's data, and paints the percentage
 * capsule that some looks use. The constructor creates the children once; later calls only change
 * their contents and visibility. `sync` keeps a copy of the reading, the flags and the target text
 * function, and `showStored` works from those copies, so they must be in place before it runs.
 * Data flows back when the slider reports an edit: the card takes the value as its stored one,
 * redraws the target text, then signals the page.
 */
#include "ZQFanSpeedCard.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

#include "ZQFanSliderAndSearchField.h"
#include "ZQFanIconButtonLoadingRow.h"
#include "ZQFanPanelPresenters.h"
#include "ZQFanRotorAnimation.h"
#include "ZQFanRotorArtwork.h"
#include "ZQToolAccessible.h"
#include "ZQToolSurface.h"
#include "ZQToolTheme.h"

namespace {

QFont badgeFont() { return ZQToolTheme::font(12, QFont::DemiBold); }

// The text is created without a parent, so the caller must put it in a layout, which hands it to
// the card.
ZQToolText* line(const QString& name, const QFont& font, ZQToolForeground ink) {
  auto* text = new ZQToolText(QString(), font, ink, ZQToolText::Wrap::none);
  text->setObjectName(name);
  return text;
}

// The card's children without the rotor, which is decoration: the speed says how fast the fan turns.
class SpeedCardAccessible : public ZQToolAccessibleGroup {
 public:
  explicit SpeedCardAccessible(ZQFanSpeedCard* card) : ZQToolAccessibleGroup(card) {}
};

}  // namespace

ZQFanPopoverBadge::ZQFanPopoverBadge(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// The badge has a fixed size policy, so its width comes from `sizeHint` alone: a new text needs
// `updateGeometry` for the layout to ask again, as well as a repaint.
void ZQFanPopoverBadge::setText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  updateGeometry();
  update();
}

QSize ZQFanPopoverBadge::sizeHint() const {
  const QFontMetrics metrics(badgeFont());
  // Adds 19 to the text's width and 10 to the font's height: a text 30 wide in a font 15 high
  // gives 49 by 25, which `paintEvent` rounds with a radius of 12.5 to make a capsule.
  return {metrics.horizontalAdvance(text_) + 1 + 18, metrics.height() + 10};
}

void ZQFanPopoverBadge::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF bounds(rect());
  painter.fillPath(zqContinuousRoundedRect(bounds, bounds.height() / 2), ZQToolTheme::softBlue());
  painter.setFont(badgeFont());
  painter.setPen(ZQToolTheme::blue());
  zqDrawText(painter, rect(), Qt::AlignCenter, text_, layoutDirection());
}

// `look` is read during construction only; `barValueText_` is the one choice copied from it,
// because `sync` needs it later.
ZQFanSpeedCard::ZQFanSpeedCard(std::int64_t fanId, const Look& look, QWidget* parent)
    : QWidget(parent), fanId_(fanId), barValueText_(look.barValueText) {
  ZQToolAccessible::install<ZQFanSpeedCard, SpeedCardAccessible>();
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(look.spacing);

  auto* header = new QHBoxLayout;
  header->setSpacing(look.headerSpacing);
  rotor_ = new ZQFanRotorAnimation(look.artwork());
  rotor_->setObjectName(QStringLiteral("fanRotor"));
  rotor_->setFixedSize(look.rotorSide, look.rotorSide);
  ZQToolAccessible::setDecorative(rotor_);
  header->addWidget(rotor_, 0, Qt::AlignVCenter);

  auto* titleBox = new QWidget;
  auto* titles = new QVBoxLayout(titleBox);
  titles->setContentsMargins(0, 0, 0, 0);
  titles->setSpacing(look.titleSpacing);
  name_ = line(QStringLiteral("fanName"), look.nameFont, look.nameInk);
  titles->addWidget(name_);
  auto* speedRow = new QHBoxLayout;
  speedRow->setSpacing(look.speedSpacing);
  speed_ = line(QStringLiteral("fanSpeed"), look.speedFont, ZQToolForeground::primary());
  unit_ = line(QStringLiteral("fanUnit"), look.unitFont, ZQToolForeground::secondary());
  // Speed and unit keep to the width of their texts, so the stretch after them takes the rest of
  // the row and the unit stays next to the number.
  speed_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  unit_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  speedRow->addWidget(speed_, 0, Qt::AlignBottom);
  // The unit sits on the speed's baseline: lift it by the difference of the two descents.
  unit_->setContentsMargins(0, 0, 0, QFontMetrics(speed_->font()).descent() - QFontMetrics(unit_->font()).descent());
  speedRow->addWidget(unit_, 0, Qt::AlignBottom);
  speedRow->addStretch(1);
  titles->addLayout(speedRow);
  // The stretch factor of 1 gives the titles the header's spare width, which pushes the percentage
  // to the trailing end.
  header->addWidget(titleBox, 1, look.titleAlignment);
  if (look.percentGap > 0) header->addSpacing(look.percentGap);
  // Just one of `badge_` and `percent_` is created and the other stays null, so code that sets the
  // percentage must test both pointers. They share an object name, so a lookup by name works for
  // either look.
  if (look.percent == Percent::badge) {
    badge_ = new ZQFanPopoverBadge;
    badge_->setObjectName(QStringLiteral("fanPercent"));
    header->addWidget(badge_, 0, Qt::AlignVCenter);
  } else {
    percent_ = line(QStringLiteral("fanPercent"), badgeFont(), ZQToolForeground::color(ZQToolTheme::blue()));
    header->addWidget(percent_, 0, Qt::AlignVCenter);
  }
  stack->addLayout(header);

  // Slider, target text and bar are all created here whatever the mode; `sync` chooses which of
  // them show, so a change of mode rebuilds nothing.
  slider_ = new ZQFanSlider;
  slider_->setObjectName(QStringLiteral("fanSlider:%1").arg(fanId));
  stack->addWidget(slider_);
  target_ = line(QStringLiteral("fanTarget"), ZQToolTheme::font(10), ZQToolForeground::secondary());
  stack->addWidget(target_);
  bar_ = new ZQFanSpeedBar(look.bar);
  bar_->setObjectName(QStringLiteral("fanBar:%1").arg(fanId));
  stack->addWidget(bar_);

  auto* footer = new QHBoxLayout;
  minimum_ = line(QStringLiteral("fanMinimum"), look.limitFont, ZQToolForeground::secondary());
  maximum_ = line(QStringLiteral("fanMaximum"), look.limitFont, ZQToolForeground::secondary());
  maximum_->setAlignment(Qt::AlignTrailing);
  // With `halves` each limit has stretch 1 and half the row; otherwise both keep their own width
  // and a stretch between them pushes them to the ends.
  const bool halves = look.footer == Footer::halves;
  footer->addWidget(minimum_, halves ? 1 : 0);
  if (!halves) footer->addStretch(1);
  footer->addWidget(maximum_, halves ? 1 : 0);
  stack->addLayout(footer);

  connect(slider_, &ZQFanSlider::valueEdited, this, [this](double value) {
    // Stored before the signal goes out: if the page answers `manualEdited` with `setStored` of
    // the same value, that call finds nothing to change and returns.
    context_.stored = value;
    showStored();
    emit manualEdited(fanId_, value);
  });
  connect(slider_, &ZQFanSlider::editingChanged, this, [this](bool editing) {
    // `editingChanged(false)` also arrives when hiding or disabling the slider ended the drag, so
    // `cancelled()` has to be asked before reporting a release.
    if (!editing && !slider_->cancelled()) emit manualReleased(fanId_);
  });
}

void ZQFanSpeedCard::setStored(double stored) {
  if (stored == context_.stored) return;
  // Outside manual mode the value is only remembered, since the slider and target text that show
  // it are out of view.
  context_.stored = stored;
  if (context_.manual) showStored();
}

void ZQFanSpeedCard::showStored() {
  // While the user drags, the knob belongs to the pointer and is left alone, but the target text
  // is still refreshed from the stored value.
  if (!slider_->editing())
    slider_->setValue(ZQFanPanelPresenters::sliderValue(context_.stored, reading_.minimumPercent()));
  target_->setText(targetText_(context_.stored));
}

void ZQFanSpeedCard::keyPressEvent(QKeyEvent* event) {
  // The keys meant for the slider it keeps the focus for do not scroll the page meanwhile.
  if (ZQToolAccessible::holdsFocus(this)) return event->accept();
  // QWidget's own handler ignores the key, which lets it travel on to the parent widgets.
  QWidget::keyPressEvent(event);
}

void ZQFanSpeedCard::sync(const ZQFanFanCardModel& fan) {
  const ZQFanReading& reading = fan.reading;
  const Context& context = fan.flags;
  const Texts& texts = fan.texts;
  // A missing, infinite or NaN speed turns the rotor at 0; the bar below gets the reading's own
  // optional value instead.
  const double rpm = reading.rpm && std::isfinite(*reading.rpm) ? *reading.rpm : 0;
  rotor_->setRpm(rpm);
  rotor_->setAnimates(context.animates);

  name_->setText(texts.name);
  speed_->setText(texts.speed);
  unit_->setText(texts.unit);
  if (badge_) badge_->setText(texts.percentBadge);
  if (percent_) percent_->setText(texts.percent);

  // All three are replaced before `showStored` below, which reads the minimum from `reading_`, the
  // percentage from `context_` and the wording from `targetText_`. Setting them later would show
  // the previous sample.
  reading_ = reading;
  context_ = context;
  targetText_ = texts.target;
  // Outside manual mode the slider keeps its old range, value and enabled state; the next manual
  // `sync` refreshes them before showing it again.
  if (context.manual) {
    slider_->setRange(reading.minimumPercent(), 100);
    showStored();
    // A step from the keyboard applies the mode, which disables the slider while the service is busy:
    // the card keeps its focus meanwhile, so the next key press moves it on.
    ZQToolAccessible::setEnabledKeepingFocus(slider_, context.sliderEnabled, this);
    slider_->setAccessibleName(texts.sliderName);
  }
  // Leaving manual mode in the middle of a drag hides the slider, which cancels the edit, so no
  // `manualReleased` follows.
  zqShowInPanel(slider_, context.manual);
  zqShowInPanel(target_, context.manual);

  // Updated in manual mode too, so the bar is already current when it takes the slider's place.
  bar_->setPercent(ZQFanPanelPresenters::barPercent(reading.rpm, reading.maximum));
  bar_->setAccessibleName(texts.barName);
  if (barValueText_) {
    // The value as text; Qt's bridge to the desktop's assistive technology carries numbers only, so the
    // description carries "未读取" where the number would say 0.
    bar_->setProperty("accessibleValue", texts.barValue);
    bar_->setAccessibleDescription(texts.barValue);
  } else {
    // No description is set in this case, so the bar's accessible interface offers this same
    // property as its description.
    bar_->setProperty("accessibleValue", texts.barShare);
  }
  zqShowInPanel(bar_, !context.manual);

  minimum_->setText(texts.minimum);
  maximum_->setText(texts.maximum);
}
