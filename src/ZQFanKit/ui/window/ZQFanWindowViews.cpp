#include "ZQFanWindowViews.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

#include "ZQFanAdaptiveGridLayout.h"
#include "ZQFanCommand.h"
#include "ZQFanControls.h"
#include "ZQFanCurveEditor.h"
#include "ZQFanHelperPrompts.h"
#include "ZQFanLanguageEvents.h"
#include "ZQFanLocalization.h"
#include "ZQFanMenuDisplayPicker.h"
#include "ZQFanMenuElements.h"
#include "ZQFanModeTabs.h"
#include "ZQFanPanelControls.h"
#include "ZQFanPanelPresenters.h"
#include "ZQFanPickerText.h"
#include "ZQFanPreferencesStore.h"
#include "ZQFanSamplingConsumer.h"
#include "ZQFanService.h"
#include "ZQFanStringTable.h"
#include "ZQFanTemperatureCards.h"
#include "ZQToolButton.h"
#include "ZQToolEnvironment.h"
#include "ZQToolPicker.h"
#include "ZQToolSettings.h"
#include "ZQToolStandaloneRoot.h"
#include "ZQToolSurface.h"
#include "ZQToolText.h"
#include "ZQToolTheme.h"

namespace {

QString lookup(std::string_view source) { return QString::fromStdString(ZQFanLocalization::string(source)); }

QString format(std::string_view source, std::initializer_list<ZQFormatArgument> arguments) {
  return QString::fromStdString(ZQFanLocalization::format(source, arguments));
}

QString text(const std::string& utf8) { return QString::fromStdString(utf8); }

QFont sized(qreal size, QFont::Weight weight = QFont::Normal) { return ZQToolTheme::font(size, weight); }

QWidget* bare(QLayout* layout) {
  auto* box = new QWidget;
  layout->setContentsMargins(0, 0, 0, 0);
  box->setLayout(layout);
  return box;
}

QVBoxLayout* column(int spacing) {
  auto* layout = new QVBoxLayout;
  layout->setSpacing(spacing);
  layout->setContentsMargins(0, 0, 0, 0);
  return layout;
}

// A card given several views does not stack them: each view gets the card's padding and surface of its
// own, and the cards sit `spacing` apart as the views would in the page's column.
QWidget* cardList(qreal padding, std::initializer_list<QWidget*> contents, int spacing) {
  auto* cards = column(spacing);
  for (QWidget* content : contents) cards->addWidget(new ZQToolCard(padding, content));
  return bare(cards);
}

// An orange error line: the symbol and the text, wrapping, plain text.
QWidget* errorLine(ZQToolText*& text) {
  text = new ZQToolText(QString(), sized(11), ZQFanPanelColor::orangeForeground());
  return zqFanSymbolText(QStringLiteral("exclamationmark.circle"), text, sized(11),
                         ZQFanPanelColor::orangeForeground());
}

void showError(QWidget* box, ZQToolText* label, const std::optional<std::string>& error) {
  if (error) label->setText(ZQFanPanel::errorText(*error));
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
    line.setAlphaF(0.1 * 0.5);
    painter.fillRect(rect(), line);
  }
};

ZQToolPickerBase::LabelFactory sharedLabel() {
  return [] { return zqFanSharedPickerLabel(); };
}

}  // namespace

// --- Fan card ------------------------------------------------------------------------------------

