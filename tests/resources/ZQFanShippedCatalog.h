#pragma once
// The catalog as it ships (resources/Localizations.json), read raw and through the real loader.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ZQFanLocalization.h"
#include "ZQFanTestSupport.h"
#include "ZQFileIO.h"
#include "ZQJSONCoding.h"
#include "ZQNotificationCenter.h"

inline std::filesystem::path projectRoot() { return std::filesystem::path(ZQ_TEST_SOURCE_DIR).parent_path(); }

// The 18 interface languages, in picker order ("system" is no catalog language).
inline std::vector<ZQFanLanguage> catalogLanguages() {
  std::vector<ZQFanLanguage> languages;
  for (ZQFanLanguage language : ZQFanLanguage::allCases())
    if (language != ZQFanLanguage::system) languages.push_back(language);
  return languages;
}

struct ShippedCatalog {
  std::string bytes;
  ZQJson translations;  // as written, before the loader drops anything
  ZQNotificationCenter center;
  std::unique_ptr<ZQFanLocalizationEngine> engine;

  ShippedCatalog() {
    bytes = ZQReadFile(projectRoot() / "resources/Localizations.json").value_or("");
    const ZQJson document = ZQJSON::parse(bytes);  // refuses a key written twice
    translations = ZQJSON::required(document, "translations");
    engine = std::make_unique<ZQFanLocalizationEngine>(bytes, std::make_shared<FixedLanguages>(), &center);
  }

  // The text written for `source` in `language`; empty when there is none.
  std::string text(const std::string& source, ZQFanLanguage language) const {
    const auto entry = translations.find(source);
    if (entry == translations.end()) return {};
    const auto text = entry->find(std::string(language.rawValue()));
    return text != entry->end() && text->is_string() ? text->get<std::string>() : std::string();
  }
};
