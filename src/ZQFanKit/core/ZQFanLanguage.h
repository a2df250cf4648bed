#pragma once
// The user's choice of interface language: "system" (follow the operating system) or one of 18 fixed
// languages. Cases are listed in picker order. Values are plain and may be shared between threads.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ZQJSONCoding.h"

// Where the operating system's language preferences come from. Implementations read their stores
// afresh on every call and cache nothing.
class ZQPreferredLanguagesSource {
 public:
  virtual ~ZQPreferredLanguagesSource() = default;
  // The main bundle's identifier, when the process has one.
  virtual std::optional<std::string> mainBundleIdentifier() const = 0;
  // The "AppleLanguages" entry of a user-defaults domain, when present and a list of strings.
  virtual std::optional<std::vector<std::string>> appleLanguages(std::string_view domain) const = 0;
  // The platform locale's preferred languages, most preferred first.
  virtual std::vector<std::string> preferredLanguages() const = 0;
  // The files the answers above are read from, for a caller that watches them for changes; none for a
  // source that reads no file.
  virtual std::vector<std::filesystem::path> files() const { return {}; }
};

// The real source: the current user's defaults store (the main bundle's domain and the global one,
// which are its files), then the POSIX locale environment
// ($LANGUAGE, then the first of $LC_ALL, $LC_MESSAGES, $LANG), with codesets and modifiers stripped
// ("zh_TW.UTF-8" reads as "zh_TW"); "C" and "POSIX" name no language.
class ZQSystemPreferredLanguages final : public ZQPreferredLanguagesSource {
 public:
  std::optional<std::string> mainBundleIdentifier() const override;
  std::optional<std::vector<std::string>> appleLanguages(std::string_view domain) const override;
  std::vector<std::string> preferredLanguages() const override;
  std::vector<std::filesystem::path> files() const override;
};

class ZQFanLanguage {
 public:
  enum Value : std::uint8_t {
    system,
    simplifiedChinese,
    traditionalChinese,
    english,
    japanese,
    korean,
    french,
    german,
    spanish,
    brazilianPortuguese,
    italian,
    russian,
    arabic,
    hebrew,
    hindi,
    dutch,
    danish,
    czech,
    polish,
  };

  constexpr ZQFanLanguage(Value value = system) : value_(value) {}
  constexpr operator Value() const { return value_; }

  std::string_view rawValue() const;
  std::string_view id() const { return rawValue(); }
  // The case whose raw value equals `text` exactly (case-sensitive).
  static std::optional<ZQFanLanguage> fromRawValue(std::string_view text);
  static const std::array<ZQFanLanguage, 19>& allCases();

  // The language's name in that language; empty for `system`. Never translated.
  std::string_view endonym() const;
  // What a language picker shows: the translation of "跟随系统" for `system`, else the endonym.
  std::string title() const;
  bool isRightToLeft() const { return value_ == arabic || value_ == hebrew; }
  // None for `system`, else the raw value.
  std::optional<std::string_view> localeIdentifier() const;

  // The first identifier of the list that maps to one of the 18 languages; never `system`.
  static std::optional<ZQFanLanguage> resolve(const std::optional<std::vector<std::string>>& identifiers);
  // The language the operating system's preferences ask for; `english` when none maps.
  static ZQFanLanguage systemLanguage(const ZQPreferredLanguagesSource& source);

  ZQJson toJSON() const { return std::string(rawValue()); }
  // Throws ZQDecodingError for anything but one of the 19 raw values.
  static ZQFanLanguage fromJSON(const ZQJson& value);

 private:
  Value value_;
};

template <>
struct std::hash<ZQFanLanguage> {
  std::size_t operator()(ZQFanLanguage language) const noexcept {
    return std::hash<std::string_view>()(language.rawValue());
  }
};
