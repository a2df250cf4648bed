#include "ZQFanPreferenceControls.h"

#include <QSignalBlocker>

#include "ZQFanMenuDisplayPicker.h"
#include "ZQFanSwitchSpeedBarSpinner.h"
#include "ZQFanPickerText.h"
#include "ZQFanViewKit.h"

namespace {

using ZQFanViewKit::lookup;

constexpr qreal pickerWidth = 120;

std::vector<ZQToolOption<ZQFanLanguage>> languageOptions() {
  std::vector<ZQToolOption<ZQFanLanguage>> options;
  for (ZQFanLanguage language : ZQFanLanguage::allCases())
    options.emplace_back(QString::fromStdString(language.title()), language);
  return options;
}

std::vector<ZQToolOption<bool>> unitOptions() {
  return {ZQToolOption<bool>(lookup("摄氏度 °C"), false), ZQToolOption<bool>(lookup("华氏度 °F"), true)};
}

// A picker over one field of the preferences `shown`, named `name`; a choice asks `owner` for that field.
template <class Value>
ZQToolPicker<Value>* fieldPicker(ZQFanPreferenceControls* owner, const ZQFanPreferences* shown,
                                 Value ZQFanPreferences::*field, std::vector<ZQToolOption<Value>> options,
                                 const QString& name) {
  auto* picker = new ZQToolPicker<Value>(
      QString(),
      {[shown, field] { return shown->*field; },
       [owner, field](const Value& value) {
         emit owner->edited([field, value](ZQFanPreferences& p) { p.*field = value; });
       }},
      std::move(options), pickerWidth, zqFanSharedPickerLabel);
  picker->setObjectName(name);
  return picker;
}

}  // namespace

ZQFanPreferenceControls::ZQFanPreferenceControls() {
  language_ = fieldPicker(this, &preferences_, &ZQFanPreferences::language, languageOptions(),
                          QStringLiteral("languagePicker"));
  unit_ = fieldPicker(this, &preferences_, &ZQFanPreferences::fahrenheit, unitOptions(), QStringLiteral("unitPicker"));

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
      ZQFanSnapshot{}, preferences_.fahrenheit, ZQFanMenuDisplayPicker::controlWidth);
  displays_->setObjectName(QStringLiteral("menuDisplayPicker"));
}

void ZQFanPreferenceControls::retranslate() {
  language_->setLabel(lookup("语言"));
  language_->setOptions(languageOptions());
  unit_->setLabel(lookup("温度单位"));
  unit_->setOptions(unitOptions());
  animation_->setAccessibleName(lookup("风扇动画"));
  displays_->retranslate();
}

void ZQFanPreferenceControls::sync(const ZQFanPreferences& preferences, const ZQFanSnapshot& snapshot) {
  preferences_ = preferences;
  language_->refresh();
  language_->setToolTip(QString::fromStdString(preferences.language.title()));
  unit_->refresh();
  unit_->setToolTip(lookup(preferences.fahrenheit ? "华氏度 °F" : "摄氏度 °C"));
  {
    const QSignalBlocker quiet(animation_);
    animation_->setChecked(preferences.animationEnabled);
  }
  displays_->setSnapshot(snapshot);
  displays_->setFahrenheit(preferences.fahrenheit);
  displays_->refresh();
}
