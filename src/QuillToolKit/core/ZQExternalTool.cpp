/*
 * Maps tool kinds to and from their text forms, records where an added tool lives, and vets
 * bundles. The raw value ties it together: JSON coding, the bundle's own claim in its property
 * list and the registration's id use the same string. `make` stores both a resolved path and a
 * bookmark, and `url` tries the bookmark before the path. `inspect` is independent of that record:
 * it reads the bundle and neither `make` nor `url` calls it.
 */
#include "ZQExternalTool.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cctype>

#include "ZQBundle.h"

namespace fs = std::filesystem;

namespace {
constexpr std::array<ZQExternalToolKind, 2> kAllKinds{ZQExternalToolKind::calendar, ZQExternalToolKind::fans};
}  // namespace

// The span views a constant with static storage, so callers may keep it.
std::span<const ZQExternalToolKind> ZQExternalToolKindAllCases() { return kAllKinds; }

// Exact match through `rawValue`, so "Calendar" or an empty string gives no kind.
std::optional<ZQExternalToolKind> ZQExternalToolKindFromRawValue(std::string_view value) {
  for (const ZQExternalToolKind kind : kAllKinds)
    if (rawValue(kind) == value) return kind;
  return std::nullopt;
}

// Anything but `calendar` takes the second branch, here and in `applicationName`; a new kind must
// be added to both and to `kAllKinds`.
std::string_view rawValue(ZQExternalToolKind kind) {
  return kind == ZQExternalToolKind::calendar ? "calendar" : "fans";
}

std::string_view applicationName(ZQExternalToolKind kind) {
  return kind == ZQExternalToolKind::calendar ? "Datrix" : "Ventora";
}

std::string bundleIdentifier(ZQExternalToolKind kind) { return "com.quillmere." + std::string(applicationName(kind)); }

void to_json(ZQJson& json, ZQExternalToolKind kind) { json = std::string(rawValue(kind)); }

void from_json(const ZQJson& json, ZQExternalToolKind& kind) {
  const auto parsed = ZQExternalToolKindFromRawValue(ZQJSON::string(json));
  if (!parsed) throw ZQDecodingError("data corrupted: unknown tool kind");
  kind = *parsed;
}

const char* ZQExternalToolError::what() const noexcept {
  switch (code_) {
    case incompatible: return "请选择支持Perch工具接口的 Datrix.app 或 Ventora.app。";
    case unavailable: return "工具应用已移动或不可用，请重新添加。";
  }
  return "";
}

// Bookmark: {"path": the path as given, "device": st_dev, "inode": st_ino} as compact JSON.
namespace {

std::vector<std::uint8_t> makeBookmark(const fs::path& url) {
  // Made absolute so that a later working directory cannot change what the bookmark refers to.
  const fs::path absolute = fs::absolute(url);
  struct stat info {};
  if (::stat(absolute.c_str(), &info) != 0)
    throw fs::filesystem_error("cannot make a bookmark", url, std::error_code(errno, std::generic_category()));
  ZQJson record = {{"path", absolute.string()},
                   {"device", static_cast<std::uint64_t>(info.st_dev)},
                   {"inode", static_cast<std::uint64_t>(info.st_ino)}};
  const std::string text = ZQJSON::dump(record);
  return {text.begin(), text.end()};
}

std::optional<fs::path> resolveBookmark(const std::vector<std::uint8_t>& bookmark) {
  // Malformed JSON or a missing member throws inside; it becomes "no result" so that `url` can
  // fall back.
  try {
    const ZQJson record = ZQJSON::parse(std::string_view(reinterpret_cast<const char*>(bookmark.data()), bookmark.size()));
    const std::string path = ZQJSON::requiredString(record, "path");
    const ZQJson& device = ZQJSON::required(record, "device");
    const ZQJson& inode = ZQJSON::required(record, "inode");
    if (!device.is_number_unsigned() || !inode.is_number_unsigned() || path.empty() || path.front() != '/')
      return std::nullopt;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    // Inode numbers are unique only within one device, so both must match: inode 50 on device 2 is
    // not inode 50 on device 1.
    if (static_cast<std::uint64_t>(info.st_dev) != device.get<std::uint64_t>() ||
        static_cast<std::uint64_t>(info.st_ino) != inode.get<std::uint64_t>())
      return std::nullopt;
    return fs::path(path);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

// `stat` follows links while the bookmark keeps the path as given. If /A/T.app links to /B/T.app,
// the bookmark holds /A/T.app with the target's identity and `path` holds /B/T.app; once the link
// points elsewhere, `url` returns /B/T.app.
ZQExternalToolRegistration ZQExternalToolRegistration::make(ZQExternalToolKind kind, const fs::path& url) {
  std::vector<std::uint8_t> bookmark = makeBookmark(url);
  std::error_code error;
  fs::path resolved = fs::canonical(url, error);  // like resolving symbolic links, this never fails
  if (error) resolved = fs::absolute(url);
  return {kind, resolved.string(), std::move(bookmark)};
}

fs::path ZQExternalToolRegistration::url() const {
  if (auto resolved = resolveBookmark(bookmark)) return *resolved;
  return fs::path(path);
}

// The signature check comes last, after the cheaper tests have had their chance to reject the
// bundle.
ZQExternalToolKind ZQExternalToolRegistration::inspect(const fs::path& bundle, const ZQSignatureCheck& signatureCheck) {
  const ZQExternalToolError incompatible(ZQExternalToolError::incompatible);
  std::string extension = bundle.extension().string();
  // `tolower` is undefined for negative values, hence the cast to unsigned char.
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (extension != ".app") throw incompatible;

  const auto opened = ZQBundle::at(bundle);
  if (!opened) throw incompatible;

  const auto identifier = opened->objectForInfoDictionaryKey(kZQToolIdentifierKey);
  if (!identifier || !identifier->is_string()) throw incompatible;
  const auto kind = ZQExternalToolKindFromRawValue(identifier->get<std::string>());
  if (!kind) throw incompatible;

  // The claimed kind must agree with the bundle identifier: a bundle claiming "calendar" under the
  // fans identifier is rejected.
  if (opened->bundleIdentifier() != bundleIdentifier(*kind)) throw incompatible;

  const auto version = opened->objectForInfoDictionaryKey(kZQToolAPIVersionKey);
  // The type test precedes `get`, so the text "1" or the fraction 1.0 is refused rather than
  // converted.
  if (!version || !version->is_number_integer() || version->get<std::int64_t>() != 1) throw incompatible;

  const auto executable = opened->executablePath();
  if (!executable || ::access(executable->c_str(), X_OK) != 0) throw incompatible;

  bool signedValidly = false;
  try {
    // An empty check function, a false result and an exception all count as unsigned.
    signedValidly = signatureCheck && signatureCheck(bundle);
  } catch (...) {
  }
  if (!signedValidly) throw incompatible;
  return *kind;
}

// Members are filled in turn, so a failure can leave earlier ones already changed. The bookmark's
// content is not examined until `url` resolves it.
void from_json(const ZQJson& json, ZQExternalToolRegistration& registration) {
  registration.kind = ZQJSON::required(json, "kind").get<ZQExternalToolKind>();
  registration.path = ZQJSON::requiredString(json, "path");
  registration.bookmark = ZQJSON::bytes(ZQJSON::required(json, "bookmark"));
}
