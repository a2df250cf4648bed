#pragma once
// The fan window's views: the dashboard page (`ZQFansView`) and the settings panel
// (`ZQFanSettingsOptions`), which an application puts into a ZQToolStandaloneRoot inside a
// ZQToolWindow, or a host into its own window.
//
// Both roots set the interface language's locale and layout direction on their subtree (again on
// every language change) and follow the fan service and the preferences store through their signals,
// updating their widgets in place. While shown, the dashboard registers with the fan service as the
// sampling consumer "dashboard" and the settings panel as "settings", with the zqToolVisible value
// they resolve; see ZQFanSamplingConsumer for what counts as appearing. Both need the service and the
// store to outlive them. Texts from hardware or other processes are plain text; a missing or
// non-finite value shows "—".
//
// Main thread only.

#include <QAbstractButton>
#include <QScrollArea>
#include <QWidget>

#include <cstdint>
#include <map>

#include "ZQFanModels.h"
#include "ZQFanRotorAnimation.h"
#include "ZQFanRotorArtwork.h"
#include "ZQFanStringTable.h"
#include "ZQToolCard.h"

class QVBoxLayout;
class ZQFanAdaptiveGridLayout;
class ZQFanCurveEditor;
class ZQFanHelperCard;
class ZQFanLoadingRow;
class ZQFanModeTabs;
class ZQFanPreferencesStore;
class ZQFanSamplingConsumer;
class ZQFanService;
class ZQToolStandaloneRoot;
class ZQFanSlider;
class ZQFanSpeedBar;
class ZQFanWindowTemperatureCard;
class ZQToolButton;
class ZQToolLabel;
class ZQToolText;

// One fan of the window's grid: the rotor, name, speed and percentage; the manual slider (while the
// dashboard's plan is manual and the fan's limits are usable) or the speed bar; the limits. Named
// "fanCard:<id>", its slider "fanSlider:<id>".
class ZQFanWindowFanCard : public ZQToolCard {
 public:
  ZQFanWindowFanCard(ZQFanService& fans, ZQFanPreferencesStore& settings, std::int64_t id, QWidget* parent = nullptr);

  // Shows `fan` under the dashboard's `plan`; `animates` folds visibility, preference and reduce motion.
  void sync(const ZQFanReading& fan, ZQFanMode plan, bool animates);

  std::int64_t id() const { return id_; }
  ZQFanRotorAnimation* rotor() const { return rotor_; }
  ZQFanSlider* slider() const { return slider_; }
  ZQFanSpeedBar* bar() const { return bar_; }
  bool showsSlider() const;
  QString nameText() const;
  QString speedText() const;
  QString percentText() const;
  QString targetText() const;
  QString minimumText() const;
  QString maximumText() const;

 private:
  ZQFanService& fans_;
  ZQFanPreferencesStore& settings_;
  std::int64_t id_;
  ZQFanRotorAnimation* rotor_;
  ZQToolText* name_;
  ZQToolText* speed_;
  ZQToolText* unit_;
  ZQToolText* percent_;
  ZQFanSlider* slider_;
  ZQToolText* target_;
  ZQFanSpeedBar* bar_;
  ZQToolText* minimum_;
  ZQToolText* maximum_;
};

// The dashboard: a scrolling column (inset 20, 16 apart) of the heading, the error label, the helper
// card, the mode tabs, the no-fan card or loading row, the fan grid (columns of at least 275, 14
// apart), the custom-curve card while the plan is custom, and the temperature card. The no-fan and
// custom-curve "cards" are two cards each, one per view (title and detail; editor and apply row), 16
// apart. `plan` is copied from the service's mode at every appearance and otherwise changed only by
// the tabs. The scroll view has the tool kit's slim indicators.
class ZQFanDashboard : public QScrollArea {
 public:
  static constexpr int minimumColumnWidth = 275;
  static constexpr int gridSpacing = 14;

