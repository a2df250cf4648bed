/*
 * Maps between language cases, their raw values and the identifiers that the system reports. A
 * system lookup collects identifier lists from a source, passes each list through resolve, and
 * takes the first identifier that resolveOne can match, with English as the last resort. Raw
 * values, endonyms and the list of cases all depend on the enum's numeric order. The system source
 * reads user defaults and the POSIX locale variables.
 */
#include "ZQFanLanguage.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "ZQBundle.h"
#include "ZQFanLocalization.h"
#include "ZQUserDefaults.h"

namespace {

struct LanguageInfo {
  std::string_view raw;
  std::string_view endonym;
};

// Indexed directly by the enum's value, so the rows must stay in the order of
// ZQFanLanguage::Value. A new language needs a row here, an enum case at the same position and a
// larger array size in each place that spells out 19.
constexpr std::array<LanguageInfo, 19> infos = {{
    {"system", ""},
    {"zh-Hans", "简体中文"},
    {"zh-Hant", "繁體中文"},
    {"en", "English"},
    {"ja", "日本語"},
    {"ko", "한국어"},
    {"fr", "Français"},
    {"de", "Deutsch"},
    {"es", "Español"},
    {"pt-BR", "Português (Brasil)"},
    {"it", "Italiano"},
    {"ru", "Русский"},
    {"ar", "العربية"},
    {"he", "עברית"},
    {"hi", "हिन्दी"},
    {"nl", "Nederlands"},
    {"da", "Dansk"},
    {"cs", "Čeština"},
    {"pl", "Polski"},
}};

std::string lowercased(std::string text) {
  // The cast to unsigned char matters because std::tolower is undefined for negative values other
  // than EOF, which bytes of non-ASCII text can be where char is signed.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

// The 18 languages, longest raw value first, equal lengths in declaration order.
const std::vector<ZQFanLanguage>& candidates() {
  static const std::vector<ZQFanLanguage> ordered = [] {
    // Skipping the first case leaves out "system", which is why resolve can never return it.
    std::vector<ZQFanLanguage> list(ZQFanLanguage::allCases().begin() + 1, ZQFanLanguage::allCases().end());
    std::stable_sort(list.begin(), list.end(), [](ZQFanLanguage a, ZQFanLanguage b) {
      return a.rawValue().size() > b.rawValue().size();
    });
    return list;
  }();
  return ordered;
}

// Matches in three steps: a listed raw value, then Chinese by script or region, then Portuguese of
// any region. "zh_TW" becomes "zh-tw", matches no raw value, and is split into "zh" and "tw",
// which gives traditional Chinese; "zh-SG" has no such piece and gives simplified.
std::optional<ZQFanLanguage> resolveOne(const std::string& identifier) {
  std::string normalized = identifier;
  std::replace(normalized.begin(), normalized.end(), '_', '-');
  normalized = lowercased(normalized);
  for (ZQFanLanguage candidate : candidates()) {
    const std::string raw = lowercased(std::string(candidate.rawValue()));
    // The hyphen keeps the match on whole subtags: "fr-ca" matches "fr", while "deu" does not
    // match "de".
    if (normalized == raw || startsWith(normalized, raw + "-")) return candidate;
  }
  if (normalized == "zh" || startsWith(normalized, "zh-")) {
    std::size_t start = 0;
    while (start <= normalized.size()) {
      // Without a further hyphen, find returns npos and the minimum makes the end the text's size.
      // The next start is then size + 1, which ends the loop after the last piece.
      const std::size_t end = std::min(normalized.find('-', start), normalized.size());
      const std::string_view piece = std::string_view(normalized).substr(start, end - start);
      if (piece == "hant" || piece == "tw" || piece == "hk" || piece == "mo") return ZQFanLanguage::traditionalChinese;
      start = end + 1;
    }
    return ZQFanLanguage::simplifiedChinese;
  }
  if (normalized == "pt" || startsWith(normalized, "pt-")) return ZQFanLanguage::brazilianPortuguese;
  return std::nullopt;
}

// "zh_TW.UTF-8@euro" -> "zh_TW"; "C", "POSIX" and empty values name no language.
std::optional<std::string> posixLanguage(std::string_view value) {
  value = value.substr(0, value.find_first_of(".@"));
  if (value.empty() || value == "C" || value == "POSIX") return std::nullopt;
  return std::string(value);
}

}  // namespace

std::string_view ZQFanLanguage::rawValue() const { return infos[value_].raw; }

std::optional<ZQFanLanguage> ZQFanLanguage::fromRawValue(std::string_view text) {
  for (ZQFanLanguage language : allCases())
    if (language.rawValue() == text) return language;
  return std::nullopt;
}

const std::array<ZQFanLanguage, 19>& ZQFanLanguage::allCases() {
  static const std::array<ZQFanLanguage, 19> cases = [] {
    std::array<ZQFanLanguage, 19> result;
    // Relies on the enum values running from 0 to 18 without gaps.
    for (std::size_t i = 0; i < result.size(); ++i) result[i] = ZQFanLanguage(static_cast<Value>(i));
    return result;
  }();
  return cases;
}

std::string_view ZQFanLanguage::endonym() const { return infos[value_].endonym; }

std::string ZQFanLanguage::title() const {
  if (value_ == system) return ZQFanLocalization::string("跟随系统");
  return std::string(endonym());
}

std::optional<std::string_view> ZQFanLanguage::localeIdentifier() const {
  if (value_ == system) return std::nullopt;
  return rawValue();
}

// Identifiers that match nothing are skipped, so an unsupported first preference does not hide a
// supported second one.
std::optional<ZQFanLanguage> ZQFanLanguage::resolve(const std::optional<std::vector<std::string>>& identifiers) {
  if (!identifiers) return std::nullopt;
  for (const auto& identifier : *identifiers)
    if (auto language = resolveOne(identifier)) return language;
  return std::nullopt;
}

// The application's own setting outranks the global one, and both outrank the locale environment.
// A list that is present but maps to no language counts like a missing one, and the search moves
// on.
ZQFanLanguage ZQFanLanguage::systemLanguage(const ZQPreferredLanguagesSource& source) {
  if (auto bundleIdentifier = source.mainBundleIdentifier())
    if (auto language = resolve(source.appleLanguages(*bundleIdentifier))) return *language;
  if (auto language = resolve(source.appleLanguages(ZQUserDefaults::globalDomain))) return *language;
  if (auto language = resolve(source.preferredLanguages())) return *language;
  return english;
}

ZQFanLanguage ZQFanLanguage::fromJSON(const ZQJson& value) {
  auto language = fromRawValue(ZQJSON::string(value));
  if (!language) throw ZQDecodingError("unknown language \"" + value.get<std::string>() + "\"");
  return *language;
}

std::optional<std::string> ZQSystemPreferredLanguages::mainBundleIdentifier() const {
  const auto& bundle = ZQBundle::main();
  return bundle ? bundle->bundleIdentifier() : std::nullopt;
}

std::optional<std::vector<std::string>> ZQSystemPreferredLanguages::appleLanguages(std::string_view domain) const {
  return ZQUserDefaults(ZQUserDefaults::standardDirectory(), std::string(domain)).stringArray("AppleLanguages");
}

std::vector<std::filesystem::path> ZQSystemPreferredLanguages::files() const {
  const ZQUserDefaults store(ZQUserDefaults::standardDirectory(), std::string(ZQUserDefaults::globalDomain));
  std::vector<std::filesystem::path> files{store.fileOf(ZQUserDefaults::globalDomain)};
  // The bundle's file is added only when the process has an identifier and the store gives a path
  // for it.
  if (const auto bundleIdentifier = mainBundleIdentifier())
    if (auto file = store.fileOf(*bundleIdentifier); !file.empty()) files.push_back(std::move(file));
  return files;
}

std::vector<std::string> ZQSystemPreferredLanguages::preferredLanguages() const {
  std::vector<std::string> result;
  if (const char* list = std::getenv("LANGUAGE")) {
    std::string_view rest = list;
    while (!rest.empty()) {
      const std::size_t colon = std::min(rest.find(':'), rest.size());
      if (auto language = posixLanguage(rest.substr(0, colon))) result.push_back(*language);
      // The last entry has no colon, so colon + 1 would exceed the view, and removing more than
      // its size is undefined. For "de:fr" the first pass removes 3 characters and the second
      // removes min(3, 2) = 2.
      rest.remove_prefix(std::min(colon + 1, rest.size()));
    }
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    // A variable set to an empty string counts as unset. One set to "C" does not: it adds no
    // language but still ends the search, so LC_ALL=C hides LANG.
    if (!value || !*value) continue;
    if (auto language = posixLanguage(value)) result.push_back(*language);
    break;  // the first variable that is set decides the locale, as the C library does
  }
  return result;
}
