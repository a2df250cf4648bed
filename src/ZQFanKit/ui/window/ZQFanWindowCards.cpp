/*
 * Builds the window's two cards and keeps them in step with the state handed to `sync`. The
 * temperature card keeps readings, unit and search text in one source; a new sample and a typed
 * search both end in `refresh`, which derives the list from that source and writes every widget. A
 * picked unit goes the other way: it is only emitted, and the picker reads it back once a later
 * `sync` has stored it. The helper card supplies wording, visibility and surface through
 * overrides.
 */
#include "ZQFanWindowCards.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "ZQFanLocalization.h"
#include "ZQFanIconButtonLoadingRow.h"
#include "ZQFanPageModel.h"
#include "ZQFanPanelPresenters.h"
#include "ZQFanViewKit.h"
#include "ZQToolButton.h"
#include "ZQToolEnvironment.h"
#include "ZQToolSurface.h"
#include "ZQToolText.h"
#include "ZQToolTheme.h"

namespace {

using ZQFanViewKit::bare;
using ZQFanViewKit::lookup;

}  // namespace

// --- Helper card --------------------------------------------------------------------------------

ZQFanHelperCard::ZQFanHelperCard(QWidget* parent)
    : ZQFanHelperPanel({14, 12, 4, 8, 18, 12}, new ZQToolButton(QString(), ZQToolButton::Prominence::plain), parent) {
  setObjectName(QStringLiteral("helperCard"));
  button()->setObjectName(QStringLiteral("helperCardButton"));
  // The surface is painted by hand in `paintEvent`, so a change of the embedded state has to ask
  // for a repaint itself.
  ZQToolEnvironmentWatcher::watchEmbedded(this, [this](bool) { update(); });
  // In this constructor's body virtual calls already reach the overrides below; from the base
  // constructor they would not.
  sync(ZQFanHelperState{});
}

ZQFanPanelPresenters::HelperWording ZQFanHelperCard::wording(const ZQFanHelperState& state) const {
  return ZQFanPanelPresenters::helperCardWording(state.status, state.registrationLost);
}

QString ZQFanHelperCard::buttonAccessibleName(const ZQFanPanelPresenters::HelperWording& wording) const { return wording.button; }

// Visibility rests on the status and the fan count; `registrationLost` alters only the wording.
std::optional<bool> ZQFanHelperCard::wanted(const ZQFanHelperState& state) const {
  return ZQFanPanelPresenters::helperCardVisible(state.status, state.fanCount);
}

void ZQFanHelperCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  zqToolSurface(painter, zqContinuousRoundedRect(QRectF(rect()), 14), ZQToolSurface::input, this);
}

// --- Window temperature card ---------------------------------------------------------------------

ZQFanWindowTemperatureCard::ZQFanWindowTemperatureCard(ZQToolPickerBase::LabelFactory labelContent, QWidget* parent)
    : ZQToolCard(18, new QWidget, parent) {
  setObjectName(QStringLiteral("temperatureCard"));
  column_ = new QVBoxLayout(content());
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(14);

  header_ = new QHBoxLayout;
  const QFont heading = ZQToolTheme::font(13, QFont::DemiBold);
  title_ = new ZQToolText(QString(), heading, ZQToolForeground::primary(), ZQToolText::Wrap::none);
  header_->addWidget(zqFanSymbolText(QStringLiteral("thermometer.medium"), title_, heading, ZQToolForeground::primary()));
  count_ = new ZQToolText(QString(), ZQToolTheme::font(10), ZQToolForeground::secondary(), ZQToolText::Wrap::none);
  count_->setObjectName(QStringLiteral("sensorCount"));
  header_->addWidget(count_, 0, Qt::AlignVCenter);
  header_->addStretch(1);
  column_->addWidget(bare(header_));

  searchField_ = new ZQFanSearchField(ZQFanSearchField::Kind::window);
  column_->addWidget(searchField_);
  empty_ = new ZQToolText(QString(), ZQToolTheme::font(11), ZQToolForeground::secondary());
  empty_->setObjectName(QStringLiteral("sensorNote"));
  auto* emptyColumn = new QVBoxLayout;
  emptyColumn->addWidget(empty_);
  // The 12 above and below lie inside the box, not in the card's column, so they go away with the
  // text when the box is hidden.
  emptyBox_ = bare(emptyColumn);
  emptyColumn->setContentsMargins(0, 12, 0, 12);
  column_->addWidget(emptyBox_);
  rows_ = std::make_unique<ZQFanTemperatureRows>(
      column_, 3, ZQFanTemperatureRows::Style{4, false, false, 12, 10, ZQFanTemperatureRows::Reading::apart});

  // Made without label or options: the first `refresh` fills them in. The setter does not touch
  // `source_`, so the getter returns the old unit until `sync` brings the new one.
  picker_ = new ZQToolPicker<bool>(
      QString(),
      ZQToolBinding<bool>{[this] { return source_.fahrenheit; },
                          [this](const bool& fahrenheit) { emit fahrenheitChosen(fahrenheit); }},
      {}, 120, std::move(labelContent));
  picker_->setObjectName(QStringLiteral("unitPicker"));
  header_->addWidget(picker_, 0, Qt::AlignVCenter);

  connect(searchField_, &ZQFanSearchField::edited, this, &ZQFanWindowTemperatureCard::setSearch);
  // Has to come last, as `refresh` writes to the title, field, box, rows and picker without
  // checking them.
  refresh();
}

// `pickerRevision_` starts empty and so equals no revision, which makes the first call set the
// texts.
bool ZQFanWindowTemperatureCard::retranslatePicker() {
  if (pickerRevision_ == ZQFanLocalization::revision()) return false;
  pickerRevision_ = ZQFanLocalization::revision();
  picker_->setLabel(lookup("温度单位"));
  picker_->setOptions({ZQToolOption<bool>(lookup("摄氏度 °C"), false), ZQToolOption<bool>(lookup("华氏度 °F"), true)});
  return true;
}

void ZQFanWindowTemperatureCard::setSearch(const QString& search) {
  source_.search = search;
  refresh();
}

void ZQFanWindowTemperatureCard::sync(const std::vector<ZQTemperatureReading>& readings, bool fahrenheit) {
  // Kept because a search edit filters the readings again between two syncs.
  source_.readings = readings;
  source_.fahrenheit = fahrenheit;
  refresh();
}

// `retranslatePicker` stands first in the condition so that a unit change cannot short-circuit it.
// `shownFahrenheit_` starts empty, so the first pass counts as a change.
void ZQFanWindowTemperatureCard::refresh() {
  // The picker repaints only when what it shows changes, not with every sample.
  if (retranslatePicker() || shownFahrenheit_ != source_.fahrenheit) {
    shownFahrenheit_ = source_.fahrenheit;
    picker_->refresh();
    picker_->setToolTip(lookup(source_.fahrenheit ? "华氏度 °F" : "摄氏度 °C"));
  }
  const ZQFanSensorListModel list = source_.list();
  title_->setText(list.title);
  count_->setText(list.count);
  searchField_->setTexts(list.searchPlaceholder, list.clearSearch);
  // Also shows a search set by code through `setSearch`; typed text comes back unchanged.
  searchField_->setText(source_.search);
  empty_->setText(ZQFanPanelPresenters::windowTemperaturesEmptyText(source_.search));
  zqShowInPanel(emptyBox_, !list.matches);
  rows_->show(list.rows);
}
