/*
 * Builds the fan window from a scrolling dashboard and a settings panel that share one preferences
 * store and one fan service, both held by reference and so required to outlive the widgets.
 * Control runs in a circle: a user's action becomes a store edit or a service task, and `sync`
 * then reads both sources again and writes the widgets. Each panel first builds its widgets, then
 * follows the sources, then runs `retranslate` and `sync`, which use the widgets without null
 * checks. The dashboard also keeps a mode choice of its own and the last page model, which the
 * mode tabs consult.
 */
#include "ZQFanWindowViews.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

#include "ZQFanAdaptiveGridLayout.h"
#include "ZQFanCommand.h"
#include "ZQFanSliderAndSearchField.h"
#include "ZQFanCurveEditor.h"
#include "ZQFanLanguageEvents.h"
#include "ZQFanLocalization.h"
#include "ZQFanViewKit.h"
#include "ZQFanMenuDisplayPicker.h"
#include "ZQFanIconButtonLoadingRow.h"
#include "ZQFanPanelColor.h"
#include "ZQFanModeTabs.h"
#include "ZQFanSwitchSpeedBarSpinner.h"
#include "ZQFanPanelPresenters.h"
#include "ZQFanPickerText.h"
#include "ZQFanPreferencesStore.h"
#include "ZQFanPageSources.h"
#include "ZQFanSamplingConsumer.h"
#include "ZQFanService.h"
#include "ZQFanStringTable.h"
#include "ZQFanWindowCards.h"
#include "ZQToolButton.h"
#include "ZQToolEnvironment.h"
#include "ZQToolPicker.h"
#include "ZQToolSettings.h"
#include "ZQToolStandaloneRoot.h"
#include "ZQToolSurface.h"
#include "ZQToolText.h"
#include "ZQToolTheme.h"

namespace {

using ZQFanViewKit::lookup;
using ZQFanViewKit::format;

QFont sized(qreal size, QFont::Weight weight = QFont::Normal) { return ZQToolTheme::font(size, weight); }

using ZQFanViewKit::bare;
using ZQFanViewKit::column;

// A card given several views does not stack them: each view gets the card's padding and surface of its
// own, and the cards sit `spacing` apart as the views would in the page's column.
QWidget* cardList(qreal padding, std::initializer_list<QWidget*> contents, int spacing) {
  // The dashboard passes its column's own spacing (16), so cards made here stand as far apart as
  // its other rows, yet the returned widget shows or hides them together.
  auto* cards = column(spacing);
  for (QWidget* content : contents) cards->addWidget(new ZQToolCard(padding, content));
  return bare(cards);
}

// An orange error line: the symbol and the text, wrapping, plain text.
QWidget* errorLine(ZQToolText*& text) {
  // Gives back two widgets: the returned box, to be shown and hidden, and through `text` the label
  // inside it, to be reworded. The member passed as `text` is set only by this call.
  text = new ZQToolText(QString(), sized(11), ZQFanPanelColor::orangeForeground());
  return zqFanSymbolText(QStringLiteral("exclamationmark.circle"), text, sized(11),
                         ZQFanPanelColor::orangeForeground());
}

// Without an error the label keeps its last text and only the box is hidden. `box` and `label` may
// be the same widget, as for the service's error.
void showError(QWidget* box, ZQToolText* label, const std::optional<std::string>& error) {
  if (error) label->setText(ZQFanPanelPresenters::errorText(*error));
  zqShowInPanel(box, error.has_value());
}

// The settings panel's divider: a hairline at half opacity.
class HalfDivider : public QWidget {
 public:
  HalfDivider() { setFixedHeight(1); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    QColor line = ZQToolTheme::ink(this);
    // Sets the alpha to 0.05, half of a 0.1 line, replacing the ink's own. The ink is read at each
    // paint, so a repaint picks up a changed theme.
    line.setAlphaF(0.1 * 0.5);
    painter.fillRect(rect(), line);
  }
};

// Returns a factory and not a label, so the label is made when the picker calls it.
ZQToolPickerBase::LabelFactory sharedLabel() {
  return [] { return zqFanSharedPickerLabel(); };
}

}  // namespace

// --- Fan card ------------------------------------------------------------------------------------

