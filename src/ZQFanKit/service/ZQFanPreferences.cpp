/*
 * Converts the preferences and their document to and from JSON and keeps the menu selection
 * consistent. Every route to the selection, including both older setters and the decoder, ends in
 * setMenuDisplays, so comparing two values compares normalized lists. Decoding fills a fresh
 * object and returns it only when complete, so an exception leaves the caller's value as it was.
 */
#include "ZQFanPreferences.h"

#include "ZQFanMenuCarousel.h"

void ZQFanPreferences::setMenuDisplays(const std::vector<ZQFanMenuDisplay>& displays) {
  selectedMenuDisplays_ = ZQFanMenuCarousel::normalized(displays);
}

ZQFanMenuDisplay ZQFanPreferences::menuDisplay() const {
  return selectedMenuDisplays_.empty() ? ZQFanMenuDisplay::iconOnly : selectedMenuDisplays_.front();
}

// The icon alone gets no special case here: that it clears the list rests on the normalization.
void ZQFanPreferences::setMenuDisplay(const ZQFanMenuDisplay& display) { setMenuDisplays({display}); }

void ZQFanPreferences::setMenuTemperature(bool shown) {
  setMenuDisplays(shown ? std::vector{ZQFanMenuDisplay::cpuTemperature} : std::vector<ZQFanMenuDisplay>{});
}

ZQJson ZQFanPreferences::toJSON() const {
  ZQJson displays = ZQJson::array();
  for (const auto& display : selectedMenuDisplays_) displays.push_back(display.toJSON());
  // The two older keys are derived from the same list as "menuDisplays", so the three cannot
  // disagree: an empty list writes [] with menuTemperature false.
  return ZQJson{{"language", std::string(language.rawValue())},
                {"fahrenheit", fahrenheit},
                {"animationEnabled", animationEnabled},
                {"menuDisplays", std::move(displays)},
                {"menuDisplay", menuDisplay().toJSON()},
                {"menuTemperature", menuTemperature()},
                {"curve", curve.toJSON()}};
}

ZQFanPreferences ZQFanPreferences::fromJSON(const ZQJson& value) {
  if (!value.is_object()) throw ZQDecodingError("expected an object for the preferences");
  ZQFanPreferences preferences;
  if (const auto code = ZQJSON::optionalString(value, "language"))
    preferences.language = ZQFanLanguage::fromRawValue(*code).value_or(ZQFanLanguage::system);
  preferences.fahrenheit = ZQJSON::optionalBool(value, "fahrenheit").value_or(false);
  preferences.animationEnabled = ZQJSON::optionalBool(value, "animationEnabled").value_or(true);
  const bool menuTemperature = ZQJSON::optionalBool(value, "menuTemperature").value_or(false);

  // Unset means no usable list, which differs from an empty selection: [] sets it to empty, while
  // a list of only unknown names leaves it unset.
  std::optional<std::vector<ZQFanMenuDisplay>> selection;
  if (const ZQJson* list = ZQJSON::optional(value, "menuDisplays")) {
    if (!list->is_array()) throw ZQDecodingError("expected an array for \"menuDisplays\"");
    std::vector<ZQFanMenuDisplay> parsed;
    for (const auto& element : *list)
      if (auto display = ZQFanMenuDisplay::fromRawValue(ZQJSON::string(element))) parsed.push_back(*display);
    // An explicit empty list is the icon alone; a list of which nothing parsed falls back to the older keys.
    if (list->empty() || !parsed.empty()) selection = std::move(parsed);
  }
  // A readable menuDisplay wins even when menuTemperature says otherwise; the flag counts only
  // when the single choice is missing or unknown.
  if (!selection) {
    const auto older = ZQJSON::optionalString(value, "menuDisplay");
    const auto display = older ? ZQFanMenuDisplay::fromRawValue(*older) : std::nullopt;
    if (display)
      selection = std::vector{*display};
    else if (menuTemperature)
      selection = std::vector{ZQFanMenuDisplay::cpuTemperature};
    else
      selection = std::vector<ZQFanMenuDisplay>{};
  }
  preferences.setMenuDisplays(*selection);

  if (const ZQJson* curve = ZQJSON::optional(value, "curve")) preferences.curve = ZQFanCurve::fromJSON(*curve);
  return preferences;
}

ZQJson ZQFanDocument::toJSON() const {
  return ZQJson{{"schemaVersion", schemaVersion}, {"preferences", preferences.toJSON()}, {"importedLegacy", importedLegacy}};
}

ZQFanDocument ZQFanDocument::fromJSON(const ZQJson& value) {
  // The version is only read here; the store's validate refuses any other than 1.
  return ZQFanDocument{ZQJSON::requiredInt64(value, "schemaVersion"),
                       ZQFanPreferences::fromJSON(ZQJSON::required(value, "preferences")),
                       ZQJSON::requiredBool(value, "importedLegacy")};
}
