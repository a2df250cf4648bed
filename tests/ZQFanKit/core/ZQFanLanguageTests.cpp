/*
 * Checks how language identifiers become one of the supported languages. resolve walks a list and
 * takes the first entry that maps, systemLanguage feeds it one preference source after another,
 * and ZQSystemPreferredLanguages builds such a list from the POSIX environment variables. Raw
 * values, as stored in JSON, follow stricter rules than the identifiers. The environment case
 * changes variables of the whole process and clears them at its end.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "ZQFanLanguage.h"
#include "ZQFanTestSupport.h"

using L = ZQFanLanguage;

TEST(FanLanguage, ResolveTakesTheFirstIdentifierThatMaps) {
  struct Row {
    std::optional<std::vector<std::string>> ids;
    std::optional<ZQFanLanguage> expected;
  };
  // Unknown entries are passed over: "xx" is skipped and "de-AT" gives German. For Chinese a
  // script outranks the region, so "zh-Hans-HK" is simplified although "zh-HK" is traditional.
  // Case and the choice of '-' or '_' do not matter. "system" maps to nothing, which keeps resolve
  // from handing back a setting that would itself need resolving.
  const std::vector<Row> rows = {
      {std::vector<std::string>{"fr-CA", "de"}, L::french},
      {std::vector<std::string>{"xx", "de-AT"}, L::german},
      {std::vector<std::string>{"xx"}, std::nullopt},
      {std::vector<std::string>{}, std::nullopt},
      {std::nullopt, std::nullopt},
      {std::vector<std::string>{"system"}, std::nullopt},
      {std::vector<std::string>{"zh-Hant-HK"}, L::traditionalChinese},
      {std::vector<std::string>{"zh-HK"}, L::traditionalChinese},
      {std::vector<std::string>{"zh_TW"}, L::traditionalChinese},
      {std::vector<std::string>{"zh-MO"}, L::traditionalChinese},
      {std::vector<std::string>{"zh_CN"}, L::simplifiedChinese},
      {std::vector<std::string>{"zh"}, L::simplifiedChinese},
      {std::vector<std::string>{"zh-Hans-HK"}, L::simplifiedChinese},
      {std::vector<std::string>{"pt-PT"}, L::brazilianPortuguese},
      {std::vector<std::string>{"pt"}, L::brazilianPortuguese},
      {std::vector<std::string>{"EN"}, L::english},
      {std::vector<std::string>{"en_US"}, L::english},
      {std::vector<std::string>{"english"}, std::nullopt},
  };
  for (const auto& row : rows) {
    const std::string label = row.ids ? (row.ids->empty() ? "[]" : row.ids->front()) : "none";
    EXPECT_EQ(ZQFanLanguage::resolve(row.ids), row.expected) << label;
  }
}

TEST(FanLanguage, RawValuesAreExactAndCasesKeepPickerOrder) {
  EXPECT_EQ(ZQFanLanguage::fromRawValue("pt-BR"), L::brazilianPortuguese);
  EXPECT_EQ(ZQFanLanguage::fromRawValue("english"), std::nullopt);
  // Stricter than resolve, which accepts "EN" as English: a raw value must match exactly.
  EXPECT_EQ(ZQFanLanguage::fromRawValue("EN"), std::nullopt);
  EXPECT_EQ(ZQFanLanguage::allCases().front(), L::system);
  EXPECT_EQ(ZQFanLanguage::allCases().back(), L::polish);
  EXPECT_EQ(L(L::korean).title(), "한국어");
  EXPECT_TRUE(L(L::hebrew).isRightToLeft());
  EXPECT_FALSE(L(L::hindi).isRightToLeft());
  EXPECT_EQ(L(L::system).localeIdentifier(), std::nullopt);
  EXPECT_EQ(ZQFanLanguage::fromJSON(ZQJson("ja")), L::japanese);
  // An unknown stored value throws, whereas fromRawValue returns an empty optional.
  EXPECT_THROW(ZQFanLanguage::fromJSON(ZQJson("xx")), ZQDecodingError);
}

TEST(FanLanguage, SystemLanguageAsksTheAppDomainThenTheGlobalDomainThenThePlatform) {
  FixedLanguages source;
  source.appList = {{"ja"}};
  source.globalList = {{"fr"}};
  EXPECT_EQ(ZQFanLanguage::systemLanguage(source), L::japanese);
  // Without a bundle identifier there is no application domain to ask, so "ja" is ignored although
  // it is still set.
  source.bundleIdentifier.reset();
  EXPECT_EQ(ZQFanLanguage::systemLanguage(source), L::french);
  // A list that is present but maps to nothing does not end the search; the next source is asked.
  source.globalList = {{"xx"}};
  source.platformList = {"de-CH"};
  EXPECT_EQ(ZQFanLanguage::systemLanguage(source), L::german);
  // With no usable entry in any source, English is the last resort.
  source.platformList = {};
  EXPECT_EQ(ZQFanLanguage::systemLanguage(source), L::english);
}

TEST(FanLanguage, PosixEnvironmentStripsCodesetAndSkipsTheCLocale) {
  struct Row {
    const char* language;
    const char* lcAll;
    const char* lang;
    ZQFanLanguage expected;
  };
  const Row rows[] = {
      {nullptr, nullptr, "zh_TW.UTF-8", L::traditionalChinese},
      {nullptr, nullptr, "C", L::english},
      {"C:xx:ko_KR", nullptr, "de_DE.UTF-8", L::korean},
      {nullptr, "nl_NL.UTF-8@euro", "de_DE.UTF-8", L::dutch},
      {nullptr, "POSIX", "de_DE.UTF-8", L::english},  // LC_ALL set decides, even when it names no language
  };
  // One object serves all rows, so preferredLanguages has to read the environment anew on each
  // call.
  ZQSystemPreferredLanguages system;
  for (const auto& row : rows) {
    // A null value removes the variable, so settings of the machine or of the previous row cannot
    // leak into this one.
    auto set = [](const char* name, const char* value) { value ? setenv(name, value, 1) : unsetenv(name); };
    set("LANGUAGE", row.language);
    set("LC_ALL", row.lcAll);
    set("LC_MESSAGES", nullptr);
    set("LANG", row.lang);
    // In the third row LANGUAGE is a list: "C" is skipped, "xx" does not map, and "ko_KR" wins
    // before LANG is considered. In the fourth, "nl_NL.UTF-8@euro" loses its codeset and modifier.
    EXPECT_EQ(ZQFanLanguage::resolve(system.preferredLanguages()).value_or(L::english), row.expected)
        << (row.lang ? row.lang : "") << " " << (row.lcAll ? row.lcAll : "");
  }
  unsetenv("LANGUAGE");
  unsetenv("LC_ALL");
  unsetenv("LANG");
}