namespace {

// Used for every fan card and for the rotor size rendered ahead in the dashboard's constructor, so
// a changed `rotorSide` reaches both. The designated initialisers have to follow the order in
// which `Look` declares its fields.
ZQFanSpeedCard::Look windowCardLook() {
  return {.spacing = 16,
          .rotorSide = 66,
          .artwork = &ZQFanWindowRotorArtwork::frames,
          .headerSpacing = 15,
          .titleSpacing = 5,
          .titleAlignment = Qt::AlignVCenter,
          .nameFont = sized(13, QFont::Medium),
          .nameInk = ZQToolForeground::primary(),
          .speedSpacing = 5,
          .speedFont = sized(27, QFont::DemiBold),
          .unitFont = sized(11),
          .percent = ZQFanSpeedCard::Percent::text,
          .percentGap = 0,
          .bar = ZQFanSpeedBarStyle::linear(),
          .barValueText = false,
          .limitFont = sized(10),
          .footer = ZQFanSpeedCard::Footer::halves};
}

}  // namespace

// The speed card is needed twice, as the base's content and as `speedCard_`. The base is
// initialised before the member, so a private constructor takes the finished card and hands it to
// both.
ZQFanWindowFanCard::ZQFanWindowFanCard(std::int64_t fanId, QWidget* parent)
    : ZQFanWindowFanCard(new ZQFanSpeedCard(fanId, windowCardLook()), parent) {
  setObjectName(QStringLiteral("fanCard:%1").arg(fanId));
}

ZQFanWindowFanCard::ZQFanWindowFanCard(ZQFanSpeedCard* speedCard, QWidget* parent)
    : ZQToolCard(18, speedCard, parent), speedCard_(speedCard) {}

// --- Dashboard -----------------------------------------------------------------------------------

ZQFanDashboard::ZQFanDashboard(ZQFanPreferencesStore& settings, ZQFanService& fans, QWidget* parent)
    : ZQToolScrollArea(nullptr, Indicator::asNeeded, parent),
      settings_(settings),
      fans_(fans),
      choice_(ZQFanTabRule::movesAtOnce, fans.mode()) {
  setObjectName(QStringLiteral("dashboard"));
  auto* page = new QWidget;
  // Set before any part is built: the build functions below append to this column and read its
  // spacing.
  column_ = new QVBoxLayout(page);
  column_->setContentsMargins(20, 20, 20, 20);
  column_->setSpacing(16);

  column_->addWidget(buildHeading());
  errorBox_ = errorLine(error_);
  errorBox_->setObjectName(QStringLiteral("errorLabel"));
  error_->setObjectName(QStringLiteral("errorText"));
  column_->addWidget(errorBox_);
  helper_ = new ZQFanHelperCard;
  column_->addWidget(helper_);
  // The enabled callback reads `model_` each time it is called, so the tabs follow the latest
  // `sync` without being handed the model.
  tabs_ = new ZQFanModeTabs(
      choice_.choice(), ZQFanModeTabs::Style::embedded, ZQFanModeTabs::Motion::glides, ZQFanPanelPresenters::modeTabTexts(),
      [this](ZQFanMode m) { return model_.tabEnabled(m); }, [this](ZQFanMode m) { choose(m); });
  tabs_->setObjectName(QStringLiteral("modeTabs"));
  column_->addWidget(tabs_);
  // These calls append to the page, so their place here decides the order of rows: fans below the
  // tabs, then the curve, then the temperatures.
  buildFanRows();
  buildCurveCard();
  temperatures_ = new ZQFanWindowTemperatureCard(sharedLabel());
  column_->addWidget(temperatures_);
  // Takes the height left over, so that the rows stay at the top of a tall window.
  column_->addStretch(1);
  // The page shows the background of whatever hosts the dashboard.
  setContent(page);
  setAutoFillBackground(false);

  // The rotors' frames, rendered beside the main thread from here on and waited for by the first
  // paint, so that the rotors' turns render nothing on it; above all at a pixel ratio of 2, where they
  // cost four times as much.
  const double rotorSide = windowCardLook().rotorSide;
  // The size is in logical units: a side of 66 at a ratio of 2 means 132 device pixels. The
  // application's ratio is the highest of all screens and is known before the page has a window.
  ZQFanWindowRotorArtwork::frames().prepare(QSizeF(rotorSide, rotorSide), qApp->devicePixelRatio(),
                                            QGuiApplication::layoutDirection());

  follow();
  retranslate();
  sync();
}

