#pragma once
// The four preference controls of both settings surfaces: the language picker ("languagePicker"), the
// temperature unit picker ("unitPicker"), the fan animation switch ("animationSwitch") and the menu-bar
// display picker ("menuDisplayPicker").
//
// They show the preferences their page hands them with `sync`, and only the user asks for a change: a
// choice in a picker or a click on the switch is one `edited` request that replaces one field of the
// preferences. `sync` asks for nothing, so a page may call it as often as it likes. The page places the
// four widgets in its own layout, which owns them; this object only keeps pointers to them and must not
// outlive them in use.
//
// Main thread only.

#include <QObject>

#include "ZQFanLanguage.h"
#include "ZQFanModels.h"
#include "ZQFanPanelPresenters.h"
#include "ZQFanPreferencesEdit.h"
#include "ZQToolPicker.h"

class ZQFanMenuDisplayPicker;
class ZQFanSwitch;

class ZQFanPreferenceControls : public QObject {
  Q_OBJECT
 public:
  explicit ZQFanPreferenceControls(const ZQFanPanelPresenters::PreferenceTexts& texts);

  ZQToolPicker<ZQFanLanguage>* languagePicker() const { return language_; }
  ZQToolPicker<bool>* unitPicker() const { return unit_; }
  ZQFanSwitch* animationSwitch() const { return animation_; }
  ZQFanMenuDisplayPicker* displayPicker() const { return displays_; }

  // The labels, the options, the switch's name, the display picker's texts and, once synced, the
  // pickers' tool tips.
  void setTexts(const ZQFanPanelPresenters::PreferenceTexts& texts);
  // The values of `preferences`, the tool tips of the two pickers (from the texts given last), and
  // `snapshot`'s readings in the display picker.
  void sync(const ZQFanPreferences& preferences, const ZQFanSnapshot& snapshot);

 signals:
  void edited(const ZQFanPreferencesEdit& edit);

 private:
  void showToolTips();

  ZQFanPanelPresenters::PreferenceTexts texts_;
  ZQFanPreferences preferences_;
  bool synced_ = false;
  ZQToolPicker<ZQFanLanguage>* language_;
  ZQToolPicker<bool>* unit_;
  ZQFanSwitch* animation_;
  ZQFanMenuDisplayPicker* displays_;
};
