/*
 * Loads the translation catalog and answers lookups from it in the effective language. An engine
 * parses the catalog once and derives two indexes from it, one from any known text back to its
 * source and one of message templates, so that text already localized by another process can be
 * translated again. Lookups read the stored effective language under a mutex, while setLanguage
 * replaces it and announces the change. The facade functions at the end forward to one shared
 * engine, created on first use.
 */
#include "ZQFanLocalization.h"

#include <algorithm>

#include "ZQFileIO.h"
#include "ZQNotificationCenter.h"
#include "ZQPlatformPaths.h"

extern const unsigned char ZQFanEmbeddedCatalog[];
extern const std::size_t ZQFanEmbeddedCatalog_size;

namespace {

// Counts matches that do not overlap. The needle must not be empty, because its length is what
// moves the search forward.
std::size_t occurrences(std::string_view text, std::string_view needle) {
  std::size_t count = 0;
  for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size()))
    ++count;
  return count;
}

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Line terminators that a "." of the template pattern does not match.
bool holdsLineTerminator(std::string_view text) {
  // The terminators are compared as whole byte sequences, since some of them take several bytes in
  // UTF-8.
  for (std::string_view terminator : {"\n", "\r", "\v", "\f", "\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"})
    if (text.find(terminator) != std::string_view::npos) return true;
  return false;
}

}  // namespace

// Errors of structure reject the whole catalog, such as a wrong version, an entry that is not an
// object or a text that is not a string. A placeholder mismatch drops just that one translation.
std::optional<ZQFanLocalizationEngine::Catalog> ZQFanLocalizationEngine::parseCatalog(std::string_view bytes) {
  try {
    const ZQJson document = ZQJSON::parse(bytes);
    if (ZQJSON::requiredInt64(document, "version") != 1) return std::nullopt;
    const ZQJson& translations = ZQJSON::required(document, "translations");
    if (!translations.is_object()) return std::nullopt;
    Catalog catalog;
    for (const auto& [source, entry] : translations.items()) {
      if (!entry.is_object()) return std::nullopt;
      const auto sourceSignature = ZQFormatSignature(source);
      // Creates the entry even if every translation is dropped later, so the source text still
      // enters the indexes.
      auto& texts = catalog[source];
      for (const auto& [code, text] : entry.items()) {
        if (!text.is_string()) return std::nullopt;
        const std::string value = text.get<std::string>();
        // A translation must take exactly the arguments its source takes.
        if (ZQFormatSignature(value) != sourceSignature) continue;
        texts.emplace(code, value);
      }
    }
    return catalog;
  } catch (const ZQDecodingError&) {
    return std::nullopt;
  } catch (const ZQJson::exception&) {
    return std::nullopt;
  }
}

ZQFanLocalizationEngine::ZQFanLocalizationEngine(std::optional<std::string_view> catalogBytes,
                                                 std::shared_ptr<const ZQPreferredLanguagesSource> languages,
                                                 ZQNotificationCenter* center)
    : languages_(std::move(languages)), center_(center ? center : &ZQNotificationCenter::defaultCenter()) {
  // Needs languages_ to be set and not null, since the source is read here. The stored choice
  // starts as "system", so the effective language must start as the system's.
  storedEffectiveLanguage_ = ZQFanLanguage::systemLanguage(*languages_);
  // An unusable catalog becomes an empty one; the index loops below then do nothing and lookups
  // return their source.
  if (catalogBytes) catalog_ = parseCatalog(*catalogBytes).value_or(Catalog{});

  // Reverse index: sources first, so a translation that equals another source text never hides it;
  // among translations the first one met keeps the text.
  for (const auto& [source, texts] : catalog_) sourceKeys_.emplace(source, source);
  // emplace leaves an existing key alone, which is what gives the sources added above their
  // priority. The maps are sorted, so which translation comes first does not vary between runs.
  for (const auto& [source, texts] : catalog_)
    for (const auto& [code, text] : texts) sourceKeys_.emplace(text, source);

  // Templates that recognise a filled-in message in any language: sources ending in "。" with one "%@".
  for (const auto& [source, texts] : catalog_) {
    if (!endsWith(source, "。") || occurrences(source, "%@") != 1) continue;
    std::vector<std::string> variants{source};
    for (const auto& [code, text] : texts) variants.push_back(text);
    // Sorting starts after the first element so that the source form is tried before its
    // translations. It also puts equal translations side by side, as std::unique removes only
    // neighbours.
    std::sort(variants.begin() + 1, variants.end());
    variants.erase(std::unique(variants.begin(), variants.end()), variants.end());
    for (const auto& variant : variants) {
      if (occurrences(variant, "%@") != 1) continue;
      const std::size_t at = variant.find("%@");
      // Splits the variant around the placeholder, skipping its two bytes: "失败：%@。" gives "失败："
      // before and "。" after.
      ErrorTemplate entry{source, variant.substr(0, at), variant.substr(at + 2)};
      // An empty template would claim every text as this message.
      if (entry.before.empty() && entry.after.empty()) continue;
      errorTemplates_.push_back(std::move(entry));
    }
  }

  // One slot per case, indexed by the enum value. The slot for "system" stays null because that
  // case has no locale identifier.
  numberFormatters_.resize(ZQFanLanguage::allCases().size());
  for (ZQFanLanguage language : ZQFanLanguage::allCases())
    if (auto identifier = language.localeIdentifier())
      numberFormatters_[language] = ZQMakeLocaleNumberFormatter(*identifier);
}

