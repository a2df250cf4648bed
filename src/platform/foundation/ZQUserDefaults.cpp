/*
 * Keeps settings as one JSON object per domain, each in its own file under a common directory.
 * Getters read the file again on each call and take no lock, so they see what other processes have
 * written. Changes go through one locked read, change and write cycle. That cycle relies on `read`
 * telling a missing file, which is fine, from an unreadable one, which must not be overwritten.
 */
#include "ZQUserDefaults.h"

#include <cerrno>

#include "ZQBundle.h"
#include "ZQFileIO.h"
#include "ZQPlatformPaths.h"

namespace fs = std::filesystem;

ZQUserDefaults::ZQUserDefaults(fs::path directory, std::string domain)
    : directory_(std::move(directory)), domain_(std::move(domain)) {}

fs::path ZQUserDefaults::standardDirectory() { return ZQPlatform::userConfigDirectory() / "zq/defaults"; }

ZQUserDefaults ZQUserDefaults::standard() {
  std::string domain;
  if (const auto& bundle = ZQBundle::main()) domain = bundle->bundleIdentifier().value_or("");
  // A missing bundle and an empty identifier both fall back to the program's file name.
  if (domain.empty()) domain = ZQPlatform::executablePath().filename().string();
  return ZQUserDefaults(standardDirectory(), domain);
}

bool ZQUserDefaults::validDomainName(std::string_view name) {
  // The name becomes a file name, so separators are not accepted and a leading dot is refused:
  // "com.example.app" passes, "../x" does not.
  if (name.empty() || name.size() > 255 || name.front() == '.') return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::filesystem::path ZQUserDefaults::fileOf(std::string_view domainName) const {
  if (!validDomainName(domainName)) return {};
  return directory_ / (std::string(domainName) + ".json");
}

bool ZQUserDefaults::read(std::string_view domainName, std::optional<ZQJson>& value) const {
  if (!validDomainName(domainName)) return false;
  const auto text = ZQReadFile(fileOf(domainName), maximumDomainBytes);
  // A missing file succeeds with `value` left untouched; other read failures give false.
  if (!text) return errno == ENOENT;
  try {
    ZQJson parsed = ZQJSON::parse(*text, maximumDomainBytes);
    // Lookups and changes work by key, so an array or a bare number at the top is refused even
    // though it parses.
    if (!parsed.is_object()) return false;
    value = std::move(parsed);
    return true;
  } catch (const ZQDecodingError&) {
    return false;
  }
}

std::optional<ZQJson> ZQUserDefaults::persistentDomain(std::string_view domainName) const {
  std::optional<ZQJson> value;
  // The result is dropped on purpose: callers here get none for both a missing and an unreadable
  // domain.
  read(domainName, value);
  return value;
}

std::optional<ZQJson> ZQUserDefaults::object(std::string_view key) const {
  auto all = persistentDomain(domain_);
  if (!all) return std::nullopt;
  auto it = all->find(key);
  if (it == all->end()) return std::nullopt;
  // A stored JSON null comes back as a present value, unlike a missing key.
  return *it;
}

std::optional<std::string> ZQUserDefaults::string(std::string_view key) const {
  auto value = object(key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<std::vector<std::string>> ZQUserDefaults::stringArray(std::string_view key) const {
  auto value = object(key);
  if (!value || !value->is_array()) return std::nullopt;
  std::vector<std::string> result;
  for (const auto& element : *value) {
    // One element of another type rejects the whole array, while an empty array gives an empty
    // vector.
    if (!element.is_string()) return std::nullopt;
    result.push_back(element.get<std::string>());
  }
  return result;
}

bool ZQUserDefaults::set(std::string_view key, const ZQJson& value) {
  return update([&](ZQJson& all) { all[std::string(key)] = value; });
}

bool ZQUserDefaults::removeObject(std::string_view key) {
  return update([&](ZQJson& all) { all.erase(std::string(key)); });
}

bool ZQUserDefaults::update(const std::function<void(ZQJson&)>& change) {
  if (!validDomainName(domain_)) return false;
  std::error_code error;
  fs::create_directories(directory_, error);
  if (error) return false;
  // The lock lives on the folder, so no lock file is left beside the domains.
  ZQFileLock lock(directory_, ZQFileLock::Mode::exclusive, ZQCoordinationWait);
  if (!lock.held()) return false;
  // A domain that exists but cannot be read is kept: writing over it would lose every other value.
  std::optional<ZQJson> stored;
  // Reading happens under the lock. Otherwise two writers could start from the same contents, and
  // the later write would drop the earlier one's key.
  if (!read(domain_, stored)) return false;
  ZQJson all = stored.value_or(ZQJson::object());
  // Runs outside the try block, so whatever the change throws reaches the caller, with nothing
  // written.
  change(all);
  try {
    // The text is built before the write begins, so an encoding failure leaves the stored file as
    // it was.
    return ZQWriteFileAtomically(fileOf(domain_), ZQJSON::dumpPretty(all), 0600);
  } catch (const ZQEncodingError&) {
    return false;
  }
}