// Pairs with `prepare` in the constructor. A destructor's body runs before the members and child
// widgets are destroyed, so they still exist during this call.
ZQFanDashboard::~ZQFanDashboard() { ZQFanWindowRotorArtwork::frames().finishPreparing(); }

// The title over the status line; the hottest CPU and GPU over the uptime; the refresh button.
QWidget* ZQFanDashboard::buildHeading() {
  auto* heading = new QHBoxLayout;
  heading->setSpacing(16);
  auto* titles = column(5);
  title_ = new ZQToolLabel(QStringLiteral("fanblades"), QString(), sized(18, QFont::DemiBold));
  titles->addWidget(title_);
  status_ = new ZQToolText(QString(), sized(11), ZQToolForeground::secondary());
  status_->setObjectName(QStringLiteral("statusLine"));
  titles->addWidget(status_);
  // The titles alone have a stretch factor, so they take the spare width and push the readings and
  // the button to the trailing edge.
  heading->addWidget(bare(titles), 1, Qt::AlignVCenter);
  auto* readings = column(6);
  auto* summaries = new QHBoxLayout;
  summaries->setSpacing(12);
  // Index 0 is the CPU and 1 the GPU; `sync` writes the values by the same indices. The two
  // captions are not looked up, so `retranslate` leaves them alone.
  for (int i = 0; i < 2; ++i) {
    auto* pair = new QHBoxLayout;
    pair->setSpacing(4);
    pair->addWidget(new ZQToolText(i == 0 ? QStringLiteral("CPU") : QStringLiteral("GPU"), sized(11),
                                   ZQToolForeground::secondary(), ZQToolText::Wrap::none));
    summaryValues_[i] = new ZQToolText(QString(), sized(11, QFont::DemiBold), ZQToolForeground::primary(),
                                       ZQToolText::Wrap::none);
    summaryValues_[i]->setObjectName(i == 0 ? QStringLiteral("summary:CPU") : QStringLiteral("summary:GPU"));
    pair->addWidget(summaryValues_[i]);
    summaries->addWidget(bare(pair));
  }
  readings->addWidget(bare(summaries), 0, Qt::AlignTrailing);
  uptime_ = new ZQToolText(QString(), sized(10), ZQToolForeground::secondary(), ZQToolText::Wrap::none);
  uptime_->setObjectName(QStringLiteral("uptimeLine"));
  readings->addWidget(uptime_, 0, Qt::AlignTrailing);
  heading->addWidget(bare(readings), 0, Qt::AlignVCenter);
  refresh_ = new ZQFanIconButton(QStringLiteral("arrow.clockwise"), QString());
  refresh_->setObjectName(QStringLiteral("refresh"));
  heading->addWidget(refresh_, 0, Qt::AlignVCenter);
  // Nothing is written to the page here; new readings reach it through `sync`.
  connect(refresh_, &QAbstractButton::clicked, this, [this] { zqStartTask(this, fans_.refresh()); });
  return bare(heading);
}

// The no-fan card and the loading row, then the grid of fan cards, kept by fan id.
void ZQFanDashboard::buildFanRows() {
  noFansTitle_ = new ZQToolLabel(QStringLiteral("leaf"), QString(), sized(14, QFont::DemiBold));
  noFansDetail_ = new ZQToolText(QString(), sized(11), ZQToolForeground::secondary());
  // Both labels go into one widget, so a single call in `sync` shows or hides the two cards.
  noFans_ = cardList(18, {noFansTitle_, noFansDetail_}, column_->spacing());
  noFans_->setObjectName(QStringLiteral("noFanCard"));
  column_->addWidget(noFans_);
  loading_ = new ZQFanLoadingRow(QString(), 8, QMargins(0, 14, 0, 14));
  loading_->setObjectName(QStringLiteral("loadingRow"));
  column_->addWidget(loading_);

  gridBox_ = new QWidget;
  gridBox_->setObjectName(QStringLiteral("fanGrid"));
  grid_ = new ZQFanAdaptiveGridLayout(minimumColumnWidth, gridSpacing, gridBox_);
  grid_->setContentsMargins(0, 0, 0, 0);
  column_->addWidget(gridBox_);
  // The factory makes the card for a fan id and wires it up once. Dragging and letting go are
  // separate: `manualEdited` stores a percentage for one fan, while `manualReleased` selects
  // manual mode for the whole dashboard. The lambda uses `gridBox_`, which therefore has to exist
  // before a card is asked for.
  cards_ = std::make_unique<Cards>(grid_, [this](std::int64_t fanId) {
    auto* card = new ZQFanWindowFanCard(fanId, gridBox_);
    connect(card->speedCard(), &ZQFanSpeedCard::manualEdited, this,
            [this](std::int64_t id, double percent) { fans_.setManualPercentage(id, percent); });
    connect(card->speedCard(), &ZQFanSpeedCard::manualReleased, this,
            [this] { select(ZQFanMode::manual); });
    return card;
  });
}

