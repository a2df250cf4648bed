/*
 * Builds and refreshes the card of a single fan. The constructor lays out the children once, with
 * empty texts, and wires the slider; `sync` then passes each reading through the `ZQFanPanel`
 * functions, which turn it into the texts, percentages and visibility the children show. Data
 * flows back only from the slider: edited values go to the service, and a finished edit goes
 * through `released` to a mode selection. The service and the preferences are held by reference
 * and must outlive the card.
 */
#include "ZQFanMenuFanCard.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

#include "ZQFanCommand.h"
#include "ZQFanControls.h"
#include "ZQFanLocalization.h"
#include "ZQFanPanelControls.h"
#include "ZQFanPanelPresenters.h"
#include "ZQFanPreferencesStore.h"
#include "ZQFanRotorAnimation.h"
#include "ZQFanRotorArtwork.h"
#include "ZQFanService.h"
#include "ZQFanStringTable.h"
#include "ZQToolSurface.h"
#include "ZQToolText.h"
#include "ZQToolTheme.h"

namespace {

QString formatted(std::string_view source, std::initializer_list<ZQFormatArgument> arguments) {
  return QString::fromStdString(ZQFanLocalization::format(source, arguments));
}

QFont badgeFont() { return ZQToolTheme::font(12, QFont::DemiBold); }

}  // namespace

ZQFanMenuBadge::ZQFanMenuBadge(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void ZQFanMenuBadge::setText(const QString& text) {
  // Equal text returns early, so a sample that leaves the percentage unchanged costs neither a
  // layout pass nor a repaint. New text needs both calls: `updateGeometry` because `sizeHint` is
  // measured from the text, `update` to redraw it.
  if (text == text_) return;
  text_ = text;
  updateGeometry();
  update();
}

QSize ZQFanMenuBadge::sizeHint() const {
  const QFontMetrics metrics(badgeFont());
  // A text 30 wide asks for 49: the room beyond the text's advance is 1 + 18, which `paintEvent`
  // splits between the two sides by centring.
  return {metrics.horizontalAdvance(text_) + 1 + 18, metrics.height() + 10};
}

void ZQFanMenuBadge::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF bounds(rect());
  painter.fillPath(zqContinuousRoundedRect(bounds, bounds.height() / 2), ZQToolTheme::softBlue());
  painter.setFont(badgeFont());
  painter.setPen(ZQToolTheme::blue());
  zqDrawText(painter, rect(), Qt::AlignCenter, text_, layoutDirection());
}

ZQFanMenuFanCard::ZQFanMenuFanCard(std::int64_t fanId, ZQFanService& fans, ZQFanPreferencesStore& settings,
                                   QWidget* parent)
    : ZQFanMenuCard(11, parent), fanId_(fanId), fans_(fans), settings_(settings) {
  setObjectName(QStringLiteral("fanCard:%1").arg(fanId));

  auto* header = new QHBoxLayout;
  header->setSpacing(12);
  rotor_ = new ZQFanRotorAnimation(ZQFanRotorArtwork::frames());
  rotor_->setFixedSize(rotorSide, rotorSide);
  header->addWidget(rotor_, 0, Qt::AlignVCenter);

  auto* titles = new QVBoxLayout;
  titles->setSpacing(4);
  name_ = new ZQToolText(QString(), ZQToolTheme::font(11, QFont::Medium), ZQToolForeground::secondary(),
                         ZQToolText::Wrap::none);
  titles->addWidget(name_);
  auto* speedRow = new QHBoxLayout;
  speedRow->setSpacing(4);
  speed_ = new ZQToolText(QString(), ZQToolTheme::font(25, QFont::DemiBold), ZQToolForeground::primary(),
                          ZQToolText::Wrap::none);
  unit_ = new ZQToolText(QString(), ZQToolTheme::font(10), ZQToolForeground::secondary(), ZQToolText::Wrap::none);
  // Fixed sizes keep the unit right beside the number; the stretch at the end of the row takes the
  // spare width.
  speed_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  unit_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  speedRow->addWidget(speed_, 0, Qt::AlignBottom);
  // The unit sits on the speed's baseline: lift it by the difference of the two descents.
  unit_->setContentsMargins(0, 0, 0, QFontMetrics(speed_->font()).descent() - QFontMetrics(unit_->font()).descent());
  speedRow->addWidget(unit_, 0, Qt::AlignBottom);
  speedRow->addStretch(1);
  titles->addLayout(speedRow);
  header->addLayout(titles, 1);
  header->addSpacing(8);
  badge_ = new ZQFanMenuBadge;
  header->addWidget(badge_, 0, Qt::AlignVCenter);
  column()->addLayout(header);

  slider_ = new ZQFanSlider;
  slider_->setObjectName(QStringLiteral("fanSlider:%1").arg(fanId));
  column()->addWidget(slider_);
  target_ = new ZQToolText(QString(), ZQToolTheme::font(10), ZQToolForeground::secondary(), ZQToolText::Wrap::none);
  column()->addWidget(target_);
  bar_ = new ZQFanSpeedBar(ZQFanSpeedBarStyle::capsule());
  bar_->setObjectName(QStringLiteral("fanBar:%1").arg(fanId));
  column()->addWidget(bar_);

  auto* footer = new QHBoxLayout;
  const QFont small = ZQToolTheme::font(9);
  minimum_ = new ZQToolText(QString(), small, ZQToolForeground::secondary(), ZQToolText::Wrap::none);
  maximum_ = new ZQToolText(QString(), small, ZQToolForeground::secondary(), ZQToolText::Wrap::none);
  maximum_->setAlignment(Qt::AlignTrailing);
  footer->addWidget(minimum_);
  footer->addStretch(1);
  footer->addWidget(maximum_);
  column()->addLayout(footer);

  connect(slider_, &ZQFanSlider::valueEdited, this, [this](double value) { fans_.setManualPercentage(fanId_, value); });
  // Only the end of an edit that was not cancelled reaches `released`. The percentages went to the
  // service through `valueEdited`, so the selection carries just the mode and the curve.
  connect(slider_, &ZQFanSlider::editingChanged, this, [this](bool editing) {
    if (!editing && !slider_->cancelled()) released();
  });
}