ZQFanWindowFanCard::ZQFanWindowFanCard(ZQFanService& fans, ZQFanPreferencesStore& settings, std::int64_t id,
                                       QWidget* parent)
    : ZQToolCard(18, new QWidget, parent), fans_(fans), settings_(settings), id_(id) {
  setObjectName(QStringLiteral("fanCard:%1").arg(id));
  auto* stack = column(16);
  content()->setLayout(stack);

  auto* header = new QHBoxLayout;
  header->setSpacing(15);
  rotor_ = new ZQFanRotorAnimation(ZQFanWindowRotorArtwork::frames());
  rotor_->setFixedSize(66, 66);
  header->addWidget(rotor_, 0, Qt::AlignVCenter);
  auto* titles = column(5);
  name_ = new ZQToolText(QString(), sized(13, QFont::Medium), ZQToolForeground::primary(), ZQToolText::Wrap::none);
  titles->addWidget(name_);
  auto* speedRow = new QHBoxLayout;
  speedRow->setSpacing(5);
  speed_ = new ZQToolText(QString(), sized(27, QFont::DemiBold), ZQToolForeground::primary(), ZQToolText::Wrap::none);
  unit_ = new ZQToolText(ZQFanStringTable::text("RPM"), sized(11), ZQToolForeground::secondary(), ZQToolText::Wrap::none);
  speedRow->addWidget(speed_, 0, Qt::AlignBaseline);
  speedRow->addWidget(unit_, 0, Qt::AlignBottom);
  speedRow->addStretch(1);
  titles->addWidget(bare(speedRow));
  header->addWidget(bare(titles), 1, Qt::AlignVCenter);
  percent_ = new ZQToolText(QString(), sized(12, QFont::DemiBold), ZQToolForeground::color(ZQToolTheme::blue()),
                            ZQToolText::Wrap::none);
  header->addWidget(percent_, 0, Qt::AlignVCenter);
  stack->addWidget(bare(header));

  slider_ = new ZQFanSlider;
  slider_->setObjectName(QStringLiteral("fanSlider:%1").arg(id));
  stack->addWidget(slider_);
  target_ = new ZQToolText(QString(), sized(10), ZQToolForeground::secondary(), ZQToolText::Wrap::none);
  stack->addWidget(target_);
  bar_ = new ZQFanSpeedBar(ZQFanSpeedBarStyle::linear());
  stack->addWidget(bar_);

  auto* footer = new QHBoxLayout;
  minimum_ = new ZQToolText(QString(), sized(10), ZQToolForeground::secondary(), ZQToolText::Wrap::none);
  maximum_ = new ZQToolText(QString(), sized(10), ZQToolForeground::secondary(), ZQToolText::Wrap::none);
  footer->addWidget(minimum_, 1);
  footer->addWidget(maximum_, 1);
  maximum_->setAlignment(Qt::AlignTrailing);
  stack->addWidget(bare(footer));

  connect(slider_, &ZQFanSlider::valueEdited, this, [this](double value) {
    fans_.setManualPercentage(id_, value);
  });
  connect(slider_, &ZQFanSlider::editingChanged, this, [this](bool editing) {
    // A drag cut short by hiding or disabling the slider starts nothing: the user released nothing.
    if (!editing && !slider_->cancelled()) zqStartTask(this, fans_.select(ZQFanMode::manual, settings_.preferences().curve));
  });
}

void ZQFanWindowFanCard::sync(const ZQFanReading& fan, ZQFanMode plan, bool animates) {
  const double rpm = fan.rpm && std::isfinite(*fan.rpm) ? *fan.rpm : 0;
  rotor_->setRpm(rpm);
  rotor_->setAnimates(animates);
  const QString name = text(fan.localizedName());
  name_->setText(name);
  speed_->setText(ZQFanPanel::speedText(fan.rpm));
  unit_->setText(ZQFanStringTable::text("RPM"));
  percent_->setText(ZQFanPanel::percentText(fan.rpm, fan.maximum));

  const bool manual = ZQFanPanel::windowShowsSlider(plan, fan);
  const double stored = ZQFanPanel::storedPercent(fans_.manualPercentages(), fan.id);
  zqShowInPanel(slider_, manual);
  zqShowInPanel(target_, manual);
  zqShowInPanel(bar_, !manual);
  if (manual) {
    const double lowest = fan.minimumPercent();
    slider_->setRange(lowest, 100);
    if (!slider_->editing()) slider_->setValue(ZQFanPanel::sliderValue(stored, lowest));
    slider_->setEnabled(ZQFanPanel::sliderEnabled(fans_.busy(), fans_.helperStatus()));
    slider_->setAccessibleName(format("%@目标转速百分比", {name.toStdString()}));
    target_->setText(ZQFanPanel::targetText(fan, stored));
  } else {
    bar_->setPercent(ZQFanPanel::barPercent(fan.rpm, fan.maximum));
    bar_->setAccessibleName(format("%@实际转速占比", {name.toStdString()}));
  }
  minimum_->setText(ZQFanPanel::minimumText(fan.minimum));
  maximum_->setText(ZQFanPanel::maximumText(fan.maximum));
}