// The curve editor and, below it, the note and "应用曲线": two cards, shown while the plan is custom.
void ZQFanDashboard::buildCurveCard() {
  curve_ = new ZQFanCurveEditor(ZQFanCurveEditorModel::texts());
  // An edit is stored at once but selects no mode; that is left to the apply button below.
  connect(curve_, &ZQFanCurveEditor::edited, this, [this](const ZQFanPreferencesEdit& edit) { settings_.editPreferences(edit); });
  auto* applyRow = new QHBoxLayout;
  applyRow->setContentsMargins(0, 12, 0, 0);
  curveNote_ = new ZQToolText(QString(), sized(10), ZQToolForeground::secondary());
  apply_ = new ZQToolButton(QString(), ZQToolButton::Prominence::prominent);
  apply_->setObjectName(QStringLiteral("applyCurve"));
  applyRow->addWidget(curveNote_, 1, Qt::AlignVCenter);
  applyRow->addWidget(apply_, 0, Qt::AlignVCenter);
  // A card's content is a widget, so the row's layout needs one around it.
  auto* applyBox = new QWidget;
  applyBox->setLayout(applyRow);
  curveCard_ = cardList(18, {curve_, applyBox}, column_->spacing());
  curveCard_->setObjectName(QStringLiteral("curveCard"));
  column_->addWidget(curveCard_);
  connect(apply_, &QAbstractButton::clicked, this, [this] { select(ZQFanMode::custom); });
}

// How the dashboard follows its sources. Not the only route into it: some of its parts also hear the
// language, the sampling consumers or the store on their own.
void ZQFanDashboard::follow() {
  // `manualChanged` is made from `*cards_`, so `buildFanRows` has to run before this. The
  // callbacks capture `this` and may write to any part of the page, which is why `follow` comes
  // after all the build functions.
  zqFanFollowSources(this, fans_, settings_, nullptr,
                     {.retranslate = [this] { retranslate(); },
                      .sync = [this] { sync(); },
                      .manualChanged = zqFanDrawStoredPercentages(*cards_),
                      .choice = &choice_,
                      .followsVisibility = true,
                      .consumer = "dashboard"});
  // Rotors follow the reduce-motion value as well.
  ZQToolEnvironmentWatcher::watchReduceMotion(this, [this](bool) { sync(); });
  connect(helper_, &ZQFanHelperPanel::enableRequested, this, [this] { zqStartTask(this, fans_.enableHelper()); });
  // The card only reports the pick. Storing it here lets the next `sync` hand the unit to the
  // temperatures, the summary and the curve alike.
  connect(temperatures_, &ZQFanWindowTemperatureCard::fahrenheitChosen, this, [this](bool fahrenheit) {
    settings_.editPreferences([&](ZQFanPreferences& p) { p.fahrenheit = fahrenheit; });
  });
}

// For a press on a tab, as against `select`, which serves actions that imply a mode: releasing a
// manual slider or applying the curve. Both work on the same `choice_` and pass `sync`, so the
// page can be drawn again when the choice moves.
void ZQFanDashboard::choose(ZQFanMode mode) { zqFanPressTab(this, fans_, settings_, choice_, mode, [this] { sync(); }); }

void ZQFanDashboard::select(ZQFanMode mode) {
  zqFanSelectMode(this, fans_, settings_, choice_, mode, [this] { sync(); });
}

