#include <gtest/gtest.h>

#include <map>
#include <set>

#include "ZQFanFormat.h"
#include "ZQFanShippedCatalog.h"

namespace {

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::size_t occurrences(std::string_view text, std::string_view needle) {
  std::size_t count = 0;
  for (auto at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size())) ++count;
  return count;
}

// Direction marks and embeddings: a text holding them no longer equals the same text sent without
// them, so a message would stop re-translating.
bool holdsBidiControl(std::string_view text) {
  for (std::string_view mark : {"\u200E", "\u200F", "\u061C", "\u202A", "\u202B", "\u202C", "\u202D", "\u202E",
                                "\u2066", "\u2067", "\u2068", "\u2069"})
    if (text.find(mark) != std::string_view::npos) return true;
  return false;
}

// Simplified forms, found in the catalog's source texts, whose Traditional form is another character.
// A Traditional Chinese text holding one of them was copied rather than converted.
constexpr std::string_view simplifiedOnly =
    "与仅从会传体储务动华单启后图围实对将并应开录当据摄数断旧时显暂机标栏测满点热独电画监础确称签线终统"
    "编网节范览计认许设识试语请读调资转轮较辑达过还这进连选钟际随隐项风验义击发执择无没内温";

std::vector<std::string> simplifiedCharactersIn(std::string_view text) {
  std::vector<std::string> found;
  for (std::size_t at = 0; at < simplifiedOnly.size(); at += 3) {  // each one is 3 bytes of UTF-8
    const std::string character(simplifiedOnly.substr(at, 3));
    if (text.find(character) != std::string_view::npos) found.push_back(character);
  }
  return found;
}

}  // namespace

TEST(ShippedCatalog, LoadsWholeWithAllEighteenLanguages) {
  ShippedCatalog shipped;
  ASSERT_GT(shipped.translations.size(), 100u);
  // The real loader keeps every entry and every text: nothing was silently emptied or dropped.
  EXPECT_EQ(shipped.engine->catalog().size(), shipped.translations.size());
  EXPECT_EQ(ZQFanLocalization::embeddedCatalog(), shipped.bytes) << "the kit must carry the shipped catalog";

  std::set<std::string> codes;
  for (ZQFanLanguage language : catalogLanguages()) codes.emplace(language.rawValue());
  ASSERT_EQ(codes.size(), 18u);
  for (const auto& [source, entry] : shipped.translations.items()) {
    std::set<std::string> written;
    for (const auto& [code, value] : entry.items()) written.insert(code);
    EXPECT_EQ(written, codes) << source;
    EXPECT_EQ(shipped.text(source, ZQFanLanguage::simplifiedChinese), source);
    for (ZQFanLanguage language : catalogLanguages()) {
      const std::string text = shipped.text(source, language);
      EXPECT_FALSE(text.empty()) << source << " [" << language.rawValue() << "]";
      EXPECT_FALSE(holdsBidiControl(text)) << source << " [" << language.rawValue() << "]";
      EXPECT_EQ(shipped.engine->string(source, language), text) << source << " [" << language.rawValue() << "]";
    }
  }
}

TEST(ShippedCatalog, TranslationsTakeTheSourcesArgumentsInOrder) {
  ShippedCatalog shipped;
  for (const auto& [source, entry] : shipped.translations.items()) {
    const auto expected = ZQFormatSignature(source);
    ASSERT_TRUE(expected.has_value()) << source;
    for (ZQFanLanguage language : catalogLanguages()) {
      const std::string text = shipped.text(source, language);
      const auto signature = ZQFormatSignature(text);
      EXPECT_TRUE(signature == expected) << source << " [" << language.rawValue() << "] " << text;
      EXPECT_EQ(occurrences(text, "%%"), occurrences(source, "%%")) << source << " [" << language.rawValue() << "]";
    }
  }
}

TEST(ShippedCatalog, TraditionalChineseIsWrittenInTraditionalCharacters) {
  ShippedCatalog shipped;
  int converted = 0;
  for (const auto& [source, entry] : shipped.translations.items()) {
    const std::string traditional = shipped.text(source, ZQFanLanguage::traditionalChinese);
    for (const auto& character : simplifiedCharactersIn(traditional))
      ADD_FAILURE() << source << ": zh-Hant \"" << traditional << "\" holds the simplified form " << character;
    if (!simplifiedCharactersIn(source).empty()) {
      EXPECT_NE(traditional, source);
      ++converted;
    }
  }
  EXPECT_GT(converted, 100);
}

