#pragma once
// Per-user defaults: one JSON object file per domain, under $XDG_CONFIG_HOME/zq/defaults/.
// A ZQUserDefaults object is bound to one domain (normally the main bundle's identifier) and can also
// read other domains, among them the global domain. Every read goes to disk (nothing is cached), and
// every write replaces the file atomically under an exclusive lock on the folder, so several processes
// of one user may share a domain. A write waits at most ZQCoordinationWait for that lock, and fails
// when another process keeps it longer. A domain file larger than maximumDomainBytes is refused
// before it is read; a write never replaces a domain file it cannot read. Safe to use from any thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ZQJSONCoding.h"

class ZQUserDefaults {
 public:
  static constexpr std::string_view globalDomain = "NSGlobalDomain";
  // Domains hold a few short values (a fingerprint, window frames, a language list): a few hundred
  // bytes. The bound leaves a hundred times that and keeps a hostile file cheap to refuse.
  static constexpr std::uintmax_t maximumDomainBytes = 64 * 1024;

  // The defaults of `domain` in the store at `directory`.
  ZQUserDefaults(std::filesystem::path directory, std::string domain);

  // The current user's store, bound to the main bundle's identifier (or the executable's name when
  // the process has no bundle identifier).
  static ZQUserDefaults standard();
  static std::filesystem::path standardDirectory();

  const std::string& domain() const { return domain_; }

  // The whole domain as a JSON object; none when it does not exist, cannot be read or is not an
  // object, or when the name is not a valid domain name.
  std::optional<ZQJson> persistentDomain(std::string_view domainName) const;

  // A value of the bound domain.
  std::optional<ZQJson> object(std::string_view key) const;
  std::optional<std::string> string(std::string_view key) const;
  // Present only when the value is an array made of strings alone.
  std::optional<std::vector<std::string>> stringArray(std::string_view key) const;

  // Writes; false when the domain could not be written (its file kept as it was).
  bool set(std::string_view key, const ZQJson& value);
  bool removeObject(std::string_view key);

  // Domain names are reverse-DNS style: letters, digits, ".", "-" and "_", not starting with ".".
  static bool validDomainName(std::string_view name);
  // The file that holds `domainName` in this store (whether or not it exists), for a reader that
  // watches it for changes; empty for a name that is not valid.
  std::filesystem::path fileOf(std::string_view domainName) const;

 private:
  // The domain's object in `value`; false when its file exists but cannot be used (value untouched).
  bool read(std::string_view domainName, std::optional<ZQJson>& value) const;
  bool update(const std::function<void(ZQJson&)>& change);

  std::filesystem::path directory_;
  std::string domain_;
};
