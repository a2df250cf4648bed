#include "ZQJSONCoding.h"

#include <charconv>
#include <cmath>
#include <set>

#include "ZQBase64.h"

namespace ZQJSON {

ZQJson parse(std::string_view text) {
  // Track the member names of every open object so a repeated name fails the parse instead of
  // silently keeping the last value.
  std::vector<std::set<std::string>> open;
  bool repeated = false;
  auto callback = [&](int, ZQJson::parse_event_t event, ZQJson& parsed) {
    switch (event) {
      case ZQJson::parse_event_t::object_start: open.emplace_back(); break;
      case ZQJson::parse_event_t::object_end:
        if (!open.empty()) open.pop_back();
        break;
      case ZQJson::parse_event_t::key:
        if (!open.empty() && !open.back().insert(parsed.get<std::string>()).second) repeated = true;
        break;
      default: break;
    }
    return true;
  };
  ZQJson result;
  try {
    result = ZQJson::parse(text.begin(), text.end(), callback);
  } catch (const ZQJson::exception& error) {
    throw ZQDecodingError(std::string("invalid JSON: ") + error.what());
  }
  if (repeated) throw ZQDecodingError("invalid JSON: repeated member name");
  return result;
}

std::string dump(const ZQJson& value) {
  try {
    return value.dump();
  } catch (const ZQJson::exception& error) {
    throw ZQEncodingError(std::string("cannot encode JSON: ") + error.what());
  }
}

std::string dumpPretty(const ZQJson& value) {
  try {
    return value.dump(2);  // nlohmann's objects keep their keys sorted
  } catch (const ZQJson::exception& error) {
    throw ZQEncodingError(std::string("cannot encode JSON: ") + error.what());
  }
}

const ZQJson& required(const ZQJson& object, std::string_view key) {
  const ZQJson* value = optional(object, key);
  if (!value) throw ZQDecodingError("missing member \"" + std::string(key) + "\"");
  return *value;
}

const ZQJson* optional(const ZQJson& object, std::string_view key) {
  if (!object.is_object()) throw ZQDecodingError("expected an object");
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

std::int64_t int64(const ZQJson& value) {
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(n);
    throw ZQDecodingError("integer out of range");
  }
  if (value.is_number_float()) {
    const double d = value.get<double>();
    // 2^63 itself is out of range; every double below it in magnitude that is integral fits.
    if (std::isfinite(d) && std::trunc(d) == d && d >= -9223372036854775808.0 && d < 9223372036854775808.0)
      return static_cast<std::int64_t>(d);
    throw ZQDecodingError("expected an integer");
  }
  throw ZQDecodingError("expected an integer");
}

double number(const ZQJson& value) {
  if (!value.is_number()) throw ZQDecodingError("expected a number");
  return value.get<double>();
}

bool boolean(const ZQJson& value) {
  if (!value.is_boolean()) throw ZQDecodingError("expected true or false");
  return value.get<bool>();
}

std::string string(const ZQJson& value) {
  if (!value.is_string()) throw ZQDecodingError("expected a string");
  return value.get<std::string>();
}

ZQDate date(const ZQJson& value) { return ZQDate{number(value)}; }

std::vector<std::uint8_t> bytes(const ZQJson& value) {
  auto decoded = ZQBase64Decode(string(value));
  if (!decoded) throw ZQDecodingError("invalid Base64 data");
  return std::move(*decoded);
}

std::optional<std::int64_t> parseCanonicalInt64(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '-') digits.remove_prefix(1);
  if (digits.empty() || (digits.size() > 1 && digits.front() == '0')) return std::nullopt;
  if (text == "-0") return std::nullopt;
  std::int64_t result = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), result);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return result;
}

std::map<std::int64_t, double> idMap(const ZQJson& value) {
  if (!value.is_object()) throw ZQDecodingError("expected an object keyed by id");
  std::map<std::int64_t, double> result;
  for (const auto& [key, element] : value.items()) {
    const auto id = parseCanonicalInt64(key);
    if (!id) throw ZQDecodingError("member name is not an id: \"" + key + "\"");
    result.emplace(*id, number(element));
  }
  return result;
}

ZQJson finite(double value) {
  if (!std::isfinite(value)) throw ZQEncodingError("a number that is not finite cannot be encoded");
  return value;
}

ZQJson date(ZQDate value) { return finite(value.secondsSinceReferenceDate); }

ZQJson bytes(std::span<const std::uint8_t> value) { return ZQBase64Encode(value); }

ZQJson idMap(const std::map<std::int64_t, double>& value) {
  ZQJson object = ZQJson::object();
  for (const auto& [id, number] : value) object[std::to_string(id)] = finite(number);
  return object;
}

}  // namespace ZQJSON