// The receiver of a message finds its source through the texts of every language at once, so a text
// may belong to one source only; this also keeps the error messages of each language apart.
TEST(ShippedCatalog, EveryTextLeadsBackToOneSource) {
  ShippedCatalog shipped;
  std::map<std::string, std::string> owner;
  for (const auto& [source, entry] : shipped.translations.items()) owner.emplace(source, source);
  for (const auto& [source, entry] : shipped.translations.items())
    for (ZQFanLanguage language : catalogLanguages()) {
      const std::string text = shipped.text(source, language);
      const auto [it, added] = owner.emplace(text, source);
      EXPECT_TRUE(added || it->second == source) << "\"" << text << "\" [" << language.rawValue()
                                                 << "] translates both " << it->second << " and " << source;
    }
}

// Messages travel between processes as finished text in the sender's language and are shown in the
// receiver's. Every message (the sources that end in "。") must come back from each language in each
// other one, the firmware template with its controller key unchanged.
TEST(ShippedCatalog, MessagesRetranslateFromEveryLanguageIntoEveryOther) {
  ShippedCatalog shipped;
  auto& engine = *shipped.engine;
  int messages = 0, templates = 0;
  for (const auto& [source, entry] : shipped.translations.items()) {
    if (!endsWith(source, "。")) continue;
    const bool isTemplate = occurrences(source, "%@") == 1;
    if (isTemplate) {
      ++templates;
      for (ZQFanLanguage language : catalogLanguages()) {
        const std::string text = shipped.text(source, language);
        const auto at = text.find("%@");
        EXPECT_TRUE(at != std::string::npos && at > 0 && at + 2 < text.size() && occurrences(text, "%@") == 1)
            << "the template needs exactly one %@ with text on both sides [" << language.rawValue() << "] " << text;
      }
    } else {
      ++messages;
    }
    for (const std::string key : {"F0Md", "FS! ", ""}) {
      const ZQFormatArgument argument{key};
      auto message = [&](ZQFanLanguage language) {
        const std::string text = shipped.text(source, language);
        return isTemplate ? ZQFormatString(text, std::span(&argument, 1)) : text;
      };
      for (ZQFanLanguage receiver : catalogLanguages()) {
        engine.setLanguage(receiver);
        for (ZQFanLanguage sender : catalogLanguages())
          EXPECT_EQ(engine.localizedSource(message(sender)), message(receiver))
              << source << " from " << sender.rawValue() << " to " << receiver.rawValue();
      }
      if (!isTemplate) break;
    }
  }
  EXPECT_GE(messages, 20);
  EXPECT_EQ(templates, 1);
}

TEST(ShippedStringTables, EveryLanguageTranslatesTheWindowChromeAsTheCatalogDoesItsWords) {
  ShippedCatalog shipped;
  const std::filesystem::path folder = projectRoot() / "resources/Localizable";
  std::set<std::string> codes, folders;
  for (ZQFanLanguage language : catalogLanguages()) {
    const std::string code(language.rawValue());
    codes.insert(code);
    SCOPED_TRACE(code);
    const auto bytes = ZQReadFile(folder / (code + ".lproj") / "Localizable.json");
    ASSERT_TRUE(bytes);
    const ZQJson table = ZQJSON::parse(*bytes);
    ASSERT_TRUE(table.is_object());
    EXPECT_EQ(table.size(), 3u);
    for (const char* key : {"本地优先 · 自由使用", "偏好设置", "返回工具"}) {
      const auto text = table.find(key);
      ASSERT_TRUE(text != table.end() && text->is_string()) << key;
      EXPECT_FALSE(text->get<std::string>().empty()) << key;
      EXPECT_FALSE(holdsBidiControl(text->get<std::string>())) << key;
    }
    // A word both the catalog and the table translate reads the same in the popover and the window.
    EXPECT_EQ(table.at("偏好设置").get<std::string>(), shipped.text("偏好设置", language));
  }
  for (const auto& entry : std::filesystem::directory_iterator(folder)) folders.insert(entry.path().stem().string());
  EXPECT_EQ(folders, codes);
}
