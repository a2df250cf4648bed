#pragma once
// The fan window's views: the dashboard page (`ZQFansView`) and the settings panel
// (`ZQFanSettingsOptions`), which an application puts into a ZQToolStandaloneRoot inside a
// ZQToolWindow, or a host into its own window.
//
// Both roots set the interface language's locale and layout direction on their subtree (again on
// every language change) and follow the fan service, the preferences store and the language as every
// page does (ZQFanPageSources.h), updating their widgets in place. While shown, the dashboard
// registers with the fan service as the sampling consumer "dashboard" and the settings panel as
// "settings", with the zqToolVisible value they resolve; see ZQFanSamplingConsumer for what counts as
// appearing. Both need the service and the store to outlive them. Texts from hardware or other
// processes are plain text; a missing or non-finite value shows "—".
//
// Main thread only.

#include <QAbstractButton>
#include <QScrollArea>
#include <QWidget>

#include <cstdint>
#include <memory>

#include "ZQFanKeyedCards.h"
#include "ZQFanModels.h"
#include "ZQFanPageModel.h"
#include "ZQFanPreferenceControls.h"
#include "ZQFanSpeedCard.h"
#include "ZQFanRotorAnimation.h"
#include "ZQFanRotorArtwork.h"
#include "ZQFanStringTable.h"
#include "ZQToolCard.h"
#include "ZQToolSurface.h"

class QVBoxLayout;
class ZQFanAdaptiveGridLayout;
class ZQFanCurveEditor;
class ZQFanHelperCard;
class ZQFanLoadingRow;
class ZQFanModeTabs;
class ZQFanPreferencesStore;
class ZQFanService;
class ZQToolStandaloneRoot;
class ZQFanSlider;
class ZQFanSpeedBar;
class ZQFanWindowTemperatureCard;
class ZQToolButton;
class ZQToolLabel;
class ZQToolSettingsCard;
class ZQToolSettingsRow;
class ZQToolText;

// One fan of the window's grid: the shared fan card content (ZQFanSpeedCard) in a tool card, with the
// window's look: the 66-point window artwork, the percentage as blue text, the linear speed bar. Named
// "fanCard:<id>".
class ZQFanWindowFanCard : public ZQToolCard {
 public:
  explicit ZQFanWindowFanCard(std::int64_t fanId, QWidget* parent = nullptr);
  ZQFanSpeedCard* speedCard() const { return speedCard_; }

 private:
  ZQFanWindowFanCard(ZQFanSpeedCard* speedCard, QWidget* parent);

  ZQFanSpeedCard* speedCard_;
};

// The dashboard ("dashboard"): a scrolling column (inset 20, 16 apart) of the heading, the error label, the helper
// card, the mode tabs, the no-fan card or loading row, the fan grid (columns of at least 275, 14
// apart), the custom-curve card while the plan is custom, and the temperature card. The no-fan and
// custom-curve "cards" are two cards each, one per view (title and detail; editor and apply row), 16
// apart. The chosen tab (the plan) is the mode in force at every appearance and otherwise changed only by
// the tabs. The scroll view has the tool kit's slim indicators. Its parts carry object names:
// "statusLine", "summary:CPU", "summary:GPU", "uptimeLine", "refresh", "errorLabel" (and its text
// "errorText"), "helperCard", "modeTabs", "noFanCard", "loadingRow", "fanGrid" (its cards "fanCard:<id>"),
// "curveCard", "applyCurve" and "temperatureCard".
class ZQFanDashboard : public ZQToolScrollArea {
 public:
  static constexpr int minimumColumnWidth = 275;
  static constexpr int gridSpacing = 14;

  ZQFanDashboard(ZQFanPreferencesStore& settings, ZQFanService& fans, QWidget* parent = nullptr);
  // Waits for the rotor frames it had prepared, if still rendering.
  ~ZQFanDashboard() override;

  void sync();


 private:
  QWidget* buildHeading();
  void buildFanRows();
  void buildCurveCard();
  void follow();
  void choose(ZQFanMode mode);
  void select(ZQFanMode mode);
  void retranslate();