// Falls back from the requested language to English and then to the source. A request for "system"
// reads the preferences afresh instead of using the stored effective language.
std::string ZQFanLocalizationEngine::lookup(std::string_view source, ZQFanLanguage language) const {
  if (language == ZQFanLanguage::system) language = systemLanguage();
  auto entry = catalog_.find(source);
  if (entry == catalog_.end()) return std::string(source);
  auto text = entry->second.find(std::string(language.rawValue()));
  if (text != entry->second.end()) return text->second;
  text = entry->second.find("en");
  if (text != entry->second.end()) return text->second;
  return std::string(source);
}

// A null slot gives the plain formatter, so callers get a usable reference for any case.
const ZQNumberFormatter& ZQFanLocalizationEngine::numbers(ZQFanLanguage language) const {
  const auto& formatter = numberFormatters_[language];
  return formatter ? *formatter : ZQPlainNumberFormatter();
}

std::string ZQFanLocalizationEngine::string(std::string_view source) const {
  return lookup(source, effectiveLanguage());
}

std::string ZQFanLocalizationEngine::string(std::string_view source, ZQFanLanguage language) const {
  return lookup(source, language);
}

std::string ZQFanLocalizationEngine::format(std::string_view sourceFormat,
                                            std::span<const ZQFormatArgument> arguments) const {
  // One read of the language serves both the lookup and the locale, so they always agree.
  const ZQFanLanguage language = effectiveLanguage();
  // If the text falls back to English or to the source, the numbers still follow the effective
  // language's locale.
  return ZQFormatString(lookup(sourceFormat, language), arguments, numbers(language));
}

// Translates a text that may already be in any catalog language. An exact match in the reverse
// index wins; otherwise the templates are tried in order and the first fit decides. With the
// template "失败：%@。", the text "失败：超时。" captures "超时", which is put unchanged into the current
// language's version of the message. Text that fits nothing comes back as it was.
std::string ZQFanLocalizationEngine::localizedSource(std::string_view text) const {
  if (auto it = sourceKeys_.find(std::string(text)); it != sourceKeys_.end()) return string(it->second);
  for (const auto& entry : errorTemplates_) {
    // Keeps the two ends from sharing characters. With "ab" before and "bc" after, "abc" would
    // pass both comparisons below, and the captured length 3 - 2 - 2 would wrap around.
    if (text.size() < entry.before.size() + entry.after.size()) continue;
    if (text.substr(0, entry.before.size()) != entry.before || !endsWith(text, entry.after)) continue;
    const std::string_view captured =
        text.substr(entry.before.size(), text.size() - entry.before.size() - entry.after.size());
    if (holdsLineTerminator(captured)) continue;
    const ZQFormatArgument argument{std::string(captured)};
    return ZQFormatString(string(entry.source), std::span(&argument, 1));
  }
  return std::string(text);
}

