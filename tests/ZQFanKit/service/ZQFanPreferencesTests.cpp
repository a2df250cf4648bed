/*
 * Checks how fan preferences, and the document that wraps them, travel to and from JSON and how
 * the menu selection behaves in between. Decoding forgives absent, null and unknown values but
 * throws ZQDecodingError for a wrong JSON type; the document also insists that its own keys are
 * present. The selection is one list: the single-choice and temperature accessors read from it and
 * overwrite it, and encoding derives the older keys from it, so old and new keys agree.
 */
#include <gtest/gtest.h>

#include "ZQFanPreferences.h"
#include "ZQFanServiceTestSupport.h"

namespace {
ZQFanPreferences decode(const char* json) { return ZQFanPreferences::fromJSON(ZQJSON::parse(json)); }
}  // namespace

TEST(FanPreferences, DecodesTolerantlyWithTheOlderKeysAsFallbacks) {
  struct Row {
    const char* json;
    ZQFanLanguage language;
    bool fahrenheit;
    bool animation;
    std::vector<std::string> displays;
  };
  // "none" and "bogus" differ as a single choice: "none" is a valid answer and stops the fallback
  // with an empty list, while "bogus" lets "menuTemperature" decide and gives "cpu". Inside a
  // list, "none" and repeats are dropped and the order is kept, so cpu, fans, cpu, none, fan:7
  // becomes cpu, fans, fan:7. Language codes match by exact case, hence "DE" falls back to system.
  const Row rows[] = {
      {"{}", ZQFanLanguage::system, false, true, {}},
      {R"({"language":null,"fahrenheit":null,"animationEnabled":null,"menuDisplays":null,"curve":null})",
       ZQFanLanguage::system, false, true, {}},
      {R"({"language":"de","fahrenheit":true,"animationEnabled":false})", ZQFanLanguage::german, true, false, {}},
      {R"({"language":"xx"})", ZQFanLanguage::system, false, true, {}},
      {R"({"language":"DE"})", ZQFanLanguage::system, false, true, {}},
      // The explicit empty list wins over the older keys.
      {R"({"menuDisplays":[],"menuDisplay":"cpu","menuTemperature":true})", ZQFanLanguage::system, false, true, {}},
      // A list of which nothing parses falls back to the older single choice, then to "menuTemperature".
      {R"({"menuDisplays":["bogus","fan:9"],"menuDisplay":"gpu"})", ZQFanLanguage::system, false, true, {"gpu"}},
      {R"({"menuDisplays":["bogus"]})", ZQFanLanguage::system, false, true, {}},
      {R"({"menuDisplays":null,"menuDisplay":"fan:2"})", ZQFanLanguage::system, false, true, {"fan:2"}},
      {R"({"menuTemperature":true})", ZQFanLanguage::system, false, true, {"cpu"}},
      {R"({"menuDisplay":"none","menuTemperature":true})", ZQFanLanguage::system, false, true, {}},
      {R"({"menuDisplay":"bogus","menuTemperature":true})", ZQFanLanguage::system, false, true, {"cpu"}},
      {R"({"menuDisplays":["cpu","fans","cpu","none","fan:7"]})", ZQFanLanguage::system, false, true,
       {"cpu", "fans", "fan:7"}},
      // A file of an older writer.
      {R"({"language":"xx","fahrenheit":true,"menuDisplay":"gpu","menuTemperature":true})", ZQFanLanguage::system,
       true, true, {"gpu"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.json);
    const ZQFanPreferences preferences = decode(row.json);
    EXPECT_EQ(preferences.language, row.language);
    EXPECT_EQ(preferences.fahrenheit, row.fahrenheit);
    EXPECT_EQ(preferences.animationEnabled, row.animation);
    EXPECT_EQ(rawValues(preferences.menuDisplays()), row.displays);
    // No row carries a curve other than null, so each must end up with the default one.
    EXPECT_EQ(preferences.curve, ZQFanCurve());
  }

  // The curve is kept as read; normalizing is for its users.
  const auto curved =
      decode(R"({"curve":{"sensor":"TC0P","lowerTemperature":20,"upperTemperature":95,"lowerPercent":5}})");
  // The initializer is positional: sensor, lower temperature, upper temperature, lower percent.
  // Reordering the fields of ZQFanCurve would break this comparison.
  EXPECT_EQ(curved.curve, (ZQFanCurve{"TC0P", 20, 95, 5}));
}

// Tolerance ends at the type. An unknown string in "menuDisplays" is skipped, but the number 1
// beside "cpu" fails the whole decode, and 1 does not pass for a boolean. A null curve means the
// default, whereas an empty curve object is an error.
TEST(FanPreferences, WrongTypesAreErrors) {
  for (const char* json : {R"([])", R"({"language":3})", R"({"fahrenheit":1})", R"({"animationEnabled":"no"})",
                           R"({"menuDisplays":"cpu"})", R"({"menuDisplays":["cpu",1]})",
                           R"({"menuDisplay":true})", R"({"menuTemperature":"yes"})", R"({"curve":{}})"}) {
    SCOPED_TRACE(json);
    EXPECT_THROW(decode(json), ZQDecodingError);
  }
}

TEST(FanPreferences, EncodesTheOlderKeysFromTheSelection) {
  ZQFanPreferences preferences;
  preferences.language = ZQFanLanguage::brazilianPortuguese;
  preferences.setMenuDisplays({ZQFanMenuDisplay::fan(1), ZQFanMenuDisplay::cpuTemperature});
  // "menuDisplay" takes the first entry, fan:1. "menuTemperature" is true because a temperature
  // occurs somewhere in the list, here second.
  EXPECT_EQ(preferences.toJSON(), ZQJSON::parse(R"({
      "language":"pt-BR","fahrenheit":false,"animationEnabled":true,
      "menuDisplays":["fan:1","cpu"],"menuDisplay":"fan:1","menuTemperature":true,
      "curve":{"sensor":"cpuHottest","lowerTemperature":45,"upperTemperature":80,"lowerPercent":25}})"));
  // Equality holds only because decoding prefers the list; "menuDisplay" alone would lose the
  // second entry.
  EXPECT_EQ(ZQFanPreferences::fromJSON(preferences.toJSON()), preferences);

  // An empty selection is written out as an empty list, not omitted, so rereading it stops at the
  // list and never consults the older keys.
  const ZQJson empty = ZQFanPreferences().toJSON();
  EXPECT_EQ(empty["menuDisplays"], ZQJson::array());
  EXPECT_EQ(empty["menuDisplay"], "none");
  EXPECT_EQ(empty["menuTemperature"], false);
}

TEST(FanPreferences, SelectionSettersKeepTheListNormalized) {
  ZQFanPreferences preferences;
  // Of the five entries, iconOnly, the out-of-range fan(8) and the second gpu go, which leaves gpu
  // and fans.
  preferences.setMenuDisplays({ZQFanMenuDisplay::gpuTemperature, ZQFanMenuDisplay::iconOnly, ZQFanMenuDisplay::fan(8),
                               ZQFanMenuDisplay::fanSpeeds, ZQFanMenuDisplay::gpuTemperature});
  EXPECT_EQ(rawValues(preferences.menuDisplays()), (std::vector<std::string>{"gpu", "fans"}));
  EXPECT_EQ(preferences.menuDisplay(), ZQFanMenuDisplay::gpuTemperature);
  // The GPU alone counts as a temperature too.
  EXPECT_TRUE(preferences.menuTemperature());

  preferences.setMenuDisplay(ZQFanMenuDisplay::fanSpeeds);
  EXPECT_EQ(rawValues(preferences.menuDisplays()), std::vector<std::string>{"fans"});
  // An invalid choice still replaces the old one: "fans" is gone, and the empty list reads back as
  // iconOnly.
  preferences.setMenuDisplay(ZQFanMenuDisplay::fan(12));
  EXPECT_EQ(preferences.menuDisplay(), ZQFanMenuDisplay::iconOnly);

  preferences.setMenuDisplays(displays({"cpu", "gpu", "fans"}));
  // Turning the temperature off clears the whole list, fans included; turning it on from empty
  // selects the CPU.
  preferences.setMenuTemperature(false);
  EXPECT_TRUE(preferences.menuDisplays().empty());
  EXPECT_FALSE(preferences.menuTemperature());
  preferences.setMenuTemperature(true);
  EXPECT_EQ(rawValues(preferences.menuDisplays()), std::vector<std::string>{"cpu"});
  preferences.setMenuDisplay(ZQFanMenuDisplay::iconOnly);
  EXPECT_TRUE(preferences.menuDisplays().empty());
}

TEST(FanPreferences, TheMenuBarNeedsSamplesForReadingsOrATurningIcon) {
  struct Row {
    std::vector<std::string> displays;
    bool animation;
    bool needs;
  };
  // Either reason is enough, so the only row without need has no displays and no animation.
  const Row rows[] = {{{}, false, false}, {{}, true, true}, {{"cpu"}, false, true}, {{"fan:1", "gpu"}, true, true}};
  for (const auto& row : rows) {
    ZQFanPreferences preferences;
    preferences.setMenuDisplays(displays(row.displays));
    // Set in every row because animation is on by default, which would hide the effect of the
    // displays.
    preferences.animationEnabled = row.animation;
    EXPECT_EQ(preferences.menuBarNeedsSamples(), row.needs) << ::testing::PrintToString(row.displays) << row.animation;
  }
}

TEST(FanPreferences, DocumentKeysAreStrict) {
  // All three outer keys are given, yet the preferences inside may stay partial: "fahrenheit"
  // alone is enough.
  const auto document = ZQFanDocument::fromJSON(
      ZQJSON::parse(R"({"schemaVersion":1,"preferences":{"fahrenheit":true},"importedLegacy":true})"));
  EXPECT_TRUE(document.preferences.fahrenheit);
  EXPECT_TRUE(document.importedLegacy);
  EXPECT_EQ(ZQFanDocument::fromJSON(ZQFanDocument().toJSON()), ZQFanDocument());

  // Each document misses one key or gives one the wrong type. The version must be an integer, so
  // "1" and 1.5 both fail, and null is refused here although it is accepted within the
  // preferences.
  for (const char* json : {R"({"schemaVersion":1,"preferences":{}})", R"({"schemaVersion":1,"importedLegacy":false})",
                           R"({"preferences":{},"importedLegacy":false})",
                           R"({"schemaVersion":"1","preferences":{},"importedLegacy":false})",
                           R"({"schemaVersion":1.5,"preferences":{},"importedLegacy":false})",
                           R"({"schemaVersion":1,"preferences":[],"importedLegacy":false})",
                           R"({"schemaVersion":1,"preferences":{},"importedLegacy":null})"}) {
    SCOPED_TRACE(json);
    EXPECT_THROW(ZQFanDocument::fromJSON(ZQJSON::parse(json)), ZQDecodingError);
  }

  // The file's layout: sorted keys, the older keys beside the new one.
  EXPECT_EQ(ZQJSON::dumpPretty(ZQFanDocument().toJSON()), R"({
  "importedLegacy": false,
  "preferences": {
    "animationEnabled": true,
    "curve": {
      "lowerPercent": 25.0,
      "lowerTemperature": 45.0,
      "sensor": "cpuHottest",
      "upperTemperature": 80.0
    },
    "fahrenheit": false,
    "language": "system",
    "menuDisplay": "none",
    "menuDisplays": [],
    "menuTemperature": false
  },
  "schemaVersion": 1
})");
}