// Sets the texts that depend on the language alone. The status line, uptime, error and the tabs'
// accessible name come from the model and are written by `sync`.
void ZQFanDashboard::retranslate() {
  title_->setTitle(lookup("风扇与温度"));
  refresh_->setToolTip(lookup("刷新传感器"));
  refresh_->setAccessibleName(lookup("刷新风扇与温度"));
  tabs_->setTexts(ZQFanPanelPresenters::modeTabTexts());
  noFansTitle_->setTitle(lookup("这台 Mac 没有内置风扇"));
  noFansDetail_->setText(lookup("可以查看温度，无需设置转速。"));
  loading_->setText(lookup("正在读取风扇与温度…"));
  curve_->setTexts(ZQFanCurveEditorModel::texts());
  curveNote_->setText(lookup("编辑后应用曲线，所有风扇按所选温度独立计算转速。"));
  apply_->setText(lookup("应用曲线"));
}

// Reads every source once, derives one model and writes the widgets from it, so the parts of the
// page agree with each other. The mode comes from `choice_` and not straight from the service,
// because the dashboard keeps its own choice.
void ZQFanDashboard::sync() {
  const ZQFanPageSources sources = zqFanReadSources(fans_, settings_, choice_.choice(), zqFanMayMove(this));
  // Stored before any widget is touched: the tabs' callback reads `model_`, and `refreshEnabled`
  // further down would otherwise ask the previous one.
  model_ = zqFanPageModel(sources, choice_.rule());
  const ZQFanPageModel& model = model_;
  status_->setText(model.statusLine);
  summaryValues_[0]->setText(ZQFanPanelPresenters::summaryValue(model.hottestCPU, model.fahrenheit));
  summaryValues_[1]->setText(ZQFanPanelPresenters::summaryValue(model.hottestGPU, model.fahrenheit));
  uptime_->setText(model.uptimeLine);
  // The text is replaced only when there is an error; a hidden box keeps its old text.
  if (model.error) error_->setText(model.errorText);
  zqShowInPanel(errorBox_, model.error.has_value());
  temperatures_->sync(model.temperatures, model.fahrenheit);

  helper_->sync(model.helper);
  tabs_->setSelection(model.choice);
  tabs_->refreshEnabled();
  tabs_->setAccessibleName(model.tabsAccessibleName);

  // `stateRow` holds a single value, so at most one of these two rows is shown; with any other
  // value both are hidden.
  zqShowInPanel(noFans_, model.stateRow == ZQFanPanelPresenters::StateRow::noFans);
  zqShowInPanel(loading_, model.stateRow == ZQFanPanelPresenters::StateRow::loading);
  zqFanDrawFanCards(*cards_, model.fans);

  // Updated even while its card is hidden, so that the editor is current when the custom plan
  // brings it up. The curve is taken from the preferences that were read for this same pass.
  curve_->sync(sources.preferences.curve, model.fahrenheit, sources.snapshot);
  zqShowInPanel(curveCard_, model.curveShown);
  apply_->setEnabled(model.applyEnabled);
}


// --- Roots ---------------------------------------------------------------------------------------

ZQFansView::ZQFansView(ZQFanPreferencesStore& settings, ZQFanService& fans, QWidget* parent) : QWidget(parent) {
  // The layout is installed first, so adding the dashboard makes it a child of this view, which
  // then owns it.
  auto* layout = column(0);
  setLayout(layout);
  layout->addWidget(new ZQFanDashboard(settings, fans));
  // Applied once by hand for the language in force, since the signal reports only later changes.
  ZQFanLanguageEvents::apply(this);
  connect(ZQFanLanguageEvents::shared(), &ZQFanLanguageEvents::languageChanged, this,
          [this] { ZQFanLanguageEvents::apply(this); });
}

// --- Settings panel ------------------------------------------------------------------------------

ZQFanSettingsOptions::ZQFanSettingsOptions(ZQFanPreferencesStore& settings, ZQFanService& fans, QWidget* parent,
                                           int spacing)
    : QWidget(parent), settings_(settings), fans_(fans), preferences_(ZQFanPanelPresenters::preferenceTexts()) {
  setObjectName(QStringLiteral("settingsOptions"));
  auto* layout = column(spacing);
  setLayout(layout);
  storeErrorBox_ = errorLine(storeError_);
  storeErrorBox_->setObjectName(QStringLiteral("storeError"));
  storeError_->setObjectName(QStringLiteral("storeErrorText"));
  layout->addWidget(storeErrorBox_);
  // Each build function fills members that `follow`, `retranslate` and `sync` use, so all three
  // have to run first. The cards are made with empty titles, and their pointers are kept for
  // `retranslate` to set the headings.
  layout->addWidget(displayCard_ = buildDisplayCard());
  layout->addWidget(curveCard_ = buildCurveCard());
  layout->addWidget(serviceCard_ = buildServiceCard());
  follow();
  retranslate();
  sync();
}