void ZQFanLocalizationEngine::setLanguage(ZQFanLanguage language) {
  // Worked out before locking, because resolving "system" can read files and the mutex should be
  // held only briefly.
  const ZQFanLanguage effective = language == ZQFanLanguage::system ? systemLanguage() : language;
  {
    std::lock_guard lock(mutex_);
    // Both values must match to count as no change. If "system" is set again after the system
    // moved from German to French, the choice is equal but the effective language differs, so the
    // update goes ahead.
    if (storedLanguage_ == language && storedEffectiveLanguage_ == effective) return;
    storedLanguage_ = language;
    storedEffectiveLanguage_ = effective;
  }
  // Raised after the new values are stored and before the notification, so an observer sees both
  // the new language and the new revision. The mutex is already released, so an observer on this
  // thread can call effectiveLanguage without deadlock.
  ++revision_;
  center_->post(ZQFanLocalization::languageDidChangeNotification);
}

ZQFanLanguage ZQFanLocalizationEngine::language() const {
  std::lock_guard lock(mutex_);
  return storedLanguage_;
}

ZQFanLanguage ZQFanLocalizationEngine::effectiveLanguage() const {
  std::lock_guard lock(mutex_);
  return storedEffectiveLanguage_;
}

// ---- The process-wide facade ----

namespace {
// The atomic holds a shared pointer, so each load gives the caller its own reference. An engine
// that is replaced during a call lives until that call ends.
std::atomic<std::shared_ptr<ZQFanLocalizationEngine>>& processEngine() {
  static std::atomic<std::shared_ptr<ZQFanLocalizationEngine>> engine{[] {
    // The engine gets only a view of these bytes, which is enough because its constructor parses
    // them into its own catalog and keeps no view.
    const auto catalog = ZQFanLocalization::findCatalog();
    return std::make_shared<ZQFanLocalizationEngine>(
        catalog ? std::optional<std::string_view>(*catalog) : std::nullopt,
        std::make_shared<ZQSystemPreferredLanguages>());
  }()};
  return engine;
}
}  // namespace

std::string_view ZQFanLocalization::embeddedCatalog() {
  return std::string_view(reinterpret_cast<const char*>(ZQFanEmbeddedCatalog), ZQFanEmbeddedCatalog_size);
}

// Going up twice from /A/Contents/MacOS/x gives /A/Contents, and so
// /A/Contents/Resources/Localizations.json. The choice depends on reading alone: a file that can
// be read but not parsed still wins over the embedded copy and leaves the engine with an empty
// catalog.
std::optional<std::string> ZQFanLocalization::findCatalog() {
  const auto executable = ZQPlatform::executablePath();
  if (!executable.empty()) {
    const auto path = executable.parent_path().parent_path() / "Resources/Localizations.json";
    if (auto bytes = ZQReadFile(path, 16 * 1024 * 1024)) return bytes;
  }
  return std::string(embeddedCatalog());
}

std::shared_ptr<ZQFanLocalizationEngine> ZQFanLocalization::engine() { return processEngine().load(); }

std::shared_ptr<ZQFanLocalizationEngine> ZQFanLocalization::replaceEngineForTesting(
    std::shared_ptr<ZQFanLocalizationEngine> engine) {
  // Swaps in one atomic step. The new engine must not be null, because the facade functions use
  // the loaded pointer without a check.
  return processEngine().exchange(std::move(engine));
}

std::string ZQFanLocalization::string(std::string_view source) { return engine()->string(source); }

std::string ZQFanLocalization::string(std::string_view source, ZQFanLanguage language) {
  return engine()->string(source, language);
}

std::string ZQFanLocalization::format(std::string_view sourceFormat, std::initializer_list<ZQFormatArgument> arguments) {
  // The span borrows the list's array, which lives until the caller's full expression ends and so
  // outlasts this call.
  return engine()->format(sourceFormat, std::span(arguments.begin(), arguments.size()));
}

std::string ZQFanLocalization::format(std::string_view sourceFormat, std::span<const ZQFormatArgument> arguments) {
  return engine()->format(sourceFormat, arguments);
}

std::string ZQFanLocalization::localizedSource(std::string_view text) { return engine()->localizedSource(text); }

void ZQFanLocalization::setLanguage(ZQFanLanguage language) { engine()->setLanguage(language); }

std::vector<std::filesystem::path> ZQFanLocalization::systemLanguageFiles() { return engine()->systemLanguageFiles(); }

ZQFanLanguage ZQFanLocalization::language() { return engine()->language(); }

ZQFanLanguage ZQFanLocalization::effectiveLanguage() { return engine()->effectiveLanguage(); }

std::uint64_t ZQFanLocalization::revision() { return engine()->revision(); }
