#pragma once
// The vocabulary of a host application that embeds tool applications: the kinds of tool, the record
// under which a host keeps a tool the user added, and the check that a bundle on disk really is a tool
// of a known kind that speaks tool interface version 1 and is validly signed.

#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ZQCodeIdentity.h"
#include "ZQJSONCoding.h"

enum class ZQExternalToolKind { calendar, fans };  // declaration order is the order of allCases

std::span<const ZQExternalToolKind> ZQExternalToolKindAllCases();
std::optional<ZQExternalToolKind> ZQExternalToolKindFromRawValue(std::string_view rawValue);
std::string_view rawValue(ZQExternalToolKind kind);         // "calendar", "fans"
std::string_view applicationName(ZQExternalToolKind kind);  // "Datrix", "Ventora"
std::string bundleIdentifier(ZQExternalToolKind kind);      // "com.quillmere." + application name

// Coded as the raw value; any other string fails with ZQDecodingError.
void to_json(ZQJson& json, ZQExternalToolKind kind);
void from_json(const ZQJson& json, ZQExternalToolKind& kind);

// The Info.plist keys of a tool application.
inline constexpr char kZQToolIdentifierKey[] = "ZQPerchToolIdentifier";  // string: the kind's raw value
inline constexpr char kZQToolAPIVersionKey[] = "ZQPerchToolAPIVersion";  // integer: must be 1

class ZQExternalToolError : public std::exception {
 public:
  enum Code { incompatible, unavailable };
  explicit ZQExternalToolError(Code code) : code_(code) {}
  Code code() const { return code_; }
  const char* what() const noexcept override;  // the fixed user message of the case
  friend bool operator==(const ZQExternalToolError& a, const ZQExternalToolError& b) { return a.code_ == b.code_; }

 private:
  Code code_;
};

// A tool application the user added to a host.
//
// The bookmark lets the host find the application again. This system has no file bookmarks, so it
// records the path as given together with the identity (device and inode) of the file found there;
// it resolves to that path only while the path still holds the same file. Unlike a real bookmark it
// does not follow an application that was moved or renamed: resolution then fails and `url()` falls
// back to `path`.
struct ZQExternalToolRegistration {
  ZQExternalToolKind kind = ZQExternalToolKind::calendar;
  std::string path;                    // the application's path when it was added, symbolic links resolved
  std::vector<std::uint8_t> bookmark;  // opaque

  // Throws std::filesystem::filesystem_error when the bookmark (or the resolved path) cannot be made.
  static ZQExternalToolRegistration make(ZQExternalToolKind kind, const std::filesystem::path& url);

  std::string_view id() const { return rawValue(kind); }
  // Where the application is now: the bookmark's place, else `path`. Never fails.
  std::filesystem::path url() const;

  // The kind of the tool bundle at `bundle`. Throws ZQExternalToolError(incompatible), and nothing
  // else, when the bundle is not a tool: its extension is not "app" (any case), it does not open, its
  // tool identifier is not a kind, its bundle identifier is not that kind's (case-sensitive), its tool
  // interface version is not the integer 1, its executable is missing or not executable by this
  // process, or its signature is not valid. Blocking (it validates the signature); reads the bundle only.
  static ZQExternalToolKind inspect(const std::filesystem::path& bundle,
                                    const ZQSignatureCheck& signatureCheck = ZQHasValidSignature);

  friend bool operator==(const ZQExternalToolRegistration&, const ZQExternalToolRegistration&) = default;
};

// Coded as {"kind", "path", "bookmark"} in that order (where the JSON type keeps insertion order); the
// bookmark as Base64 text. All three members are required.
template <class Json>
void to_json(Json& json, const ZQExternalToolRegistration& registration) {
  json = Json::object();
  json["kind"] = std::string(rawValue(registration.kind));
  json["path"] = registration.path;
  json["bookmark"] = ZQJSON::bytes(std::span<const std::uint8_t>(registration.bookmark)).template get<std::string>();
}
void from_json(const ZQJson& json, ZQExternalToolRegistration& registration);
