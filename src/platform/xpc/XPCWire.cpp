/*
 * Turns messages into JSON text for the frames and back. The encoders share one helper for
 * argument lists; decode tells the message kinds apart by their key count and one telltale key,
 * then reads the fields. Its helpers throw on bad input, and decode turns a standard exception
 * into an empty result, so its caller has one kind of failure to handle.
 */
#include "XPCWire.h"

#include "ZQJSONCoding.h"

namespace XPCWire {
namespace {

ZQJson encodeArguments(const XPCArguments& arguments) {
  // Made an array from the start, so that an empty list is written as [] and not as null, which
  // decodeArguments refuses.
  ZQJson array = ZQJson::array();
  for (const auto& value : arguments) {
    if (const auto* data = std::get_if<XPCData>(&value)) array.push_back(ZQJson{{"data", ZQJSON::bytes(std::span<const std::uint8_t>(*data))}});
    else if (const auto* text = std::get_if<std::string>(&value)) array.push_back(ZQJson{{"string", *text}});
    else array.push_back(nullptr);
  }
  return array;
}

XPCArguments decodeArguments(const ZQJson& array) {
  if (!array.is_array()) throw ZQDecodingError("arguments must be an array");
  XPCArguments arguments;
  // An object must have exactly one key: one holding both "data" and "string" is refused rather
  // than read as either.
  for (const auto& value : array) {
    if (value.is_null()) {
      arguments.emplace_back(std::monostate{});
    } else if (value.is_object() && value.size() == 1 && value.contains("data")) {
      arguments.emplace_back(ZQJSON::bytes(value["data"]));
    } else if (value.is_object() && value.size() == 1 && value.contains("string")) {
      arguments.emplace_back(ZQJSON::string(value["string"]));
    } else {
      throw ZQDecodingError("unknown argument");
    }
  }
  return arguments;
}

std::uint64_t identifier(const ZQJson& value) {
  const auto id = ZQJSON::int64(value);
  // Without this check the cast would turn -1 into 18446744073709551615.
  if (id < 0) throw ZQDecodingError("negative id");
  return static_cast<std::uint64_t>(id);
}

}  // namespace

std::string encodeHello(const std::optional<std::string>& cdhash, const std::optional<std::string>& nonce) {
  ZQJson hello = ZQJson::object();
  if (cdhash) hello["cdhash"] = *cdhash;
  if (nonce) hello["nonce"] = *nonce;
  return ZQJSON::dump({{"hello", hello}});
}

std::string encodeRequest(std::uint64_t id, const std::string& selector, const XPCArguments& arguments) {
  return ZQJSON::dump({{"id", id}, {"selector", selector}, {"arguments", encodeArguments(arguments)}});
}

std::string encodeReply(std::uint64_t id, const XPCArguments& arguments) {
  return ZQJSON::dump({{"reply", id}, {"arguments", encodeArguments(arguments)}});
}

std::optional<Message> decode(const std::string& payload) {
  try {
    const ZQJson json = ZQJSON::parse(payload);
    if (!json.is_object()) return std::nullopt;
    // Key counts are exact, so a message with an additional key is refused:
    // {"id":1,"selector":"a"} has two keys but no "reply" and gives none.
    if (json.size() == 1 && json.contains("hello")) {
      const ZQJson& hello = json["hello"];
      if (!hello.is_object()) return std::nullopt;
      Hello result;
      // Both fields may be absent here; whoever receives the Hello must check that the nonce it
      // needs is there.
      if (const ZQJson* cdhash = ZQJSON::optional(hello, "cdhash")) result.cdhash = ZQJSON::string(*cdhash);
      if (const ZQJson* nonce = ZQJSON::optional(hello, "nonce")) result.nonce = ZQJSON::string(*nonce);
      return result;
    }
    if (json.size() == 2 && json.contains("reply"))
      return Reply{identifier(json["reply"]), decodeArguments(ZQJSON::required(json, "arguments"))};
    if (json.size() == 3 && json.contains("id"))
      return Request{identifier(json["id"]), ZQJSON::requiredString(json, "selector"),
                     decodeArguments(ZQJSON::required(json, "arguments"))};
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

}  // namespace XPCWire
