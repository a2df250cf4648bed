/*
 * Checks that a text key is looked up in JSON string tables by language, and that the language
 * list is taken from the environment. The fixture builds a throwaway bundle on disk, tests add
 * tables to it, and each lookup opens the bundle anew. The language test needs no bundle: it sets
 * the variables and compares the parsed list.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "ZQBundle.h"
#include "ZQLocalizedString.h"

namespace fs = std::filesystem;

namespace {

class StringTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zq-strings-XXXXXX";
    folder_ = mkdtemp(pattern);
    const fs::path contents = folder_ / "Tool.app" / "Contents";
    fs::create_directories(contents / "Resources");
    ASSERT_TRUE(ZQWritePropertyList(contents / "Info.plist", ZQJson{{"CFBundleIdentifier", "com.example.tool"}}));
  }
  void TearDown() override { fs::remove_all(folder_); }

  // An empty `folder` puts the table directly in Resources, which is how the unlocalized table is
  // made.
  void table(const std::string& folder, const std::string& body, const std::string& name = "Localizable.json") {
    const fs::path dir = folder_ / "Tool.app" / "Contents" / "Resources" / folder;
    fs::create_directories(dir);
    std::ofstream(dir / name) << body;
  }
  ZQBundle bundle() const { return *ZQBundle::at(folder_ / "Tool.app"); }

  fs::path folder_;
};

}  // namespace

TEST_F(StringTableTest, PreferredLanguagesThenBaseThenUnlocalizedThenTheKey) {
  table("fr.lproj", R"({"偏好设置": "Préférences"})");
  table("zh-TW.lproj", R"({"偏好设置": "偏好設定"})");
  table("de.lproj", "{ not json");
  table("Base.lproj", R"({"返回工具": "Back to tool"})");
  table("", R"({"本地优先 · 自由使用": "Local first", "偏好设置": 7})");
  struct Case {
    std::vector<std::string> languages;
    const char* key;
    const char* expected;
  } cases[] = {
      {{"fr_FR"}, "偏好设置", "Préférences"},     // base language of a regional preference
      {{"zh_TW"}, "偏好设置", "偏好設定"},          // region written with a dash on disk
      {{"de", "fr"}, "偏好设置", "Préférences"},  // a malformed table counts as absent
      {{"ja"}, "偏好设置", "偏好设置"},              // a non-text value is not a translation: the key
      {{"fr"}, "返回工具", "Back to tool"},
      {{}, "本地优先 · 自由使用", "Local first"},
      {{"fr"}, "没有的键", "没有的键"},
  };
  // With {"fr"}, "返回工具" is not in the French table, so the text comes from Base.lproj.
  for (const Case& c : cases) EXPECT_EQ(ZQLocalizedString(bundle(), c.key, "Localizable", c.languages), c.expected) << c.key;
  // The table name would resolve to the existing French file if used as a path; getting the key
  // back shows it was not followed.
  EXPECT_EQ(ZQLocalizedString(bundle(), "偏好设置", "../fr.lproj/Localizable", {"fr"}), "偏好设置");
}

TEST(PreferredLanguages, ReadsTheLanguageListElseTheLocale) {
  // LC_ALL and LC_MESSAGES take precedence over LANG, so they are cleared to keep the host's
  // settings out of the result.
  const auto run = [](const char* language, const char* lang) {
    language ? setenv("LANGUAGE", language, 1) : unsetenv("LANGUAGE");
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    lang ? setenv("LANG", lang, 1) : unsetenv("LANG");
    return ZQPreferredLanguages();
  };
  // LANGUAGE wins over LANG; the encoding suffix is cut and "C" is dropped as no language.
  EXPECT_EQ(run("fr_FR.UTF-8:C:de", "ja_JP.UTF-8"), (std::vector<std::string>{"fr_FR", "de"}));
  EXPECT_EQ(run(nullptr, "zh_CN.UTF-8@latin"), (std::vector<std::string>{"zh_CN"}));
  EXPECT_EQ(run("", "C"), (std::vector<std::string>{}));
  EXPECT_EQ(run("../../etc", nullptr), (std::vector<std::string>{}));
}