bool ZQFanWindowFanCard::showsSlider() const { return !slider_->isHidden(); }
QString ZQFanWindowFanCard::nameText() const { return name_->text(); }
QString ZQFanWindowFanCard::speedText() const { return speed_->text(); }
QString ZQFanWindowFanCard::percentText() const { return percent_->text(); }
QString ZQFanWindowFanCard::targetText() const { return target_->isHidden() ? QString() : target_->text(); }
QString ZQFanWindowFanCard::minimumText() const { return minimum_->text(); }
QString ZQFanWindowFanCard::maximumText() const { return maximum_->text(); }

// --- Dashboard -----------------------------------------------------------------------------------

ZQFanDashboard::ZQFanDashboard(ZQFanPreferencesStore& settings, ZQFanService& fans, QWidget* parent)
    : QScrollArea(parent), settings_(settings), fans_(fans) {
  setObjectName(QStringLiteral("dashboard"));
  setWidgetResizable(true);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  zqSlimScrollIndicators(this);
  auto* page = new QWidget;
  page->setAutoFillBackground(false);
  viewport()->setAutoFillBackground(false);
  column_ = new QVBoxLayout(page);
  column_->setContentsMargins(20, 20, 20, 20);
  column_->setSpacing(16);

  // Heading.
  auto* heading = new QHBoxLayout;
  heading->setSpacing(16);
  auto* titles = column(5);
  title_ = new ZQToolLabel(QStringLiteral("fanblades"), QString(), sized(18, QFont::DemiBold));
  titles->addWidget(title_);
  status_ = new ZQToolText(QString(), sized(11), ZQToolForeground::secondary());
  status_->setObjectName(QStringLiteral("statusLine"));
  titles->addWidget(status_);
  heading->addWidget(bare(titles), 1, Qt::AlignVCenter);
  auto* readings = column(6);
  auto* summaries = new QHBoxLayout;
  summaries->setSpacing(12);
  for (int i = 0; i < 2; ++i) {
    auto* pair = new QHBoxLayout;
    pair->setSpacing(4);
    pair->addWidget(new ZQToolText(i == 0 ? QStringLiteral("CPU") : QStringLiteral("GPU"), sized(11),
                                   ZQToolForeground::secondary(), ZQToolText::Wrap::none));
    summaryValues_[i] = new ZQToolText(QString(), sized(11, QFont::DemiBold), ZQToolForeground::primary(),
                                       ZQToolText::Wrap::none);
    pair->addWidget(summaryValues_[i]);
    summaries->addWidget(bare(pair));
  }
  readings->addWidget(bare(summaries), 0, Qt::AlignTrailing);
  uptime_ = new ZQToolText(QString(), sized(10), ZQToolForeground::secondary(), ZQToolText::Wrap::none);
  readings->addWidget(uptime_, 0, Qt::AlignTrailing);
  heading->addWidget(bare(readings), 0, Qt::AlignVCenter);
  refresh_ = new ZQFanMenuIconButton(QStringLiteral("arrow.clockwise"), QString());
  refresh_->setObjectName(QStringLiteral("refresh"));
  heading->addWidget(refresh_, 0, Qt::AlignVCenter);
  column_->addWidget(bare(heading));
  connect(refresh_, &QAbstractButton::clicked, this, [this] { zqStartTask(this, fans_.refresh()); });

  errorBox_ = errorLine(error_);
  errorBox_->setObjectName(QStringLiteral("errorLabel"));
  column_->addWidget(errorBox_);

  helper_ = new ZQFanHelperCard(fans_);
  column_->addWidget(helper_);

  tabs_ = new ZQFanModeTabs(
      plan_, ZQFanModeTabs::Style::embedded, ZQFanModeTabs::Motion::glides,
      [this](ZQFanMode m) {
        return ZQFanPanel::windowModeEnabled(m, fans_.busy(), fans_.snapshot().fanCount);
      },
      [this](ZQFanMode m) { choose(m); });
  column_->addWidget(tabs_);

  noFansTitle_ = new ZQToolLabel(QStringLiteral("leaf"), QString(), sized(14, QFont::DemiBold));
  noFansDetail_ = new ZQToolText(QString(), sized(11), ZQToolForeground::secondary());
  noFans_ = cardList(18, {noFansTitle_, noFansDetail_}, column_->spacing());
  noFans_->setObjectName(QStringLiteral("noFanCard"));
  column_->addWidget(noFans_);
  loading_ = new ZQFanLoadingRow(QString(), 8, QMargins(0, 14, 0, 14));
  loading_->setObjectName(QStringLiteral("loadingRow"));
  column_->addWidget(loading_);

  gridBox_ = new QWidget;
  grid_ = new ZQFanAdaptiveGridLayout(minimumColumnWidth, gridSpacing, gridBox_);
  grid_->setContentsMargins(0, 0, 0, 0);
  column_->addWidget(gridBox_);

  curve_ = new ZQFanCurveEditor(settings_, fans_);
  auto* applyRow = new QHBoxLayout;
  applyRow->setContentsMargins(0, 12, 0, 0);
  curveNote_ = new ZQToolText(QString(), sized(10), ZQToolForeground::secondary());
  apply_ = new ZQToolButton(QString(), true);
  apply_->setObjectName(QStringLiteral("applyCurve"));
  applyRow->addWidget(curveNote_, 1, Qt::AlignVCenter);
  applyRow->addWidget(apply_, 0, Qt::AlignVCenter);
  auto* applyBox = new QWidget;
  applyBox->setLayout(applyRow);
  curveCard_ = cardList(18, {curve_, applyBox}, column_->spacing());
  curveCard_->setObjectName(QStringLiteral("curveCard"));
  column_->addWidget(curveCard_);
  connect(apply_, &QAbstractButton::clicked, this,
          [this] { zqStartTask(this, fans_.select(ZQFanMode::custom, settings_.preferences().curve)); });

  temperatures_ = new ZQFanWindowTemperatureCard(fans_, settings_, sharedLabel());
  column_->addWidget(temperatures_);
  column_->addStretch(1);
  setWidget(page);
  // The page shows the background of whatever hosts the dashboard.
  page->setAutoFillBackground(false);
  viewport()->setAutoFillBackground(false);
  setAutoFillBackground(false);

  zqFanFollowSamples(this, fans_, [this] { sync(); });
  for (auto signal : {&ZQFanService::modeChanged, &ZQFanService::busyChanged, &ZQFanService::errorChanged,
                      &ZQFanService::helperStatusChanged, &ZQFanService::manualPercentagesChanged})
    connect(&fans_, signal, this, [this] { sync(); });
  connect(&settings_, &ZQFanPreferencesStore::preferencesChanged, this, [this] { sync(); });
  connect(&settings_, &ZQFanPreferencesStore::errorChanged, this, [this] { sync(); });
  connect(ZQFanLanguageEvents::shared(), &ZQFanLanguageEvents::languageChanged, this, [this] { retranslate(); });
  // Rotors follow the page's visibility and the reduce-motion value.
  ZQToolEnvironmentWatcher::watchVisible(this, [this](bool) { sync(); });
  ZQToolEnvironmentWatcher::watchReduceMotion(this, [this](bool) { sync(); });

  retranslate();
  new ZQFanSamplingConsumer(this, fans_, "dashboard", [this] {
    plan_ = fans_.mode();
    sync();
  });
}

