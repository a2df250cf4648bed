/*
 * Lets a test decide which languages the process appears to prefer and which translations it sees.
 * ScopedLocalization builds an engine over a FixedLanguages source and its own notification
 * center, then swaps it in for the process-wide engine and swaps the old one back on destruction.
 * Because that engine is shared state, nested scopes must end in reverse order, as locals do.
 */
#pragma once
// Test support for the core: a fixed preferred-languages source and a scope that installs a fixture
// catalog as the process's translation layer.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ZQFanLocalization.h"
#include "ZQNotificationCenter.h"

class FixedLanguages final : public ZQPreferredLanguagesSource {
 public:
  std::optional<std::string> bundleIdentifier = "com.quillmere.Ventora";
  std::optional<std::vector<std::string>> appList;
  std::optional<std::vector<std::string>> globalList;
  std::vector<std::string> platformList{"en-US"};
  std::vector<std::filesystem::path> watchedFiles;

  std::optional<std::string> mainBundleIdentifier() const override { return bundleIdentifier; }
  std::optional<std::vector<std::string>> appleLanguages(std::string_view domain) const override {
    // A domain other than NSGlobalDomain gets appList, without a check against bundleIdentifier;
    // nullopt means the domain has no list.
    return domain == "NSGlobalDomain" ? globalList : appList;
  }
  std::vector<std::string> preferredLanguages() const override { return platformList; }
  std::vector<std::filesystem::path> files() const override { return watchedFiles; }
};

// Installs an engine over `catalog` (none: no catalog) for the scope's lifetime.
class ScopedLocalization {
 public:
  explicit ScopedLocalization(std::optional<std::string> catalog, ZQFanLanguage language = ZQFanLanguage::english,
                              std::shared_ptr<FixedLanguages> languages = std::make_shared<FixedLanguages>())
      : languages_(std::move(languages)) {
    engine_ = std::make_shared<ZQFanLocalizationEngine>(
        catalog ? std::optional<std::string_view>(*catalog) : std::nullopt, languages_, &center_);
    engine_->setLanguage(language);
    // Installed only after setLanguage, so the process never sees this engine in another language.
    // The replaced engine is kept for the destructor.
    previous_ = ZQFanLocalization::replaceEngineForTesting(engine_);
  }
  ~ScopedLocalization() { ZQFanLocalization::replaceEngineForTesting(previous_); }

  ZQFanLocalizationEngine& engine() { return *engine_; }
  ZQNotificationCenter& center() { return center_; }
  FixedLanguages& languages() { return *languages_; }

 private:
  std::shared_ptr<FixedLanguages> languages_;
  // Declared before engine_, which is given its address, so this scope releases its engine
  // reference before the center is destroyed.
  ZQNotificationCenter center_;
  std::shared_ptr<ZQFanLocalizationEngine> engine_;
  std::shared_ptr<ZQFanLocalizationEngine> previous_;
};
