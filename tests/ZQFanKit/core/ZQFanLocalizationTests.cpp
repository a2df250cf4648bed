/*
 * Checks that texts, keyed by their Chinese source, are looked up, formatted and translated again
 * in the chosen language. ScopedLocalization gives each catalog test its own engine, language list
 * and notification center. A lookup tries the language, then English, then the source itself, and
 * a translation is used only if its placeholders fit the source. The remaining cases cover locale
 * rules for numbers, notifications on a change of language, and lookups from a second thread.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <thread>

#include "ZQFanError.h"
#include "ZQFanLocalization.h"
#include "ZQFanModels.h"
#include "ZQFanTestSupport.h"
#include "ZQHostileInput.h"
#include "ZQSMCValue.h"

using L = ZQFanLanguage;

namespace {
// One small catalog serves every case below.
const std::string fixture = R"json({
  "version": 1,
  "translations": {
    "最大": {"en": "Max", "ja": "最大(ja)"},
    "跟随系统": {"zh-Hans": "跟随系统", "en": "Follow System", "de": "Systemsprache"},
    "系统": {"en": "System"},
    "风扇 %lld": {"en": "Fan %lld", "de": "Lüfter %lld"},
    "目标 %d RPM": {"en": "Target %d RPM", "de": "Ziel %d RPM", "ar": "الهدف %d RPM"},
    "温度 %.1f": {"de": "Temperatur %.1f"},
    "%@：%@": {"en": "%@: %@", "ja": "%2$@ / %1$@"},
    "坏 %@ %@": {"en": "%n %s %@ %@", "de": "%@ only one"},
    "系统未接受风扇指令（%@），请使用系统模式。": {
      "en": "The system refused the fan command (%@). Use System mode.",
      "de": "Das System hat den Lüfterbefehl (%@) abgelehnt. Bitte Systemmodus verwenden."
    }
  }
})json";
}  // namespace

TEST(FanLocalization, LookupFallsBackToEnglishThenToTheSource) {
  ScopedLocalization scope(fixture);
  auto& engine = scope.engine();
  struct Row {
    const char* source;
    ZQFanLanguage language;
    const char* expected;
  };
  const Row rows[] = {
      {"最大", L::german, "Max"},
      {"最大", L::japanese, "最大(ja)"},
      {"最大", L::simplifiedChinese, "Max"},  // English wins over the key when zh-Hans is missing
      {"跟随系统", L::simplifiedChinese, "跟随系统"},
      {"跟随系统", L::german, "Systemsprache"},
      {"未知", L::german, "未知"},
  };
  for (const auto& row : rows) EXPECT_EQ(engine.string(row.source, row.language), row.expected) << row.source;
  scope.languages().platformList = {"de-DE"};
  EXPECT_EQ(engine.string("跟随系统", L::system), "Systemsprache");  // "system" is looked up now
  // The title follows the engine's current language, which the new platform list has not touched;
  // otherwise the German "Systemsprache" would appear.
  EXPECT_EQ(L(L::system).title(), "Follow System");
}

TEST(FanLocalization, UnusableCatalogsLeaveEveryTextAsItsSource) {
  // Covers an absent catalog, a wrong version, values of the wrong type, missing members, a
  // repeated key and a truncated text. The repeated "en" is refused even though both values are
  // the same.
  std::vector<std::optional<std::string>> catalogs = {
      std::nullopt,
      R"({"version":2,"translations":{"最大":{"en":"Max"}}})",
      R"({"version":1,"translations":{"最大":{"en":3}}})",
      R"({"version":1,"translations":{"最大":{"en":null}}})",
      R"({"version":1,"translations":[]})",
      R"({"version":1})",
      R"({"version":"1","translations":{}})",
      R"({"version":1,"translations":{"最大":{"en":"Max","en":"Max"}}})",
      R"({"version":1,"translations":{"最大":{"en":"Max"})",
  };
  for (const auto& document : ZQTest::hostileJSONDocuments()) catalogs.push_back(document.text);
  // A good version and a good translation come before a member nested 200000 levels deep. The
  // source text is still expected, so nothing read before the deep part may be used, and reading
  // it must not exhaust the stack.
  catalogs.push_back(R"({"version":1,"translations":{"最大":{"en":"Max"}},"x":)" + ZQTest::nestedJSONObjects(200000) + "}");
  for (const auto& catalog : catalogs) {
    ScopedLocalization scope(catalog, L::german);
    // The label is cut to 80 bytes because some of these catalogs are very long.
    EXPECT_EQ(ZQFanLocalization::string("最大"), "最大") << catalog.value_or("none").substr(0, 80);
    // Falling back to the source does not skip formatting: the argument is still inserted.
    EXPECT_EQ(ZQFanLocalization::format("风扇 %lld", {std::int64_t{3}}), "风扇 3");
  }
}

TEST(FanLocalization, TranslationsWithOtherPlaceholdersAreDropped) {
  ScopedLocalization scope(fixture, L::english);
  // "%n %s" and a missing argument never reach the formatter: the source is used instead.
  EXPECT_EQ(ZQFanLocalization::format("坏 %@ %@", {std::string("a"), std::string("b")}), "坏 a b");
  scope.engine().setLanguage(L::german);
  // The German text takes one argument where the source takes two, so it is dropped. The English
  // one is unusable as well, so the lookup ends at the source.
  EXPECT_EQ(ZQFanLocalization::format("坏 %@ %@", {std::string("a"), std::string("b")}), "坏 a b");
  // Positional conversions may reorder arguments of the same types.
  scope.engine().setLanguage(L::japanese);
  EXPECT_EQ(ZQFanLocalization::format("%@：%@", {std::string("A"), std::string("B")}), "B / A");
}

TEST(FanLocalization, FormatFollowsTheLanguagesLocale) {
  ScopedLocalization scope(fixture, L::german);
  // Digits are grouped by the language's own rules although %d asks for no grouping: 6000 becomes
  // "6.000" in German and "6,000" in English.
  EXPECT_EQ(ZQFanLocalization::format("目标 %d RPM", {std::int64_t{6000}}), "Ziel 6.000 RPM");
  // 52.25 is exact in binary, so it is a true tie. Half-even gives 52,2 where rounding half up
  // would give 52,3.
  EXPECT_EQ(ZQFanLocalization::format("温度 %.1f", {52.25}), "Temperatur 52,2");  // half-even
  EXPECT_EQ(ZQFanLocalization::format("风扇 %lld", {std::int64_t{2}}), "Lüfter 2");
  scope.engine().setLanguage(L::arabic);
  // Arabic keeps its separators and writes Western digits, as its catalog texts do.
  EXPECT_EQ(ZQFanLocalization::format("目标 %d RPM", {std::int64_t{6000}}), "الهدف 6,000 RPM");
  // The catalog has neither an Arabic nor an English text for this key, so the source is used, but
  // its number is still written by the Arabic rules.
  EXPECT_EQ(ZQFanLocalization::format("温度 %.1f", {52.25}), "温度 52.2");
  scope.engine().setLanguage(L::english);
  EXPECT_EQ(ZQFanLocalization::format("目标 %d RPM", {std::int64_t{6000}}), "Target 6,000 RPM");
  // A key outside the catalog is formatted all the same, and %% comes out as a single percent
  // sign.
  EXPECT_EQ(ZQFanLocalization::format("占用 %d%%", {std::int64_t{5}}), "占用 5%");
}

TEST(FanLocalization, PlainNumbersIgnoreTheProcessLocale) {
  // Qt sets the process locale from the environment; plain formats must not follow it.
  const std::string previous = std::setlocale(LC_ALL, nullptr);
  // German writes a decimal comma, so a format that followed the process locale would give "52,0"
  // below. Without this locale installed the test would prove nothing, hence the assertion.
  ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr) << "the de_DE.UTF-8 locale is not installed";
  const ZQTemperatureReading reading{"TC0P", "TC0P", ZQThermalGroup::cpu, 52};
  EXPECT_EQ(reading.formatted(false), "52.0 °C");
  // 52 * 9 / 5 + 32 = 125.6.
  EXPECT_EQ(reading.formatted(true), "125.6 °F");
  EXPECT_EQ(ZQSMCFailure("FNum", 5, 5, 0x84, 0, 80).diagnosticDescription(),
            "key=FNum command=5 kernel=0x00000005 firmware=0x84 status=0x00 outputSize=80");
  std::setlocale(LC_ALL, previous.c_str());
}

TEST(FanLocalization, LocalizedSourceRetranslatesCatalogTextsAndFirmwareMessages) {
  ScopedLocalization scope(fixture, L::german);
  // "Max" leads back to its key, which has no German text, so the lookup falls back to English and
  // returns the same words.
  EXPECT_EQ(ZQFanLocalization::localizedSource("Max"), "Max");
  EXPECT_EQ(ZQFanLocalization::localizedSource("Follow System"), "Systemsprache");
  EXPECT_EQ(ZQFanLocalization::localizedSource("nothing known"), "nothing known");
  // These keys contain spaces and characters that are special in patterns, and one is empty. Each
  // has to be captured and put back literally.
  for (const std::string key : {"FS! ", "F.$*", "F0Tg", ""}) {
    const std::string english = "The system refused the fan command (" + key + "). Use System mode.";
    EXPECT_EQ(ZQFanLocalization::localizedSource(english),
              "Das System hat den Lüfterbefehl (" + key + ") abgelehnt. Bitte Systemmodus verwenden.")
        << key;
  }
  // A firmware message made here reads back the same after a round trip through another language.
  scope.engine().setLanguage(L::english);
  // The message is fixed as English text at this point; the later change of language has to work
  // from that text alone.
  const std::string sent = ZQFanError::makeFirmware("F1Tg").errorDescription();
  scope.engine().setLanguage(L::german);
  EXPECT_EQ(ZQFanLocalization::localizedSource(sent),
            "Das System hat den Lüfterbefehl (F1Tg) abgelehnt. Bitte Systemmodus verwenden.");
  // A captured key that spans lines is no controller key.
  scope.engine().setLanguage(L::german);
  EXPECT_EQ(ZQFanLocalization::localizedSource("The system refused the fan command (a\nb). Use System mode."),
            "The system refused the fan command (a\nb). Use System mode.");
}

TEST(FanLocalization, SetLanguageNotifiesOnlyOnAChange) {
  ScopedLocalization scope(fixture, L::german);
  auto& engine = scope.engine();
  int posts = 0;
  auto observer = scope.center().addObserver(std::string(ZQFanLocalization::languageDidChangeNotification),
                                             [&] { ++posts; });
  struct Step {
    ZQFanLanguage choice;
    std::vector<std::string> platform;
    int expectedPosts;
    ZQFanLanguage expectedEffective;
  };
  // The steps build on each other: each starts with the choice and the system language the
  // previous one left behind.
  const Step steps[] = {
      {L::german, {"en"}, 0, L::german},    // already the choice
      {L::system, {"en"}, 1, L::english},
      {L::system, {"en"}, 1, L::english},   // twice in a row: nothing new
      {L::system, {"fr"}, 2, L::french},    // the system language changed in between
      {L::french, {"fr"}, 3, L::french},    // the choice changed though the language did not
  };
  std::uint64_t revision = engine.revision();
  for (const auto& step : steps) {
    // Set before setLanguage, which is the moment a changed system language gets noticed.
    scope.languages().platformList = step.platform;
    engine.setLanguage(step.choice);
    EXPECT_EQ(posts, step.expectedPosts);
    EXPECT_EQ(engine.language(), step.choice);
    EXPECT_EQ(engine.effectiveLanguage(), step.expectedEffective);
  }
  // The revision rises with each of the three posts and stays the same in the two steps that
  // change nothing.
  EXPECT_EQ(engine.revision(), revision + 3);
}

TEST(FanLocalization, ConcurrentLookupsWhileTheLanguageChanges) {
  ScopedLocalization scope(fixture, L::german);
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop) {
      const std::string text = ZQFanLocalization::format("风扇 %lld", {std::int64_t{1}});
      // Either language is acceptable here, but the result has to be one complete text, never a
      // mixture.
      ASSERT_TRUE(text == "Lüfter 1" || text == "Fan 1");
    }
  });
  // The engine starts in German and i = 0 selects English, so every call is a real change and none
  // is skipped as a repeat.
  for (int i = 0; i < 2000; ++i) scope.engine().setLanguage(i % 2 ? L::german : L::english);
  // Set before join, which would otherwise wait forever for the reader's loop to end.
  stop = true;
  reader.join();
}
