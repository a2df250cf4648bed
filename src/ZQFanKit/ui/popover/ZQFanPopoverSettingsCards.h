#pragma once
// The popover's three settings cards: display and monitoring (language, unit, fan animation, the
// menu-bar readings and the store's error), fan control (the enabled row with "停用", or the helper
// prompt; the note and the service's error) and the custom curve (the curve editor, its status and
// "应用曲线").
//
// The cards keep no state. Each control writes one field of the store's preferences per change (the
// whole preferences, one field replaced), and nothing is written by a redraw. `sync()` re-reads the
// store, the service and the language; the cards call it themselves on every published change.
//
// Main thread only.

#include <QWidget>

#include <functional>

#include "ZQFanPopoverElements.h"
#include "ZQFanLanguage.h"
#include "ZQFanModels.h"
#include "ZQFanPreferenceControls.h"
#include "ZQToolPicker.h"

class ZQFanCurveEditor;
class ZQFanMenuDisplayPicker;
class ZQFanPopoverHelperPrompt;
class ZQFanPreferencesStore;
class ZQFanService;
class ZQFanSwitch;
class ZQToolLabel;
class ZQToolText;

// A card heading: the symbol and the title in 12 pt semibold blue.
ZQToolLabel* zqFanMenuSectionTitle(const QString& title, const QString& symbol);

class ZQFanPopoverDisplaySettings : public ZQFanPopoverCard {
 public:
  ZQFanPopoverDisplaySettings(ZQFanPreferencesStore& settings, ZQFanService& fans, QWidget* parent = nullptr);
  void sync();

  ZQToolPicker<ZQFanLanguage>* languagePicker() const { return controls_.languagePicker(); }
  ZQToolPicker<bool>* unitPicker() const { return controls_.unitPicker(); }
  ZQFanSwitch* animationSwitch() const { return controls_.animationSwitch(); }
  ZQFanMenuDisplayPicker* displayPicker() const { return controls_.displayPicker(); }
  ZQFanPopoverErrorBanner* errorBanner() const { return error_; }

 private:
  ZQFanPreferencesStore& settings_;
  ZQFanService& fans_;
  ZQToolLabel* heading_;
  ZQFanPreferenceControls controls_;
  ZQToolText* languageTitle_;
  ZQToolText* unitTitle_;
  ZQToolText* animationTitle_;
  ZQToolText* animationDetail_;
  ZQToolText* displaysTitle_;
  ZQToolText* displaysDetail_;
  ZQFanPopoverErrorBanner* error_;
};

class ZQFanPopoverControlSettings : public ZQFanPopoverCard {
 public:
  ZQFanPopoverControlSettings(ZQFanService& fans, QWidget* parent = nullptr);
  void sync();

  bool showsEnabledRow() const;
  QAbstractButton* disableButton() const { return disable_; }
  ZQFanPopoverHelperPrompt* helperPrompt() const { return prompt_; }
  ZQFanPopoverErrorBanner* errorBanner() const { return error_; }

 private:
  ZQFanService& fans_;
  ZQToolLabel* heading_;
  QWidget* enabledRow_;
  ZQToolLabel* enabledLabel_;
  ZQFanPopoverActionButton* disable_;
  ZQFanPopoverHelperPrompt* prompt_;
  ZQToolText* note_;
  ZQFanPopoverErrorBanner* error_;
};

// `applied` runs after each apply has ended, while the card still exists (the popover then copies the
// service's mode into its selection).
class ZQFanPopoverCurveSettings : public ZQFanPopoverCard {
 public:
  ZQFanPopoverCurveSettings(ZQFanPreferencesStore& settings, ZQFanService& fans, std::function<void()> applied,
                         QWidget* parent = nullptr);
  void sync();

  ZQFanCurveEditor* editor() const { return editor_; }
  QAbstractButton* applyButton() const { return apply_; }
  QString statusText() const;

 private:
  void apply();

  ZQFanPreferencesStore& settings_;
  ZQFanService& fans_;
  std::function<void()> applied_;
  ZQFanCurveEditor* editor_;
  ZQToolText* status_;
  ZQFanPopoverActionButton* apply_;
};