// Display and monitoring: the four preference rows, hairlines between them.
ZQToolSettingsCard* ZQFanSettingsOptions::buildDisplayCard() {
  auto* rows = column(14);
  // The order is shared with the `titles` table in `retranslate`: language, unit, animation,
  // display. Moving a control without moving its texts would label it with another row's words.
  QWidget* controls[4] = {preferences_.languagePicker(), preferences_.unitPicker(), preferences_.animationSwitch(),
                          preferences_.displayPicker()};
  for (int i = 0; i < 4; ++i) {
    // A divider goes before each row but the first, so four rows get three.
    if (i > 0) rows->addWidget(new HalfDivider);
    rows_[i] = new ZQToolSettingsRow(QString(), QString(), controls[i]);
    rows->addWidget(rows_[i]);
  }
  return new ZQToolSettingsCard(QString(), QStringLiteral("thermometer.medium"), bare(rows));
}

// Custom curve: the editor and its note.
ZQToolSettingsCard* ZQFanSettingsOptions::buildCurveCard() {
  auto* curveColumn = column(12);
  // A second editor on the same stored curve as the dashboard's. There is no apply button here, so
  // an edit changes the preferences and selects no mode.
  curve_ = new ZQFanCurveEditor(ZQFanCurveEditorModel::texts());
  curveColumn->addWidget(curve_);
  curveNote_ = new ZQToolText(QString(), sized(11), ZQToolForeground::secondary());
  curveColumn->addWidget(curveNote_);
  return new ZQToolSettingsCard(QString(), QStringLiteral("fanblades"), bare(curveColumn));
}

// Control service: the helper card, the "停用服务" row while enabled, the service's error.
ZQToolSettingsCard* ZQFanSettingsOptions::buildServiceCard() {
  auto* serviceColumn = column(14);
  helper_ = new ZQFanHelperCard;
  serviceColumn->addWidget(helper_);
  connect(helper_, &ZQFanHelperPanel::enableRequested, this, [this] { zqStartTask(this, fans_.enableHelper()); });
  disable_ = new ZQToolButton(QString(), ZQToolButton::Prominence::plain);
  disable_->setObjectName(QStringLiteral("disableService"));
  connect(disable_, &QAbstractButton::clicked, this, [this] { zqStartTask(this, fans_.disableHelper()); });
  // The button lives inside the row, so hiding the row takes the button away too.
  enabledRow_ = new ZQToolSettingsRow(QString(), QString(), disable_);
  enabledRow_->setObjectName(QStringLiteral("enabledRow"));
  serviceColumn->addWidget(enabledRow_);
  // The service's error is a plain orange text, without the symbol of the error lines above it.
  serviceError_ = new ZQToolText(QString(), sized(11), ZQFanPanelColor::orangeForeground());
  serviceError_->setObjectName(QStringLiteral("serviceError"));
  serviceColumn->addWidget(serviceError_);
  return new ZQToolSettingsCard(QString(), QStringLiteral("lock.shield"), bare(serviceColumn));
}

void ZQFanSettingsOptions::follow() {
  // No `choice` is passed, because this panel selects no mode; fields not named keep their
  // defaults.
  zqFanFollowSources(this, fans_, settings_, nullptr,
                     {.retranslate = [this] { retranslate(); }, .sync = [this] { sync(); }, .consumer = "settings"});
  // One handler serves both senders, since the preference controls and the curve editor emit the
  // same kind of edit. With `this` as context, the connections end with the panel.
  const auto edit = [this](const ZQFanPreferencesEdit& edit) { settings_.editPreferences(edit); };
  connect(&preferences_, &ZQFanPreferenceControls::edited, this, edit);
  connect(curve_, &ZQFanCurveEditor::edited, this, edit);
}

