#pragma once
// The popover's three settings cards: display and monitoring (language, unit, fan animation, the
// menu-bar readings and the store's error), fan control (the enabled row with "停用", or the helper
// prompt; the note and the service's error) and the custom curve (the curve editor, its status and
// "应用曲线").
//
// The cards keep no state and know neither the service nor the store: the popover hands them what they
// show with `sync` and their catalog texts with `retranslate`, and hears what the user did through
// their signals. Each control asks for one field of the preferences per change (`edited`), and nothing
// is asked for by a redraw.
//
// Main thread only.

#include <QWidget>

#include <optional>
#include <string>

#include "ZQFanLanguage.h"
#include "ZQFanModels.h"
#include "ZQFanPopoverCardsFooterAlert.h"
#include "ZQFanPreferenceControls.h"
#include "ZQToolPicker.h"

class ZQFanCurveEditor;
class ZQFanMenuDisplayPicker;
class ZQFanSwitch;
class ZQToolLabel;
class ZQToolText;

// A card heading: the symbol and the title in 12 pt semibold blue.
ZQToolLabel* zqFanPopoverSectionTitle(const QString& title, const QString& symbol);

class ZQFanPopoverDisplaySettings : public ZQFanPopoverCard {
  Q_OBJECT
 public:
  explicit ZQFanPopoverDisplaySettings(QWidget* parent = nullptr);
  void retranslate();
  // The preferences in force, the sample's readings for the menu-bar picker, and the store's error.
  void sync(const ZQFanPreferences& preferences, const ZQFanSnapshot& snapshot,
            const std::optional<std::string>& storeError);

  ZQToolPicker<ZQFanLanguage>* languagePicker() const { return controls_.languagePicker(); }
  ZQToolPicker<bool>* unitPicker() const { return controls_.unitPicker(); }
  ZQFanSwitch* animationSwitch() const { return controls_.animationSwitch(); }
  ZQFanMenuDisplayPicker* displayPicker() const { return controls_.displayPicker(); }
  ZQFanPopoverErrorBanner* errorBanner() const { return error_; }

 signals:
  void edited(const ZQFanPreferencesEdit& edit);

 private:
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
  Q_OBJECT
 public:
  explicit ZQFanPopoverControlSettings(QWidget* parent = nullptr);
  void retranslate();
  // The control service's state and the service's error.
  void sync(const ZQFanHelperState& state, const std::optional<std::string>& error);

  bool showsEnabledRow() const;
  QAbstractButton* disableButton() const { return disable_; }
  ZQFanPopoverHelperPrompt* helperPrompt() const { return prompt_; }
  ZQFanPopoverErrorBanner* errorBanner() const { return error_; }

 signals:
  // The prompt's button, and "停用".
  void enableRequested();
  void disableRequested();

 private:
  ZQToolLabel* heading_;
  QWidget* enabledRow_;
  ZQToolLabel* enabledLabel_;
  ZQFanPopoverActionButton* disable_;
  ZQFanPopoverHelperPrompt* prompt_;
  ZQToolText* note_;
  ZQFanPopoverErrorBanner* error_;
};

class ZQFanPopoverCurveSettings : public ZQFanPopoverCard {
  Q_OBJECT
 public:
  explicit ZQFanPopoverCurveSettings(QWidget* parent = nullptr);
  void retranslate();
  // What the editor shows (see ZQFanCurveEditor::sync), the mode in force and whether "应用曲线" takes
  // a press.
  void sync(const ZQFanCurve& stored, bool fahrenheit, const ZQFanSnapshot& snapshot, ZQFanMode mode,
            bool applyEnabled);

  ZQFanCurveEditor* editor() const { return editor_; }
  QAbstractButton* applyButton() const { return apply_; }
  QString statusText() const;

 signals:
  void edited(const ZQFanPreferencesEdit& edit);
  void applyRequested();

 private:
  ZQFanCurveEditor* editor_;
  ZQToolText* status_;
  ZQFanPopoverActionButton* apply_;
};
