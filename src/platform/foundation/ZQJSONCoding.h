#pragma once
// The JSON rules every record, request, report and stored document follows.
//
// - A record is an object whose member names are its field names; unknown members are ignored.
// - An absent optional field is left out when writing; a missing member and a null member both read
//   as absent. A required member that is missing or null fails the decoding of the whole document.
// - Numbers must be finite: encoding a NaN or an infinity fails the whole message (never null).
// - Integers are read strictly: no silent truncation of 3.7, no wrap of values outside 64 bits
//   (an integral float such as 3.0 is accepted).
// - Dates are seconds since 2001-01-01 UTC; bytes are standard Base64 text, decoded strictly.
// - Maps keyed by fan id are objects whose member names are the ids in canonical decimal
//   ("0", "17", "-3"); any other name ("a", "1.0", " 1", "+1", "01") fails the document.
// - Documents with a repeated member name in one object are refused when parsed, and so are
//   documents nested deeper than kMaxDepth or larger than the reader's size bound, so that nothing
//   recursive (serialising, comparing, freeing) ever meets an unbounded document; and documents of
//   more values than the reader's count bound, so that none costs many times its size in memory
//   (an empty object takes two bytes of text but a hundred of memory).
//
// Decoding failures throw ZQDecodingError, encoding failures ZQEncodingError.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ZQDate.h"

using ZQJson = nlohmann::json;

struct ZQDecodingError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct ZQEncodingError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A document refused for its size alone: more text or more values than the reader allows. Readers
// that tell people why something was refused can say "too large" instead of "malformed".
struct ZQDocumentTooLargeError : ZQDecodingError {
  using ZQDecodingError::ZQDecodingError;
};

namespace ZQJSON {

// The bounds of every parsed document: arrays and objects nested at most kMaxDepth deep, no more
// than kMaxDocumentBytes of text and no more than kMaxValues values (every scalar, array and object
// counts one) unless the reader asks for less. The largest real document (the string catalog) holds
// about 3,000 values.
inline constexpr std::size_t kMaxDepth = 64;
inline constexpr std::size_t kMaxDocumentBytes = 16 * 1024 * 1024;
inline constexpr std::size_t kMaxValues = 256 * 1024;

// Parsing and serializing. `parse` refuses invalid JSON, invalid UTF-8, repeated member names,
// nesting deeper than kMaxDepth, text longer than `maxBytes` and more than `maxValues` values (as
// soon as the one too many is met; these two throw ZQDocumentTooLargeError). Linear in the size of
// the text.
ZQJson parse(std::string_view text, std::size_t maxBytes = kMaxDocumentBytes, std::size_t maxValues = kMaxValues);
// Compact text; throws ZQEncodingError when a string holds invalid UTF-8.
std::string dump(const ZQJson& value);
// Indented text with sorted keys, for documents people may read.
std::string dumpPretty(const ZQJson& value);

// Member access. `object` must be a JSON object, else ZQDecodingError.
const ZQJson& required(const ZQJson& object, std::string_view key);
const ZQJson* optional(const ZQJson& object, std::string_view key);  // null for missing or null

// Scalars, read strictly.
std::int64_t int64(const ZQJson& value);
double number(const ZQJson& value);
bool boolean(const ZQJson& value);
std::string string(const ZQJson& value);
ZQDate date(const ZQJson& value);
std::vector<std::uint8_t> bytes(const ZQJson& value);
std::map<std::int64_t, double> idMap(const ZQJson& value);

// Canonical decimal 64-bit integer text; none for anything else.
std::optional<std::int64_t> parseCanonicalInt64(std::string_view text);

// Writing.
ZQJson finite(double value);  // throws ZQEncodingError when not finite
ZQJson date(ZQDate value);
ZQJson bytes(std::span<const std::uint8_t> value);
ZQJson idMap(const std::map<std::int64_t, double>& value);

// Convenience for records.
inline std::int64_t requiredInt64(const ZQJson& o, std::string_view k) { return int64(required(o, k)); }
inline double requiredNumber(const ZQJson& o, std::string_view k) { return number(required(o, k)); }
inline bool requiredBool(const ZQJson& o, std::string_view k) { return boolean(required(o, k)); }
inline std::string requiredString(const ZQJson& o, std::string_view k) { return string(required(o, k)); }

inline std::optional<double> optionalNumber(const ZQJson& o, std::string_view k) {
  const ZQJson* v = optional(o, k);
  return v ? std::optional<double>(number(*v)) : std::nullopt;
}
inline std::optional<std::int64_t> optionalInt64(const ZQJson& o, std::string_view k) {
  const ZQJson* v = optional(o, k);
  return v ? std::optional<std::int64_t>(int64(*v)) : std::nullopt;
}
inline std::optional<std::string> optionalString(const ZQJson& o, std::string_view k) {
  const ZQJson* v = optional(o, k);
  return v ? std::optional<std::string>(string(*v)) : std::nullopt;
}
inline std::optional<bool> optionalBool(const ZQJson& o, std::string_view k) {
  const ZQJson* v = optional(o, k);
  return v ? std::optional<bool>(boolean(*v)) : std::nullopt;
}

inline void putOptional(ZQJson& object, const char* key, const std::optional<double>& value) {
  if (value) object[key] = finite(*value);
}
inline void putOptional(ZQJson& object, const char* key, const std::optional<std::int64_t>& value) {
  if (value) object[key] = *value;
}
inline void putOptional(ZQJson& object, const char* key, const std::optional<std::string>& value) {
  if (value) object[key] = *value;
}
inline void putOptional(ZQJson& object, const char* key, const std::optional<bool>& value) {
  if (value) object[key] = *value;
}

}  // namespace ZQJSON