void ZQFanSettingsOptions::retranslate() {
  // Applied on this route, so the constructor needs no call of its own: its `retranslate` covers
  // the first time and the followed sources the later ones.
  ZQFanLanguageEvents::apply(this);
  // The curve graph keeps low temperatures on the left in every language.
  displayCard_->heading()->setTitle(lookup("显示与监测"));
  curveCard_->heading()->setTitle(lookup("自定义调速"));
  serviceCard_->heading()->setTitle(lookup("风扇控制服务"));
  // Row by row, title then detail, in the order of `controls` in `buildDisplayCard`. The strings
  // are the keys given to `lookup`, so they are looked up again at each language change and not
  // stored translated.
  static constexpr std::string_view titles[4][2] = {
      {"语言", "更改界面语言，立即生效。"},
      {"温度单位", "温度列表、概览与菜单栏使用同一单位。"},
      {"风扇动画", "按照实际转速旋转，停转与隐藏时暂停动画。"},
      {"菜单栏显示", "可多选温度、转速与具体传感器，每 3 秒轮播；仅显示图标时，隐藏且没有接管会暂停监测。"}};
  for (int i = 0; i < 4; ++i) {
    rows_[i]->titleText()->setText(lookup(titles[i][0]));
    rows_[i]->detailText()->setText(lookup(titles[i][1]));
  }
  preferences_.setTexts(ZQFanPanelPresenters::preferenceTexts());
  curve_->setTexts(ZQFanCurveEditorModel::texts());
  curveNote_->setText(lookup("曲线自动保存，在风扇工具中点击「应用曲线」后生效；重新启动始终使用系统调速。"));
  enabledRow_->titleText()->setText(lookup("控制服务已启用"));
  enabledRow_->detailText()->setText(lookup("退出、睡眠或连接中断时自动交还系统调速。"));
  disable_->setText(lookup("停用服务"));
}

void ZQFanSettingsOptions::sync() {
  const ZQFanPreferences& preferences = settings_.preferences();
  // The store's error and the service's are separate lines: this one heads the panel, the other
  // sits in the service card, and both can show at once.
  showError(storeErrorBox_, storeError_, settings_.error());
  preferences_.sync(preferences, fans_.snapshot());
  curve_->sync(preferences.curve, preferences.fahrenheit, fans_.snapshot());
  // Filled by position with status, busy flag and fan count, so it relies on the order of the
  // fields in `ZQFanHelperState`.
  helper_->sync({fans_.helperStatus(), fans_.busy(), fans_.snapshot().fanCount});
  // The row follows `helperEnabled`, while the helper card above decides its own visibility from
  // the state it was just given.
  zqShowInPanel(enabledRow_, fans_.helperEnabled());
  // While the service is busy the button is off, so a second stop cannot be started from it.
  disable_->setEnabled(!fans_.busy());
  // The label is its own box here, because this error has no symbol beside it.
  showError(serviceError_, serviceError_, fans_.error());
}

QAbstractButton* ZQFanSettingsOptions::animationSwitch() const { return preferences_.animationSwitch(); }

// The root is made without a parent, so the caller takes it over. Both panels are built on the
// same store and service, which is how an edit in one shows up in the other.
ZQToolStandaloneRoot* zqFanWindowRoot(ZQFanPreferencesStore& settings, ZQFanService& fans, ZQFanStringTable& table) {
  auto* root = new ZQToolStandaloneRoot(QStringLiteral("Ventora"), QStringLiteral("fanblades"), new ZQFansView(settings, fans),
                                        new ZQFanSettingsOptions(settings, fans));
  // Captures `table` by reference, so the table has to outlive the root. The language is read at
  // each call, so after a change the root only needs to ask for its texts again.
  root->setLocalizer([&table](std::string_view key) { return table.text(key, ZQFanLocalization::effectiveLanguage()); });
  // The chrome mirrors with the pages: the header is not inside either panel root.
  ZQFanLanguageEvents::apply(root);
  // With `root` as context, the connection ends when the root is destroyed, so the captured
  // pointer is not used after that.
  QObject::connect(ZQFanLanguageEvents::shared(), &ZQFanLanguageEvents::languageChanged, root, [root] {
    ZQFanLanguageEvents::apply(root);
    root->retranslate();
  });
  return root;
}
