#pragma once
// The four preference controls of both settings surfaces, bound to the store once: the language picker
// ("languagePicker"), the temperature unit picker ("unitPicker"), the fan animation switch
// ("animationSwitch") and the menu-bar display picker ("menuDisplayPicker").
//
// Only the user writes: a choice in a picker or a click on the switch replaces one field of the
// store's preferences. `sync` shows the store's values and writes nothing back, so a surface may call
// it as often as it likes. The surface places the four widgets in its own layout, which owns them;
// this object only keeps pointers to them and must not outlive them in use.
//
// Main thread only.

#include "ZQFanLanguage.h"
#include "ZQFanModels.h"
#include "ZQToolPicker.h"

class ZQFanMenuDisplayPicker;
class ZQFanPreferencesStore;
class ZQFanSwitch;

class ZQFanPreferenceControls {
 public:
  ZQFanPreferenceControls(ZQFanPreferencesStore& settings, const ZQFanSnapshot& snapshot);

  ZQToolPicker<ZQFanLanguage>* languagePicker() const { return language_; }
  ZQToolPicker<bool>* unitPicker() const { return unit_; }
  ZQFanSwitch* animationSwitch() const { return animation_; }
  ZQFanMenuDisplayPicker* displayPicker() const { return displays_; }

  // The labels, the options and the switch's name in the interface language.
  void retranslate();
  // The store's values, the tool tips of the two pickers, and `snapshot`'s readings in the display picker.
  void sync(const ZQFanSnapshot& snapshot);

 private:
  ZQFanPreferencesStore& settings_;
  ZQToolPicker<ZQFanLanguage>* language_;
  ZQToolPicker<bool>* unit_;
  ZQFanSwitch* animation_;
  ZQFanMenuDisplayPicker* displays_;
};