QString ZQFanDashboard::sensorSearch() const { return temperatures_->search(); }

bool ZQFanDashboard::animates() const {
  return ZQToolEnvironment::visible(this) && settings_.preferences().animationEnabled &&
         !ZQToolEnvironment::reduceMotion(this);
}

void ZQFanDashboard::choose(ZQFanMode mode) {
  plan_ = mode;
  sync();
  if (mode != ZQFanMode::custom) zqStartTask(this, fans_.select(mode, settings_.preferences().curve));
}

void ZQFanDashboard::retranslate() {
  title_->setTitle(lookup("风扇与温度"));
  refresh_->setToolTip(lookup("刷新传感器"));
  refresh_->setAccessibleName(lookup("刷新风扇与温度"));
  tabs_->retranslate();
  noFansTitle_->setTitle(lookup("这台 Mac 没有内置风扇"));
  noFansDetail_->setText(lookup("可以查看温度，无需设置转速。"));
  loading_->setText(lookup("正在读取风扇与温度…"));
  curveNote_->setText(lookup("编辑后应用曲线，所有风扇按所选温度独立计算转速。"));
  apply_->setText(lookup("应用曲线"));
  // The store announces a language choice before it applies it, so the card's own redraw from that
  // announcement still read the old language.
  temperatures_->sync();
  sync();
}