void ZQFanMenuFanCard::released() {
  // The curve is read when the selection starts, as stored; the service normalizes it.
  zqStartTask(this, fans_.select(ZQFanMode::manual, settings_.preferences().curve));
}

void ZQFanMenuFanCard::sync(const ZQFanReading& reading, const ZQFanMenuCardContext& context) {
  // The rotor takes a plain number, so a missing, infinite or NaN speed becomes 0 here. The texts
  // below get the optional itself and can tell a missing reading from a real 0.
  const double rpm = reading.rpm && std::isfinite(*reading.rpm) ? *reading.rpm : 0;
  rotor_->setRpm(rpm);
  rotor_->setAnimates(context.animates);

  const QString name = QString::fromStdString(reading.localizedName());
  name_->setText(name);
  speed_->setText(ZQFanPanel::speedText(reading.rpm));
  unit_->setText(ZQFanStringTable::text("RPM"));
  const auto percent = ZQFanPanel::percentNumber(reading.rpm, reading.maximum);
  badge_->setText(percent ? zqFanPercentText(*percent) : ZQFanPanel::dash);

  const bool slider = ZQFanPanel::menuShowsSlider(context.selectedMode, fans_.mode(), reading);
  const double stored = ZQFanPanel::storedPercent(fans_.manualPercentages(), reading.id);
  // Slider and target text are refreshed only while they are to be shown. Otherwise they keep
  // their last contents, and they catch up in the pass that shows them again, before
  // `zqShowInPanel` runs.
  if (slider) {
    const double minimumPercent = reading.minimumPercent();
    // The range goes first, so the value, worked out from the same minimum, meets the current
    // limits and not those of the last sample. During an edit the slider's value is left alone,
    // while the target text still follows the stored percentage.
    slider_->setRange(minimumPercent, 100);
    if (!slider_->editing()) slider_->setValue(ZQFanPanel::sliderValue(stored, minimumPercent));
    slider_->setEnabled(ZQFanPanel::sliderEnabled(fans_.busy(), fans_.helperStatus()));
    slider_->setAccessibleName(formatted("%@目标转速百分比", {name.toStdString()}));
    target_->setText(ZQFanPanel::targetText(reading, stored));
  }
  zqShowInPanel(slider_, slider);
  zqShowInPanel(target_, slider);

  bar_->setPercent(ZQFanPanel::barPercent(reading.rpm, reading.maximum));
  bar_->setAccessibleName(formatted("%@实际转速占比", {name.toStdString()}));
  // The value as text; Qt's bridge to the desktop's assistive technology carries numbers only, so the
  // description carries "未读取" where the number would say 0.
  const QString barValue = ZQFanPanel::barAccessibleValue(reading.rpm, reading.maximum);
  bar_->setProperty("accessibleValue", barValue);
  bar_->setAccessibleDescription(barValue);
  // The opposite of the slider's condition, so the bar and the slider take turns in the card.
  zqShowInPanel(bar_, !slider);

  minimum_->setText(ZQFanPanel::minimumText(reading.minimum));
  maximum_->setText(ZQFanPanel::maximumText(reading.maximum));
}

// `isHidden` asks about the slider itself, so the answer holds even while the popover is closed;
// `isVisible` would be false then.
bool ZQFanMenuFanCard::showsSlider() const { return !slider_->isHidden(); }
QString ZQFanMenuFanCard::nameText() const { return name_->text(); }
QString ZQFanMenuFanCard::speedText() const { return speed_->text(); }
QString ZQFanMenuFanCard::targetText() const { return target_->text(); }
QString ZQFanMenuFanCard::minimumText() const { return minimum_->text(); }
QString ZQFanMenuFanCard::maximumText() const { return maximum_->text(); }
