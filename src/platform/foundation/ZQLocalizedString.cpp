/*
 * Finds an interface text by trying a list of table files in order of preference. The environment
 * gives the language codes, each code gives up to three folder names, and the first file that
 * holds the key as a string wins. Nothing is cached, so each lookup reads and parses files until
 * one matches.
 */
#include "ZQLocalizedString.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "ZQFileIO.h"
#include "ZQJSONCoding.h"

namespace fs = std::filesystem;

namespace {

constexpr std::uintmax_t maxTableBytes = 4 * 1024 * 1024;

std::string languageCode(std::string value) {
  // Cuts at the first "." or "@": "de_DE.UTF-8" becomes "de_DE", and a value with neither stays
  // whole.
  value = value.substr(0, value.find_first_of(".@"));
  if (value.empty() || value == "C" || value == "POSIX") return {};
  // A language code is letters, digits, "_" and "-" only: it becomes part of a path.
  for (char c : value)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-')) return {};
  return value;
}

std::optional<std::string> lookUp(const fs::path& file, std::string_view key) {
  const auto bytes = ZQReadFile(file, maxTableBytes);
  if (!bytes) return std::nullopt;
  try {
    const ZQJson table = ZQJSON::parse(*bytes);
    if (!table.is_object()) return std::nullopt;
    const auto found = table.find(std::string(key));
    if (found == table.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
  } catch (const std::exception&) {
    // A table that does not parse counts as having no entry, so the lookup goes on to the next
    // file.
    return std::nullopt;
  }
}

}  // namespace

std::vector<std::string> ZQPreferredLanguages() {
  std::vector<std::string> result;
  auto add = [&](const std::string& raw) {
    std::string code = languageCode(raw);
    if (!code.empty()) result.push_back(std::move(code));
  };
  if (const char* list = std::getenv("LANGUAGE"); list && *list) {
    std::string_view rest(list);
    // Empty entries are dropped by `add`: "de::fr" gives "de" and "fr".
    while (!rest.empty()) {
      const auto colon = rest.find(':');
      add(std::string(rest.substr(0, colon)));
      rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
  }
  // Also reached when LANGUAGE is set but holds no usable code, such as "C".
  if (result.empty()) {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
      if (const char* value = std::getenv(name); value && *value) {
        add(value);
        // The first variable that is set decides even if it gives no code: LC_ALL=C hides
        // LANG=de_DE and the result is empty.
        break;
      }
    }
  }
  return result;
}

std::vector<fs::path> ZQLocalizedStringFiles(const ZQBundle& bundle, std::string_view table,
                                             const std::vector<std::string>& languages) {
  // The name becomes part of a path, so a separator or a leading dot is refused.
  if (table.empty() || table.find('/') != std::string_view::npos || table.front() == '.') return {};
  const fs::path resources = bundle.contentsPath() / "Resources";
  const std::string file = std::string(table) + ".json";
  std::vector<std::string> folders;
  for (const std::string& language : languages) {
    std::string dashed = language;
    for (char& c : dashed)
      if (c == '_') c = '-';
    folders.push_back(language);
    folders.push_back(dashed);
    // "zh_Hant_TW" gives "zh_Hant_TW", "zh-Hant-TW" and "zh", in that order.
    folders.push_back(language.substr(0, language.find_first_of("_-")));
  }
  folders.push_back("Base");
  std::vector<fs::path> files;
  for (const std::string& folder : folders) {
    fs::path path = resources / (folder + ".lproj") / file;
    // A plain "de" yields the same folder three times; only the first, most preferred place is
    // kept.
    if (std::find(files.begin(), files.end(), path) == files.end()) files.push_back(std::move(path));
  }
  files.push_back(resources / file);
  return files;
}

std::string ZQLocalizedString(const ZQBundle& bundle, std::string_view key, std::string_view table,
                              const std::vector<std::string>& languages) {
  for (const fs::path& file : ZQLocalizedStringFiles(bundle, table, languages))
    if (auto text = lookUp(file, key)) return *text;
  return std::string(key);
}

std::string ZQMainBundleLocalizedString(std::string_view key) {
  const auto& bundle = ZQBundle::main();
  return bundle ? ZQLocalizedString(*bundle, key) : std::string(key);
}
