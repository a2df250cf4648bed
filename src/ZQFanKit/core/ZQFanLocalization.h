#pragma once
// The translation layer. Every user-visible text of the fan kit is written as a Simplified Chinese
// source text, which is also its key in the catalog "Localizations.json":
//   {"version": 1, "translations": {"<source>": {"<language raw value>": "<text>", ...}, ...}}
// A lookup gives the text of the effective language, else the English one, else the source itself.
//
// ZQFanLocalization is the process-wide facade every process uses (the helper included); it is backed
// by one ZQFanLocalizationEngine created on first use, whose catalog is the first of:
//   1. <the executable's folder>/../Resources/Localizations.json (a bundle's Contents/Resources, found
//      from /proc/self/exe: the application and the helper both live in Contents/MacOS);
//   2. the copy built into this library.
// A missing or unusable catalog means every text is its source text; nothing is reported.
//
// Threading: every operation may be called from any thread. The catalog and its indexes never change
// after creation; the two stored languages sit behind a mutex taken only for a read or a
// compare-and-store. `setLanguage` raises the revision and posts "ZQFanLanguageDidChange" on the
// calling thread, after the mutex is released. Views follow language changes through that
// notification (or by watching `revision`) and re-read their texts.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ZQFanFormat.h"
#include "ZQFanLanguage.h"

class ZQNotificationCenter;

class ZQFanLocalizationEngine {
 public:
  using Catalog = std::map<std::string, std::map<std::string, std::string>, std::less<>>;

  // `catalogBytes` is the catalog file's contents (none: no catalog). Translations of a format string
  // whose placeholders differ from the source's (in number, types or order) are dropped when loading,
  // so a faulty translation falls back instead of printing garbage. `center` receives the language
  // notification (the default center when null).
  ZQFanLocalizationEngine(std::optional<std::string_view> catalogBytes,
                          std::shared_ptr<const ZQPreferredLanguagesSource> languages,
                          ZQNotificationCenter* center = nullptr);

  std::string string(std::string_view source) const;
  std::string string(std::string_view source, ZQFanLanguage language) const;
  std::string format(std::string_view sourceFormat, std::span<const ZQFormatArgument> arguments) const;
  std::string localizedSource(std::string_view text) const;
  void setLanguage(ZQFanLanguage language);
  ZQFanLanguage language() const;
  ZQFanLanguage effectiveLanguage() const;
  std::uint64_t revision() const { return revision_.load(); }

  const Catalog& catalog() const { return catalog_; }
  // The system language as the engine's source reports it now.
  ZQFanLanguage systemLanguage() const { return ZQFanLanguage::systemLanguage(*languages_); }
  // The files the system language is read from (ZQPreferredLanguagesSource::files).
  std::vector<std::filesystem::path> systemLanguageFiles() const { return languages_->files(); }

  // Parses catalog bytes: the translations, or none when the bytes are not a version-1 catalog.
  // Translations with mismatching placeholders are already removed.
  static std::optional<Catalog> parseCatalog(std::string_view bytes);

 private:
  struct ErrorTemplate {
    std::string source;
    std::string before;
    std::string after;
  };

  std::string lookup(std::string_view source, ZQFanLanguage language) const;
  const ZQNumberFormatter& numbers(ZQFanLanguage language) const;

  std::shared_ptr<const ZQPreferredLanguagesSource> languages_;
  ZQNotificationCenter* center_;
  Catalog catalog_;
  std::unordered_map<std::string, std::string> sourceKeys_;
  std::vector<ErrorTemplate> errorTemplates_;
  std::vector<std::unique_ptr<ZQNumberFormatter>> numberFormatters_;  // by language

  mutable std::mutex mutex_;
  ZQFanLanguage storedLanguage_ = ZQFanLanguage::system;
  ZQFanLanguage storedEffectiveLanguage_ = ZQFanLanguage::english;
  std::atomic<std::uint64_t> revision_{0};
};

class ZQFanLocalization {
 public:
  static constexpr std::string_view languageDidChangeNotification = "ZQFanLanguageDidChange";

  static std::string string(std::string_view source);
  static std::string string(std::string_view source, ZQFanLanguage language);
  static std::string format(std::string_view sourceFormat, std::initializer_list<ZQFormatArgument> arguments);
  static std::string format(std::string_view sourceFormat, std::span<const ZQFormatArgument> arguments);
  static std::string localizedSource(std::string_view text);
  // Stores the language and applies it; for "system" it reads the system language afresh, so calling it
  // again with the same value picks up a change of the system's choice.
  static void setLanguage(ZQFanLanguage language);
  // The files the system language is read from: a caller that watches them calls setLanguage again
  // when they change.
  static std::vector<std::filesystem::path> systemLanguageFiles();
  static ZQFanLanguage language();
  static ZQFanLanguage effectiveLanguage();
  static std::uint64_t revision();

  // The engine behind the facade.
  static std::shared_ptr<ZQFanLocalizationEngine> engine();
  // Replaces the process engine (tests only); returns the previous one.
  static std::shared_ptr<ZQFanLocalizationEngine> replaceEngineForTesting(std::shared_ptr<ZQFanLocalizationEngine> engine);
  // The catalog bytes the process engine loads, following the search order above.
  static std::optional<std::string> findCatalog();
  // The catalog built into the library.
  static std::string_view embeddedCatalog();
};
