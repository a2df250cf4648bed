#include "ZQFanPreferenceControls.h"

#include <QSignalBlocker>

#include "ZQFanMenuDisplayPicker.h"
#include "ZQFanPanelControls.h"
#include "ZQFanPickerText.h"
#include "ZQFanPreferencesStore.h"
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

// A picker over one field of the store's preferences, named `name`.
template <class Value>
ZQToolPicker<Value>* fieldPicker(ZQFanPreferencesStore* store, Value ZQFanPreferences::*field,
                                 std::vector<ZQToolOption<Value>> options, const QString& name) {
  auto* picker = new ZQToolPicker<Value>(
      QString(),
      {[store, field] { return store->preferences().*field; },
       [store, field](const Value& value) { store->editPreferences([&](ZQFanPreferences& p) { p.*field = value; }); }},
      std::move(options), pickerWidth, zqFanSharedPickerLabel);
  picker->setObjectName(name);
  return picker;
}

}  // namespace

ZQFanPreferenceControls::ZQFanPreferenceControls(ZQFanPreferencesStore& settings, const ZQFanSnapshot& snapshot)
    : settings_(settings) {
  ZQFanPreferencesStore* store = &settings_;
  language_ = fieldPicker(store, &ZQFanPreferences::language, languageOptions(), QStringLiteral("languagePicker"));
  unit_ = fieldPicker(store, &ZQFanPreferences::fahrenheit, unitOptions(), QStringLiteral("unitPicker"));

  // `clicked` comes only from the user (a press or the keyboard), never from `sync`'s setChecked.
  animation_ = new ZQFanSwitch;
  animation_->setObjectName(QStringLiteral("animationSwitch"));
  QObject::connect(animation_, &QAbstractButton::clicked, animation_, [store](bool on) {
    store->editPreferences([&](ZQFanPreferences& p) { p.animationEnabled = on; });
  });

  displays_ = new ZQFanMenuDisplayPicker(
      {[store] { return store->preferences().menuDisplays(); },
       [store](const ZQFanMenuDisplayPicker::Selection& displays) {
         store->editPreferences([&](ZQFanPreferences& p) { p.setMenuDisplays(displays); });
       }},
      snapshot, settings_.preferences().fahrenheit, ZQFanMenuDisplayPicker::controlWidth);
  displays_->setObjectName(QStringLiteral("menuDisplayPicker"));
}

void ZQFanPreferenceControls::retranslate() {
  language_->setLabel(lookup("语言"));
  language_->setOptions(languageOptions());
  unit_->setLabel(lookup("温度单位"));
  unit_->setOptions(unitOptions());
  animation_->setAccessibleName(lookup("风扇动画"));
}

void ZQFanPreferenceControls::sync(const ZQFanSnapshot& snapshot) {
  const ZQFanPreferences& preferences = settings_.preferences();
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
