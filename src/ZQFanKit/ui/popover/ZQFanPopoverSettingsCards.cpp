/*
 * Builds the popover's three settings cards, each wired in the same way. A constructor creates the
 * widgets with empty texts, connects their signals to the card's own and calls `retranslate()` for
 * the fixed texts; `sync()` then brings in the values that change. User actions only go out as
 * signals, and what a card shows of the service or store changes when the popover calls `sync()`
 * again. A language change needs both calls, since some texts, such as the curve's status, are
 * looked up during `sync()`.
 */
#include "ZQFanPopoverSettingsCards.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "ZQFanCurveEditor.h"
#include "ZQFanLocalization.h"
#include "ZQFanViewKit.h"
#include "ZQFanMenuDisplayPicker.h"
#include "ZQFanSwitchSpeedBarSpinner.h"
#include "ZQFanPanelPresenters.h"
#include "ZQToolText.h"
#include "ZQToolTheme.h"
#include "ZQFanPanelColor.h"

namespace {

using ZQFanViewKit::lookup;

// Made without a parent; the widget whose layout receives it becomes its owner.
ZQToolText* text(qreal size, ZQToolForeground foreground = ZQToolForeground::primary(),
                 ZQToolText::Wrap wrap = ZQToolText::Wrap::none) {
  return new ZQToolText(QString(), ZQToolTheme::font(size), foreground, wrap);
}

// A title over a detail (spacing 3), then a gap of at least `gap` and the trailing control.
QHBoxLayout* settingRow(ZQToolText* title, ZQToolText* detail, QWidget* control, int spacing, int gap) {
  // The row is built loose. Its widgets get their parent when the caller adds the row to the
  // card's column, so a row that is never added would leave them without an owner.
  auto* row = new QHBoxLayout;
  row->setSpacing(spacing);
  // `detail` may be null, as for the language and unit rows; the title then stands alone, centred
  // against the control.
  if (detail) {
    auto* titles = new QVBoxLayout;
    titles->setSpacing(3);
    titles->addWidget(title);
    titles->addWidget(detail);
    row->addLayout(titles, 1);
  } else {
    row->addWidget(title, 1, Qt::AlignVCenter);
  }
  // The gap comes on top of the row's own spacing: the display picker's 10 and 5 keep it farther
  // from its texts than the 6 and 0 of the other rows.
  row->addSpacing(gap);
  row->addWidget(control, 0, Qt::AlignVCenter);
  return row;
}

}  // namespace

ZQToolLabel* zqFanPopoverSectionTitle(const QString& title, const QString& symbol) {
  auto* label = new ZQToolLabel(symbol, title, ZQToolTheme::font(12, QFont::DemiBold),
                                ZQToolForeground::color(ZQToolTheme::blue()));
  // Keeps the symbol's name readable from outside as a property, as the icon button does.
  label->setProperty("symbol", symbol);
  return label;
}

// --- Display and monitoring ----------------------------------------------------------------------

ZQFanPopoverDisplaySettings::ZQFanPopoverDisplaySettings(QWidget* parent)
    : ZQFanPopoverCard(16, parent), controls_(ZQFanPanelPresenters::preferenceTexts()) {
  setObjectName(QStringLiteral("displaySettings"));
  heading_ = zqFanPopoverSectionTitle(QString(), QStringLiteral("thermometer.medium"));
  column()->addWidget(heading_);

  // A row's text too long for it (in Arabic or French, say) wraps; one that fits keeps its single line.
  const auto asNeeded = ZQToolText::Wrap::asNeeded;
  languageTitle_ = text(12, ZQToolForeground::primary(), asNeeded);
  column()->addLayout(settingRow(languageTitle_, nullptr, controls_.languagePicker(), 6, 0));
  unitTitle_ = text(12, ZQToolForeground::primary(), asNeeded);
  column()->addLayout(settingRow(unitTitle_, nullptr, controls_.unitPicker(), 6, 0));
  animationTitle_ = text(12, ZQToolForeground::primary(), asNeeded);
  animationDetail_ = text(10, ZQToolForeground::secondary(), asNeeded);
  column()->addLayout(settingRow(animationTitle_, animationDetail_, controls_.animationSwitch(), 6, 0));
  displaysTitle_ = text(12, ZQToolForeground::primary(), asNeeded);
  displaysDetail_ = text(10, ZQToolForeground::secondary(), asNeeded);
  column()->addLayout(settingRow(displaysTitle_, displaysDetail_, controls_.displayPicker(), 10, 5));

  error_ = new ZQFanPopoverErrorBanner;
  column()->addWidget(error_);

  // Passed on unchanged, signal to signal; the card neither stores nor applies the edit.
  connect(&controls_, &ZQFanPreferenceControls::edited, this, &ZQFanPopoverDisplaySettings::edited);
  retranslate();
}

// Covers the card's own labels and the texts inside the controls. The error banner is not
// included: it re-reads its text in `setError()`, through `sync()`.
void ZQFanPopoverDisplaySettings::retranslate() {
  heading_->setTitle(lookup("显示与监测"));
  languageTitle_->setText(lookup("语言"));
  unitTitle_->setText(lookup("温度单位"));
  animationTitle_->setText(lookup("风扇动画"));
  animationDetail_->setText(lookup("随实际转速旋转"));
  displaysTitle_->setText(lookup("菜单栏显示"));
  displaysDetail_->setText(lookup("可多选，每 3 秒轮播"));
  controls_.setTexts(ZQFanPanelPresenters::preferenceTexts());
}

// An empty `storeError` hides the banner, so each call must pass the error still in force, not
// just a new one.
void ZQFanPopoverDisplaySettings::sync(const ZQFanPreferences& preferences, const ZQFanSnapshot& snapshot,
                                       const std::optional<std::string>& storeError) {
  controls_.sync(preferences, snapshot);
  error_->setError(storeError);
}

