/*
 * Builds four preference widgets that read from one stored copy of the preferences and never write
 * to it. A user's choice leaves as an `edited` signal carrying a function that changes one field.
 * The copy changes only when the page calls `sync`, which then makes the widgets read it again.
 * Texts arrive separately through `setTexts`, and the tool tips depend on both.
 */
#include "ZQFanPreferenceControls.h"

#include <QSignalBlocker>

#include <algorithm>

#include "ZQFanMenuDisplayPicker.h"
#include "ZQFanSwitchSpeedBarSpinner.h"
#include "ZQFanPickerText.h"

namespace {

using Texts = ZQFanPanelPresenters::PreferenceTexts;

constexpr qreal pickerWidth = 120;

std::vector<ZQToolOption<ZQFanLanguage>> languageOptions(const Texts& texts) {
  std::vector<ZQToolOption<ZQFanLanguage>> options;
  const auto& languages = ZQFanLanguage::allCases();
  // Stops at the shorter of the two lists, so a language without a title is left out of the
  // picker.
  for (std::size_t i = 0; i < languages.size() && i < texts.languageTitles.size(); ++i)
    options.emplace_back(texts.languageTitles[i], languages[i]);
  return options;
}

std::vector<ZQToolOption<bool>> unitOptions(const Texts& texts) {
  return {ZQToolOption<bool>(texts.celsius, false), ZQToolOption<bool>(texts.fahrenheit, true)};
}

QString languageTitle(const Texts& texts, ZQFanLanguage language) {
  const auto& languages = ZQFanLanguage::allCases();
  // A language that is not found yields an index equal to the number of languages; an index past
  // the titles gives an empty string.
  const auto index = std::size_t(std::find(languages.begin(), languages.end(), language) - languages.begin());
  return index < texts.languageTitles.size() ? texts.languageTitles[index] : QString();
}

// A picker over one field of the preferences `shown`, named `name`; a choice asks `owner` for that field.
template <class Value>
ZQToolPicker<Value>* fieldPicker(ZQFanPreferenceControls* owner, const ZQFanPreferences* shown,
                                 Value ZQFanPreferences::*field, std::vector<ZQToolOption<Value>> options,
                                 const QString& name) {
  // The picker keeps the pointer `shown` and reads the field through it on demand, so that object
  // has to stay alive and in place while the picker is in use.
  auto* picker = new ZQToolPicker<Value>(
      QString(),
      {[shown, field] { return shown->*field; },
       [owner, field](const Value& value) {
         // The value is captured by copy and only its own field is assigned, so the edit leaves
         // the other fields of whatever preferences it is applied to untouched. Choosing
         // Fahrenheit, for instance, sends an edit that sets `fahrenheit` to true.
         emit owner->edited([field, value](ZQFanPreferences& p) { p.*field = value; });
       }},
      std::move(options), pickerWidth, zqFanSharedPickerLabel);
  picker->setObjectName(name);
  return picker;
}

}  // namespace

ZQFanPreferenceControls::ZQFanPreferenceControls(const Texts& texts) : texts_(texts) {
  // The labels and the switch's accessible name are not set here but in `setTexts`.
  language_ = fieldPicker(this, &preferences_, &ZQFanPreferences::language, languageOptions(texts),
                          QStringLiteral("languagePicker"));
  unit_ = fieldPicker(this, &preferences_, &ZQFanPreferences::fahrenheit, unitOptions(texts), QStringLiteral("unitPicker"));

  // `clicked` comes only from the user (a press or the keyboard), never from `sync`'s setChecked.
  animation_ = new ZQFanSwitch;
  animation_->setObjectName(QStringLiteral("animationSwitch"));
  connect(animation_, &QAbstractButton::clicked, this, [this](bool on) {
    emit edited([on](ZQFanPreferences& p) { p.animationEnabled = on; });
  });

  displays_ = new ZQFanMenuDisplayPicker(
      {[this] { return preferences_.menuDisplays(); },
       [this](const ZQFanMenuDisplayPicker::Selection& displays) {
         emit edited([displays](ZQFanPreferences& p) { p.setMenuDisplays(displays); });
       }},
      ZQFanSnapshot{}, preferences_.fahrenheit, ZQFanMenuDisplayPicker::controlWidth, texts.displays);
  displays_->setObjectName(QStringLiteral("menuDisplayPicker"));
}

void ZQFanPreferenceControls::setTexts(const Texts& texts) {
  texts_ = texts;
  language_->setLabel(texts.languageLabel);
  language_->setOptions(languageOptions(texts));
  unit_->setLabel(texts.unitLabel);
  unit_->setOptions(unitOptions(texts));
  animation_->setAccessibleName(texts.animationName);
  displays_->setTexts(texts.displays);
  // A page may sync before it hands over the texts of a new language.
  if (synced_) showToolTips();
}

void ZQFanPreferenceControls::showToolTips() {
  // Uses both the stored texts and the stored preferences, so it has to run again after either
  // changes.
  language_->setToolTip(languageTitle(texts_, preferences_.language));
  unit_->setToolTip(preferences_.fahrenheit ? texts_.fahrenheit : texts_.celsius);
}

void ZQFanPreferenceControls::sync(const ZQFanPreferences& preferences, const ZQFanSnapshot& snapshot) {
  // Has to come before the refreshes, since the pickers read their values from this copy.
  preferences_ = preferences;
  synced_ = true;
  language_->refresh();
  unit_->refresh();
  showToolTips();
  {
    // Keeps the switch's `toggled` signal from reaching listeners while the value is set by code;
    // the block ends before the display picker is updated.
    const QSignalBlocker quiet(animation_);
    animation_->setChecked(preferences.animationEnabled);
  }
  displays_->setSnapshot(snapshot);
  // The display picker's binding covers only the chosen displays, so the unit is handed over
  // separately.
  displays_->setFahrenheit(preferences.fahrenheit);
  displays_->refresh();
}