void ZQFanDashboard::sync() {
  const ZQFanSnapshot& snapshot = fans_.snapshot();
  const bool fahrenheit = settings_.preferences().fahrenheit;
  status_->setText(ZQFanPanel::windowStatusLine(fans_.mode(), snapshot.fans));
  summaryValues_[0]->setText(ZQFanPanel::summaryValue(snapshot.hottestCPU(), fahrenheit));
  summaryValues_[1]->setText(ZQFanPanel::summaryValue(snapshot.hottestGPU(), fahrenheit));
  uptime_->setText(ZQFanPanel::uptimeLine(snapshot.uptime));
  showError(errorBox_, error_, ZQFanPanel::firstError(settings_.error(), fans_.error(), snapshot.error));

  helper_->sync();
  tabs_->setSelection(plan_);
  tabs_->refreshEnabled();
  tabs_->setAccessibleName(ZQFanPanel::windowModesAccessibleName(fans_.mode()));

  const auto row = ZQFanPanel::stateRow(snapshot.fanCount, snapshot.error.has_value());
  zqShowInPanel(noFans_, row == ZQFanPanel::StateRow::noFans);
  zqShowInPanel(loading_, row == ZQFanPanel::StateRow::loading);

  // Cards are kept by fan id; only a change of the set adds or removes one.
  std::map<std::int64_t, ZQFanWindowFanCard*> kept;
  int index = 0;
  const bool animated = animates();
  for (const ZQFanReading& fan : snapshot.fans) {
    ZQFanWindowFanCard* card = nullptr;
    if (auto found = cards_.find(fan.id); found != cards_.end()) {
      card = found->second;
      cards_.erase(found);
    } else if (!kept.count(fan.id)) {
      card = new ZQFanWindowFanCard(fans_, settings_, fan.id, gridBox_);
    }
    if (!card) continue;  // a repeated id shows once
    if (grid_->indexOf(card) != index) {
      if (grid_->indexOf(card) >= 0) grid_->removeWidget(card);
      grid_->insertWidget(index, card);
    }
    card->sync(fan, plan_, animated);
    card->show();
    kept[fan.id] = card;
    ++index;
  }
  for (auto& [id, card] : cards_) {
    grid_->removeWidget(card);
    delete card;
  }
  cards_ = std::move(kept);

  zqShowInPanel(curveCard_, plan_ == ZQFanMode::custom);
  apply_->setEnabled(ZQFanPanel::applyCurveEnabled(fans_.busy(), fans_.canControl(), fans_.helperStatus()));
}

