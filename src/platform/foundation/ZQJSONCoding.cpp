/*
 * Turns JSON text into a ZQJson tree and moves typed values in and out of such trees. `parse`
 * checks the text size, then lets nlohmann's event parser drive a builder that puts each value in
 * place and returns false to stop at the first refusal; `parse` turns that refusal into an
 * exception. The readers then take the finished tree apart, throwing when a value has the wrong
 * type, and the writers build trees that `dump` and `dumpPretty` turn into text.
 */
#include "ZQJSONCoding.h"

#include <charconv>
#include <cmath>

#include "ZQBase64.h"

namespace ZQJSON {

namespace {

// Builds the document from the parser's events without recursion, refusing a repeated member name
// as soon as it is met (one lookup in the object being built, so the whole parse stays linear), any
// container nested deeper than the bound and any value past the count bound.
class BoundedBuilder {
 public:
  BoundedBuilder(ZQJson& root, std::size_t maxValues) : root_(root), valuesLeft_(maxValues) {}
  const std::string& failure() const { return failure_; }
  bool tooManyValues() const { return tooManyValues_; }

  bool null() { return place(nullptr); }
  bool boolean(bool value) { return place(value); }
  bool number_integer(ZQJson::number_integer_t value) { return place(value); }
  bool number_unsigned(ZQJson::number_unsigned_t value) { return place(value); }
  bool number_float(ZQJson::number_float_t value, const ZQJson::string_t&) {
    if (!std::isfinite(value)) return fail("a number that is not finite");
    return place(value);
  }
  bool string(ZQJson::string_t& value) { return place(std::move(value)); }
  bool binary(ZQJson::binary_t&) { return fail("binary values"); }

  // The size argument is unused because the parser does not know the number of members in advance
  // when it reads text.
  bool start_object(std::size_t) { return open(ZQJson::value_t::object); }
  bool key(ZQJson::string_t& name) {
    auto& members = open_.back()->get_ref<ZQJson::object_t&>();
    // The member is added as null first, so that `put` has a slot to overwrite. For {"a":1,"a":2}
    // the second emplace adds nothing and the parse stops there.
    const auto [member, added] = members.emplace(std::move(name), nullptr);
    if (!added) return fail("repeated member name");
    member_ = &member->second;
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(ZQJson::value_t::array); }
  bool end_array() { return close(); }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
    return fail(error.what());
  }

 private:
  bool fail(std::string why) {
    // Keeps the first reason; a later failure must not replace it.
    if (failure_.empty()) failure_ = std::move(why);
    return false;
  }

  // Puts a value where the parser is: the root, the next element of an array or the member whose
  // name was just read. Containers reached through `open_` never move while one of their children
  // is open, so the pointers stay valid.
  template <typename Value>
  ZQJson* put(Value&& value) {
    if (open_.empty()) {
      root_ = ZQJson(std::forward<Value>(value));
      return &root_;
    }
    ZQJson& container = *open_.back();
    if (container.is_array()) {
      auto& elements = container.get_ref<ZQJson::array_t&>();
      elements.emplace_back(std::forward<Value>(value));
      return &elements.back();
    }
    *member_ = ZQJson(std::forward<Value>(value));
    return member_;
  }
  template <typename Value>
  bool place(Value&& value) {
    // Counted before it is stored, so the value past the bound never enters the tree.
    if (!count()) return false;
    put(std::forward<Value>(value));
    return true;
  }

  bool count() {
    if (valuesLeft_ == 0) {
      // Must be set before `fail` fills `failure_`, or it would always come out false.
      tooManyValues_ = failure_.empty();
      return fail("more values than a document of this kind holds");
    }
    --valuesLeft_;
    return true;
  }

  bool open(ZQJson::value_t type) {
    // With a bound of 64, the 64th nested container still opens and the 65th is refused. This is
    // tested before the count, so a container that breaks both bounds is reported as nested too
    // deeply.
    if (open_.size() >= kMaxDepth) return fail("nested deeper than " + std::to_string(kMaxDepth) + " levels");
    if (!count()) return false;
    // A ZQJson made from a bare type is an empty container of that type; its address becomes the
    // target of the events that follow.
    open_.push_back(put(type));
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }

  ZQJson& root_;
  std::vector<ZQJson*> open_;
  // Set by `key` and used by the very next value. A nested object overwrites it, which does no
  // harm: after that object closes, the outer one needs a new key before it takes another value.
  ZQJson* member_ = nullptr;
  std::size_t valuesLeft_;
  std::string failure_;
  bool tooManyValues_ = false;  // the first failure was the count bound
};

}  // namespace

ZQJson parse(std::string_view text, std::size_t maxBytes, std::size_t maxValues) {
  if (text.size() > maxBytes) throw ZQDocumentTooLargeError("invalid JSON: larger than " + std::to_string(maxBytes) + " bytes");
  ZQJson result;
  BoundedBuilder builder(result, maxValues);
  bool parsed = false;
  try {
    parsed = ZQJson::sax_parse(text.begin(), text.end(), &builder);
  } catch (const ZQJson::exception& error) {
    // The builder reports refusals by returning false; this turns exceptions thrown by the library
    // itself into the error type callers expect.
    throw ZQDecodingError(std::string("invalid JSON: ") + error.what());
  }
  // Tested before the general case, so that callers can tell an oversized document from a
  // malformed one.
  if (!parsed && builder.tooManyValues()) throw ZQDocumentTooLargeError("invalid JSON: " + builder.failure());
  if (!parsed) throw ZQDecodingError("invalid JSON: " + (builder.failure().empty() ? std::string("malformed") : builder.failure()));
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

// The reference points into `object`, which must outlive it. A null member counts as missing here,
// because `optional` gives no pointer for it.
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
  // nlohmann's is_number_integer is true for unsigned values too, so these are excluded here and
  // range-checked below. Parsed text gives unsigned for 5 and signed for -5.
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    // 9223372036854775807 passes; 9223372036854775808 would turn negative in the cast and is
    // refused.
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

// Integers are accepted as well and converted, so 5 reads as 5.0; beyond 2^53 the nearest double
// is returned.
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
  // Refuses "", "-" and leading zeros such as "01" or "-01"; a lone "0" passes.
  if (digits.empty() || (digits.size() > 1 && digits.front() == '0')) return std::nullopt;
  // "-0" passes the digit test above but would be a second spelling of 0.
  if (text == "-0") return std::nullopt;
  std::int64_t result = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), result);
  // from_chars takes no leading "+" or space, stops early at the "." of "1.0" and reports an error
  // on overflow; requiring the end of the text catches trailing characters.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return result;
}

std::map<std::int64_t, double> idMap(const ZQJson& value) {
  if (!value.is_object()) throw ZQDecodingError("expected an object keyed by id");
  std::map<std::int64_t, double> result;
  for (const auto& [key, element] : value.items()) {
    const auto id = parseCanonicalInt64(key);
    if (!id) throw ZQDecodingError("member name is not an id: \"" + key + "\"");
    // No entry can be dropped as a duplicate: member names are unique and each id has just one
    // accepted spelling.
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
  // Starts as an explicit object, so an empty map is written as {} and not as null, which `idMap`
  // would refuse to read back.
  ZQJson object = ZQJson::object();
  for (const auto& [id, number] : value) object[std::to_string(id)] = finite(number);
  return object;
}

}  // namespace ZQJSON
