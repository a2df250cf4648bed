#pragma once
// The user's preferences of the fan application, and the document that holds them on disk
// (<Application Support>/Quillmere/Ventora/preferences.json). Plain values, no Qt.
//
// The file is shared by every process that shows the fan tool, old builds included, so the coding is
// written for old and new readers alike: besides "menuDisplays" it writes the older single choice
// "menuDisplay" (first display or "none") and "menuTemperature" (anything selected), and reading the
// preferences object is tolerant (missing or null keys take defaults, unknown languages read as
// `system`, the older keys stand in when "menuDisplays" gives nothing); a key of the wrong JSON type is
// still an error. The document's own three keys are strict. Decoding throws ZQDecodingError.

#include <cstdint>
#include <vector>

#include "ZQFanLanguage.h"
#include "ZQFanMenuDisplay.h"
#include "ZQFanModels.h"
#include "ZQJSONCoding.h"

class ZQFanPreferences {
 public:
  ZQFanLanguage language = ZQFanLanguage::system;
  bool fahrenheit = false;
  bool animationEnabled = true;
  ZQFanCurve curve;  // kept as set or read; every use and every write normalizes it

  // What the menu bar shows, in rotation order; always normalized (every setter normalizes), and the
  // empty list means the icon alone.
  const std::vector<ZQFanMenuDisplay>& menuDisplays() const { return selectedMenuDisplays_; }
  void setMenuDisplays(const std::vector<ZQFanMenuDisplay>& displays);
  // The older single choice: the first display, or the icon alone. Setting the icon alone clears the
  // list; any other display replaces it with that display.
  ZQFanMenuDisplay menuDisplay() const;
  void setMenuDisplay(const ZQFanMenuDisplay& display);
  // The oldest choice: whether anything is shown. true selects the CPU temperature alone, false clears.
  bool menuTemperature() const { return !selectedMenuDisplays_.empty(); }
  void setMenuTemperature(bool shown);
  // Whether the menu-bar item needs live samples: for the readings it shows, or for the speed of its
  // turning icon.
  bool menuBarNeedsSamples() const { return !selectedMenuDisplays_.empty() || animationEnabled; }

  ZQJson toJSON() const;
  static ZQFanPreferences fromJSON(const ZQJson& value);

  friend bool operator==(const ZQFanPreferences&, const ZQFanPreferences&) = default;

 private:
  std::vector<ZQFanMenuDisplay> selectedMenuDisplays_;
};

// The preferences file's content. Only schema version 1 is accepted by the store.
struct ZQFanDocument {
  std::int64_t schemaVersion = 1;
  ZQFanPreferences preferences;
  bool importedLegacy = false;  // the one-time import of older preferences has taken place

  ZQJson toJSON() const;
  static ZQFanDocument fromJSON(const ZQJson& value);

  friend bool operator==(const ZQFanDocument&, const ZQFanDocument&) = default;
};

// The hooks nlohmann::json looks for, so the types work with ZQJson conversions and the repository.
inline void to_json(ZQJson& json, const ZQFanPreferences& value) { json = value.toJSON(); }
inline void from_json(const ZQJson& json, ZQFanPreferences& value) { value = ZQFanPreferences::fromJSON(json); }
inline void to_json(ZQJson& json, const ZQFanDocument& value) { json = value.toJSON(); }
inline void from_json(const ZQJson& json, ZQFanDocument& value) { value = ZQFanDocument::fromJSON(json); }