QString ZQFanDashboard::statusLine() const { return status_->text(); }
QString ZQFanDashboard::errorText() const { return errorBox_->isHidden() ? QString() : error_->text(); }
QString ZQFanDashboard::uptimeLine() const { return uptime_->text(); }
QString ZQFanDashboard::summaryText(int index) const { return summaryValues_[index == 0 ? 0 : 1]->text(); }
QAbstractButton* ZQFanDashboard::applyButton() const { return apply_; }

ZQFanWindowFanCard* ZQFanDashboard::fanCard(std::int64_t id) const {
  const auto found = cards_.find(id);
  return found == cards_.end() ? nullptr : found->second;
}

void ZQFanDashboard::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) retranslate();
  QScrollArea::changeEvent(event);
}

// --- Roots ---------------------------------------------------------------------------------------

ZQFansView::ZQFansView(ZQFanPreferencesStore& settings, ZQFanService& fans, QWidget* parent) : QWidget(parent) {
  auto* layout = column(0);
  setLayout(layout);
  dashboard_ = new ZQFanDashboard(settings, fans);
  layout->addWidget(dashboard_);
  ZQFanLanguageEvents::apply(this);
  connect(ZQFanLanguageEvents::shared(), &ZQFanLanguageEvents::languageChanged, this,
          [this] { ZQFanLanguageEvents::apply(this); });
}

// --- Settings panel ------------------------------------------------------------------------------