  ZQFanDashboard(ZQFanPreferencesStore& settings, ZQFanService& fans, QWidget* parent = nullptr);

  ZQFanMode plan() const { return plan_; }
  QString sensorSearch() const;
  void sync();

  QString statusLine() const;
  QString errorText() const;  // empty while no error is shown
  QString uptimeLine() const;
  QString summaryText(int index) const;  // 0 CPU, 1 GPU
  ZQFanModeTabs* modeTabs() const { return tabs_; }
  ZQFanHelperCard* helperCard() const { return helper_; }
  ZQFanWindowTemperatureCard* temperatureCard() const { return temperatures_; }
  ZQFanAdaptiveGridLayout* grid() const { return grid_; }
  ZQFanWindowFanCard* fanCard(std::int64_t id) const;
  QWidget* noFanCard() const { return noFans_; }
  ZQFanLoadingRow* loadingRow() const { return loading_; }
  QWidget* curveCard() const { return curveCard_; }
  QAbstractButton* applyButton() const;
  QAbstractButton* refreshButton() const { return refresh_; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void choose(ZQFanMode mode);
  void retranslate();
  bool animates() const;

  ZQFanPreferencesStore& settings_;
  ZQFanService& fans_;
  ZQFanMode plan_ = ZQFanMode::system;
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
  std::map<std::int64_t, ZQFanWindowFanCard*> cards_;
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
  ZQFanDashboard* dashboard() const { return dashboard_; }

 private:
  ZQFanDashboard* dashboard_;
};

// The public settings panel: the store's error line, then the cards "显示与监测" (language, unit,
// animation, menu-bar readings), "自定义调速" (the curve editor and its note) and "风扇控制服务" (the
// helper card, the "停用服务" row while the service is enabled, the service's error). The panel draws
// nothing of its own: its children sit in a column without margins, `spacing` apart, so a host lays
// them out as if they were its own.
class ZQFanSettingsOptions : public QWidget {
 public:
  static constexpr int defaultSpacing = 18;

  ZQFanSettingsOptions(ZQFanPreferencesStore& settings, ZQFanService& fans, QWidget* parent = nullptr,
                       int spacing = defaultSpacing);

  void sync();
  QString storeErrorText() const;    // empty while hidden
  QString serviceErrorText() const;  // empty while hidden
  QWidget* languagePicker() const { return language_; }
  QWidget* unitPicker() const { return unit_; }
  QAbstractButton* animationSwitch() const { return animation_; }
  QWidget* displayPicker() const { return display_; }
  ZQFanHelperCard* helperCard() const { return helper_; }
  QWidget* enabledRow() const { return enabledRow_; }
  QAbstractButton* disableButton() const { return disable_; }
  ZQFanCurveEditor* curveEditor() const { return curve_; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void retranslate();

  ZQFanPreferencesStore& settings_;
  ZQFanService& fans_;
  QWidget* storeErrorBox_;
  ZQToolText* storeError_;
  QWidget* displayCard_;
  QWidget* curveCard_;
  QWidget* serviceCard_;
  QWidget* rows_[4];
  QWidget* language_;
  QWidget* unit_;
  QAbstractButton* animation_;
  QWidget* display_;
  ZQFanCurveEditor* curve_;
  ZQToolText* curveNote_;
  ZQFanHelperCard* helper_;
  QWidget* enabledRow_;
  QAbstractButton* disable_;
  QWidget* serviceErrorBox_;
  ZQToolText* serviceError_;
};

// The fan window's whole content: the tool kit's chrome named "Ventora" over a ZQFansView and a
// ZQFanSettingsOptions. The chrome's own texts come from `table` in the interface language and are
// read again on every language change; `table` must outlive the root.
ZQToolStandaloneRoot* zqFanWindowRoot(ZQFanPreferencesStore& settings, ZQFanService& fans,
                                      ZQFanStringTable& table = ZQFanStringTable::shared());