// --- Fan control ---------------------------------------------------------------------------------

ZQFanPopoverControlSettings::ZQFanPopoverControlSettings(QWidget* parent) : ZQFanPopoverCard(12, parent) {
  setObjectName(QStringLiteral("controlSettings"));
  heading_ = zqFanPopoverSectionTitle(QString(), QStringLiteral("lock.shield"));
  column()->addWidget(heading_);

  // A widget of its own rather than a bare layout, so that `sync()` can hide the label and button
  // together.
  enabledRow_ = new QWidget;
  auto* row = new QHBoxLayout(enabledRow_);
  // Without this the layout's default margins would indent the row against the card's other
  // elements.
  row->setContentsMargins(0, 0, 0, 0);
  enabledLabel_ = new ZQToolLabel(QStringLiteral("checkmark.circle.fill"), QString(), ZQToolTheme::font(11),
                                  ZQFanPanelColor::greenForeground());
  row->addWidget(enabledLabel_, 0, Qt::AlignVCenter);
  row->addStretch(1);
  disable_ = new ZQFanPopoverActionButton(ZQFanPopoverActionButton::Kind::plain);
  disable_->setObjectName(QStringLiteral("disableService"));
  row->addWidget(disable_, 0, Qt::AlignVCenter);
  // The click only asks. The row stays until a `sync()` reports another status.
  connect(disable_, &QAbstractButton::clicked, this, &ZQFanPopoverControlSettings::disableRequested);
  column()->addWidget(enabledRow_);

  prompt_ = new ZQFanPopoverHelperPrompt;
  column()->addWidget(prompt_);
  connect(prompt_, &ZQFanHelperPanel::enableRequested, this, &ZQFanPopoverControlSettings::enableRequested);
  note_ = text(10, ZQToolForeground::secondary(), ZQToolText::Wrap::words);
  column()->addWidget(note_);
  error_ = new ZQFanPopoverErrorBanner;
  column()->addWidget(error_);

  retranslate();
}

void ZQFanPopoverControlSettings::retranslate() {
  heading_->setTitle(lookup("风扇控制"));
  enabledLabel_->setTitle(lookup("控制服务已启用"));
  disable_->setText(lookup("停用"));
  // The accessible name was set at construction from an empty text and is assigned separately from
  // the text, so it is renewed after each change.
  disable_->setAccessibleName(disable_->text());
  note_->setText(lookup("退出、睡眠或连接中断时，自动交还系统调速。"));
}

// Exactly one of the enabled row and the prompt is chosen here: any status other than `enabled`
// brings up the prompt. The constructor does not choose, so a first `sync()` is needed before the
// card is shown.
void ZQFanPopoverControlSettings::sync(const ZQFanHelperState& state, const std::optional<std::string>& error) {
  const bool enabled = state.status == ZQFanHelperStatus::enabled;
  // While the service is busy the button takes no further press.
  disable_->setEnabled(!state.busy);
  zqShowInPanel(enabledRow_, enabled);
  // Updated even when about to be hidden, so the prompt is current whenever it appears.
  prompt_->sync(state);
  zqShowInPanel(prompt_, !enabled);
  error_->setError(error);
}

// Asks for the row's own hidden flag. `isVisible()` would also be false whenever the popover
// itself is not on screen.
bool ZQFanPopoverControlSettings::showsEnabledRow() const { return !enabledRow_->isHidden(); }

// --- Custom curve --------------------------------------------------------------------------------

ZQFanPopoverCurveSettings::ZQFanPopoverCurveSettings(QWidget* parent) : ZQFanPopoverCard(14, parent) {
  setObjectName(QStringLiteral("curveSettings"));
  editor_ = new ZQFanCurveEditor(ZQFanCurveEditorModel::texts());
  column()->addWidget(editor_);
  auto* row = new QHBoxLayout;
  status_ = text(10, ZQToolForeground::secondary(), ZQToolText::Wrap::asNeeded);
  // The status takes the spare width, which holds the button at the far end at its own size.
  row->addWidget(status_, 1, Qt::AlignVCenter);
  apply_ = new ZQFanPopoverActionButton(ZQFanPopoverActionButton::Kind::prominent);
  apply_->setObjectName(QStringLiteral("applyCurve"));
  row->addWidget(apply_, 0, Qt::AlignVCenter);
  column()->addLayout(row);
  // Two separate routes: changes made in the editor go out as `edited` with their content, while a
  // press on the button goes out as `applyRequested` and carries no curve.
  connect(apply_, &QAbstractButton::clicked, this, &ZQFanPopoverCurveSettings::applyRequested);
  connect(editor_, &ZQFanCurveEditor::edited, this, &ZQFanPopoverCurveSettings::edited);
  retranslate();
}

// The status line is left out because its text depends on the mode, which the card does not keep;
// `sync()` renews it.
void ZQFanPopoverCurveSettings::retranslate() {
  editor_->setTexts(ZQFanCurveEditorModel::texts());
  apply_->setText(lookup("应用曲线"));
  apply_->setAccessibleName(apply_->text());
}

// The caller decides whether the button can be pressed; the card does not work it out from the
// mode or the snapshot.
void ZQFanPopoverCurveSettings::sync(const ZQFanCurve& stored, bool fahrenheit, const ZQFanSnapshot& snapshot,
                                     ZQFanMode mode, bool applyEnabled) {
  editor_->sync(stored, fahrenheit, snapshot);
  status_->setText(ZQFanPanelPresenters::curveStatusText(mode));
  apply_->setEnabled(applyEnabled);
}

// Empty until the first `sync()`, as the constructor sets no status.
QString ZQFanPopoverCurveSettings::statusText() const { return status_->text(); }