ZQFanSettingsOptions::ZQFanSettingsOptions(ZQFanPreferencesStore& settings, ZQFanService& fans, QWidget* parent,
                                           int spacing)
    : QWidget(parent), settings_(settings), fans_(fans) {
  setObjectName(QStringLiteral("settingsOptions"));
  auto* layout = column(spacing);
  setLayout(layout);

  storeErrorBox_ = errorLine(storeError_);
  storeErrorBox_->setObjectName(QStringLiteral("storeError"));
  layout->addWidget(storeErrorBox_);

  // Display and monitoring.
  auto* languagePicker = new ZQToolPicker<ZQFanLanguage>(
      QString(),
      ZQToolBinding<ZQFanLanguage>{[this] { return settings_.preferences().language; },
                                   [this](const ZQFanLanguage& language) {
                                     settings_.editPreferences([&](ZQFanPreferences& p) { p.language = language; });
                                   }},
      {}, 120, sharedLabel());
  languagePicker->setObjectName(QStringLiteral("languagePicker"));
  language_ = languagePicker;
  auto* unitPicker = new ZQToolPicker<bool>(
      QString(),
      ZQToolBinding<bool>{[this] { return settings_.preferences().fahrenheit; },
                          [this](const bool& fahrenheit) {
                            settings_.editPreferences([&](ZQFanPreferences& p) { p.fahrenheit = fahrenheit; });
                          }},
      {}, 120, sharedLabel());
  unitPicker->setObjectName(QStringLiteral("unitPicker"));
  unit_ = unitPicker;
  animation_ = new ZQFanSwitch;
  animation_->setObjectName(QStringLiteral("animationSwitch"));
  connect(animation_, &QAbstractButton::toggled, this, [this](bool on) {
    if (settings_.preferences().animationEnabled != on)
      settings_.editPreferences([&](ZQFanPreferences& p) { p.animationEnabled = on; });
  });
  auto* display = new ZQFanMenuDisplayPicker(
      ZQToolBinding<ZQFanMenuDisplayPicker::Selection>{
          [this] { return settings_.preferences().menuDisplays(); },
          [this](const ZQFanMenuDisplayPicker::Selection& displays) {
            settings_.editPreferences([&](ZQFanPreferences& p) { p.setMenuDisplays(displays); });
          }},
      fans_.snapshot(), settings_.preferences().fahrenheit, ZQFanMenuDisplayPicker::controlWidth);
  display->setObjectName(QStringLiteral("menuDisplayPicker"));
  display_ = display;

  auto* displayRows = column(14);
  QWidget* controls[4] = {language_, unit_, animation_, display_};
  for (int i = 0; i < 4; ++i) {
    if (i > 0) displayRows->addWidget(new HalfDivider);
    rows_[i] = new ZQToolSettingsRow(QString(), QString(), controls[i]);
    displayRows->addWidget(rows_[i]);
  }
  displayCard_ = new ZQToolSettingsCard(QString(), QStringLiteral("thermometer.medium"), bare(displayRows));
  layout->addWidget(displayCard_);

  // Custom curve.
  auto* curveColumn = column(12);
  curve_ = new ZQFanCurveEditor(settings_, fans_);
  curveColumn->addWidget(curve_);
  curveNote_ = new ZQToolText(QString(), sized(11), ZQToolForeground::secondary());
  curveColumn->addWidget(curveNote_);
  curveCard_ = new ZQToolSettingsCard(QString(), QStringLiteral("fanblades"), bare(curveColumn));
  layout->addWidget(curveCard_);

  // Control service.
  auto* serviceColumn = column(14);
  helper_ = new ZQFanHelperCard(fans_);
  serviceColumn->addWidget(helper_);
  disable_ = new ZQToolButton(QString(), false);
  disable_->setObjectName(QStringLiteral("disableService"));
  enabledRow_ = new ZQToolSettingsRow(QString(), QString(), disable_);
  serviceColumn->addWidget(enabledRow_);
  // The service's error is a plain orange text, without the symbol of the error lines above it.
  serviceError_ = new ZQToolText(QString(), sized(11), ZQFanPanelColor::orangeForeground());
  serviceErrorBox_ = serviceError_;
  serviceErrorBox_->setObjectName(QStringLiteral("serviceError"));
  serviceColumn->addWidget(serviceErrorBox_);
  serviceCard_ = new ZQToolSettingsCard(QString(), QStringLiteral("lock.shield"), bare(serviceColumn));
  layout->addWidget(serviceCard_);
  connect(disable_, &QAbstractButton::clicked, this, [this] { zqStartTask(this, fans_.disableHelper()); });

  zqFanFollowSamples(this, fans_, [this] { sync(); });
  for (auto signal : {&ZQFanService::busyChanged, &ZQFanService::errorChanged, &ZQFanService::helperStatusChanged})
    connect(&fans_, signal, this, [this] { sync(); });
  connect(&settings_, &ZQFanPreferencesStore::preferencesChanged, this, [this] { sync(); });
  connect(&settings_, &ZQFanPreferencesStore::errorChanged, this, [this] { sync(); });
  connect(ZQFanLanguageEvents::shared(), &ZQFanLanguageEvents::languageChanged, this, [this] { retranslate(); });

  ZQFanLanguageEvents::apply(this);
  retranslate();
  new ZQFanSamplingConsumer(this, fans_, "settings");
}