  ZQFanPreferencesStore& settings_;
  ZQFanService& fans_;
  ZQFanTabChoice choice_;
  ZQFanPageModel model_;
  QVBoxLayout* column_;
  ZQToolLabel* title_;
  ZQToolText* status_;
  ZQToolText* summaryValues_[2];
  ZQToolText* uptime_;
  QAbstractButton* refresh_;
  QWidget* errorBox_;
  ZQToolText* error_;
  ZQFanHelperCard* helper_;
  ZQFanModeTabs* tabs_;
  QWidget* noFans_;
  ZQToolLabel* noFansTitle_;
  ZQToolText* noFansDetail_;
  ZQFanLoadingRow* loading_;
  QWidget* gridBox_;
  ZQFanAdaptiveGridLayout* grid_;
  using Cards = ZQFanKeyedCards<ZQFanWindowFanCard, ZQFanAdaptiveGridLayout>;
  std::unique_ptr<Cards> cards_;
  QWidget* curveCard_;
  ZQFanCurveEditor* curve_;
  ZQToolText* curveNote_;
  ZQToolButton* apply_;
  ZQFanWindowTemperatureCard* temperatures_;
};

// The public root of the dashboard page.
class ZQFansView : public QWidget {
 public:
  ZQFansView(ZQFanPreferencesStore& settings, ZQFanService& fans, QWidget* parent = nullptr);
};

// The public settings panel: the store's error line ("storeError", its text "storeErrorText"), then the
// cards "显示与监测" (language, unit, animation, menu-bar readings), "自定义调速" (the curve editor and
// its note) and "风扇控制服务" (the helper card "helperCard", the row "enabledRow" with "停用服务"
// ("disableService") while the service is enabled, the service's error "serviceError"). The panel draws
// nothing of its own: its children sit in a column without margins, `spacing` apart, so a host lays
// them out as if they were its own.
class ZQFanSettingsOptions : public QWidget {
 public:
  static constexpr int defaultSpacing = 18;

  ZQFanSettingsOptions(ZQFanPreferencesStore& settings, ZQFanService& fans, QWidget* parent = nullptr,
                       int spacing = defaultSpacing);

  void sync();
  ZQToolPicker<ZQFanLanguage>* languagePicker() const { return preferences_.languagePicker(); }
  ZQToolPicker<bool>* unitPicker() const { return preferences_.unitPicker(); }
  QAbstractButton* animationSwitch() const;
  ZQFanMenuDisplayPicker* displayPicker() const { return preferences_.displayPicker(); }

 private:
  ZQToolSettingsCard* buildDisplayCard();
  ZQToolSettingsCard* buildCurveCard();
  ZQToolSettingsCard* buildServiceCard();
  void follow();
  void retranslate();

  ZQFanPreferencesStore& settings_;
  ZQFanService& fans_;
  ZQFanPreferenceControls preferences_;
  QWidget* storeErrorBox_;
  ZQToolText* storeError_;
  ZQToolSettingsCard* displayCard_;
  ZQToolSettingsCard* curveCard_;
  ZQToolSettingsCard* serviceCard_;
  ZQToolSettingsRow* rows_[4];
  ZQFanCurveEditor* curve_;
  ZQToolText* curveNote_;
  ZQFanHelperCard* helper_;
  ZQToolSettingsRow* enabledRow_;
  ZQToolButton* disable_;
  ZQToolText* serviceError_;
};

// The fan window's whole content: the tool kit's chrome named "Ventora" over a ZQFansView and a
// ZQFanSettingsOptions, all of it in the interface language's locale and layout direction (the header
// too). The chrome's own texts come from `table` in the interface language; texts, locale and
// direction are set again on every language change; `table` must outlive the root.
ZQToolStandaloneRoot* zqFanWindowRoot(ZQFanPreferencesStore& settings, ZQFanService& fans,
                                      ZQFanStringTable& table = ZQFanStringTable::shared());