void ZQFanSettingsOptions::retranslate() {
  ZQFanLanguageEvents::apply(this);
  // The curve graph keeps low temperatures on the left in every language.
  static_cast<ZQToolSettingsCard*>(displayCard_)->heading()->setTitle(lookup("显示与监测"));
  static_cast<ZQToolSettingsCard*>(curveCard_)->heading()->setTitle(lookup("自定义调速"));
  static_cast<ZQToolSettingsCard*>(serviceCard_)->heading()->setTitle(lookup("风扇控制服务"));
  static constexpr std::string_view titles[4][2] = {
      {"语言", "更改界面语言，立即生效。"},
      {"温度单位", "温度列表、概览与菜单栏使用同一单位。"},
      {"风扇动画", "按照实际转速旋转，停转与隐藏时暂停动画。"},
      {"菜单栏显示", "可多选温度、转速与具体传感器，每 3 秒轮播；仅显示图标时，隐藏且没有接管会暂停监测。"}};
  for (int i = 0; i < 4; ++i) {
    auto* row = static_cast<ZQToolSettingsRow*>(rows_[i]);
    row->titleText()->setText(lookup(titles[i][0]));
    row->detailText()->setText(lookup(titles[i][1]));
  }
  auto* languages = static_cast<ZQToolPicker<ZQFanLanguage>*>(language_);
  languages->setLabel(lookup("语言"));
  std::vector<ZQToolOption<ZQFanLanguage>> options;
  for (ZQFanLanguage language : ZQFanLanguage::allCases()) options.emplace_back(text(language.title()), language);
  languages->setOptions(std::move(options));
  auto* units = static_cast<ZQToolPicker<bool>*>(unit_);
  units->setLabel(lookup("温度单位"));
  units->setOptions({ZQToolOption<bool>(lookup("摄氏度 °C"), false), ZQToolOption<bool>(lookup("华氏度 °F"), true)});
  animation_->setAccessibleName(lookup("风扇动画"));
  curveNote_->setText(lookup("曲线自动保存，在风扇工具中点击「应用曲线」后生效；重新启动始终使用系统调速。"));
  auto* enabled = static_cast<ZQToolSettingsRow*>(enabledRow_);
  enabled->titleText()->setText(lookup("控制服务已启用"));
  enabled->detailText()->setText(lookup("退出、睡眠或连接中断时自动交还系统调速。"));
  disable_->setText(lookup("停用服务"));
  sync();
}

void ZQFanSettingsOptions::sync() {
  const ZQFanPreferences& preferences = settings_.preferences();
  showError(storeErrorBox_, storeError_, settings_.error());
  auto* languages = static_cast<ZQToolPicker<ZQFanLanguage>*>(language_);
  languages->refresh();
  languages->setToolTip(text(preferences.language.title()));
  auto* units = static_cast<ZQToolPicker<bool>*>(unit_);
  units->refresh();
  units->setToolTip(lookup(preferences.fahrenheit ? "华氏度 °F" : "摄氏度 °C"));
  {
    const QSignalBlocker quiet(animation_);
    animation_->setChecked(preferences.animationEnabled);
  }
  auto* display = static_cast<ZQFanMenuDisplayPicker*>(display_);
  display->setSnapshot(fans_.snapshot());
  display->setFahrenheit(preferences.fahrenheit);
  display->refresh();
  helper_->sync();
  zqShowInPanel(enabledRow_, fans_.helperEnabled());
  disable_->setEnabled(!fans_.busy());
  showError(serviceErrorBox_, serviceError_, fans_.error());
}

QString ZQFanSettingsOptions::storeErrorText() const {
  return storeErrorBox_->isHidden() ? QString() : storeError_->text();
}
QString ZQFanSettingsOptions::serviceErrorText() const {
  return serviceErrorBox_->isHidden() ? QString() : serviceError_->text();
}

void ZQFanSettingsOptions::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) retranslate();
  QWidget::changeEvent(event);
}

ZQToolStandaloneRoot* zqFanWindowRoot(ZQFanPreferencesStore& settings, ZQFanService& fans, ZQFanStringTable& table) {
  auto* root = new ZQToolStandaloneRoot(QStringLiteral("Ventora"), QStringLiteral("fanblades"), new ZQFansView(settings, fans),
                                        new ZQFanSettingsOptions(settings, fans));
  root->setLocalizer([&table](std::string_view key) { return table.text(key, ZQFanLocalization::effectiveLanguage()); });
  QObject::connect(ZQFanLanguageEvents::shared(), &ZQFanLanguageEvents::languageChanged, root,
                   [root] { root->retranslate(); });
  return root;
}
