/*
 * Translates bridge requests, responses and reports to and from JSON, and host bundle paths to and
 * from the connect URL. Encoders build an object and turn it into bytes with bytesOf; decoders
 * start in parse and then pick out members, returning a value only when nothing has thrown. The
 * writing and reading sides share the operation table and the URL prefix, which keeps them in
 * step.
 */
#include "ZQFanBridgeMessages.h"

#include <unistd.h>

#include <array>
#include <cctype>
#include <utility>

#include "ZQPlatformPaths.h"

namespace {

// Read in both directions, so names must be unique. An operation without a row would be encoded
// with an empty name, which decode refuses.
constexpr std::array<std::pair<ZQFanBridgeOperation, std::string_view>, 5> operationNames{{
    {ZQFanBridgeOperation::report, "report"},
    {ZQFanBridgeOperation::apply, "apply"},
    {ZQFanBridgeOperation::restore, "restore"},
    {ZQFanBridgeOperation::heartbeat, "heartbeat"},
    {ZQFanBridgeOperation::controlService, "controlService"},
}};

std::vector<std::uint8_t> bytesOf(const ZQJson& object) {
  const std::string text = ZQJSON::dump(object);
  return {text.begin(), text.end()};
}

ZQJson parse(std::span<const std::uint8_t> bytes) {
  const ZQJson json = ZQJSON::parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  // Valid JSON of another kind, such as [] or null, is refused here, so the decoders can look up
  // members at once.
  if (!json.is_object()) throw ZQDecodingError("expected an object");
  return json;
}

}  // namespace

std::string_view rawValue(ZQFanBridgeOperation operation) {
  for (const auto& [value, name] : operationNames)
    if (value == operation) return name;
  return {};
}

std::optional<ZQFanBridgeOperation> ZQFanBridgeOperationFromRawValue(std::string_view text) {
  for (const auto& [value, name] : operationNames)
    if (name == text) return value;
  return std::nullopt;
}

// The effective user id is part of the name, so both ends must run as the same user to meet: user
// 501 gets ZQ-Ventora-bridge-501.socket.
std::filesystem::path ZQFanBridgeSocketPath() {
  return ZQPlatform::userTemporaryDirectory() / ("ZQ-Ventora-bridge-" + std::to_string(::geteuid()) + ".socket");
}

namespace {
constexpr std::string_view connectPrefix = "ventora://perch-connect?host=";

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}
}  // namespace

std::optional<std::string> ZQFanBridgeConnectURL(const std::filesystem::path& hostBundle) {
  const std::string path = hostBundle.string();
  if (path.empty()) return std::nullopt;
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string url(connectPrefix);
  for (const char c : path) {
    // isalnum is undefined for negative values, which bytes from 0x80 up would be where char is
    // signed.
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
      url += c;
    } else {
      // A space, 0x20, becomes %20, and the UTF-8 bytes C3 A9 become %C3%A9.
      url += '%';
      url += hex[byte >> 4];
      url += hex[byte & 15];
    }
  }
  return url;
}

std::optional<std::filesystem::path> ZQFanBridgeHostFromConnectURL(std::string_view url) {
  if (!url.starts_with(connectPrefix)) return std::nullopt;
  const std::string_view value = url.substr(connectPrefix.size());
  std::string path;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '%') {
      // Both digits must be there: in "%4" the index 0 + 2 equals the size 2, so the URL is
      // refused.
      if (i + 2 >= value.size()) return std::nullopt;
      const int high = hexValue(value[i + 1]), low = hexValue(value[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      // For "%2F" this is 2 * 16 + 15 = 47, a slash. Decoded characters skip the separator test
      // below, so an & in a path gets through as %26.
      path += static_cast<char>(high * 16 + low);
      i += 2;
    } else if (c == '&' || c == '#' || c == '=' || c == '?' || c == '+' || static_cast<unsigned char>(c) <= 0x20) {
      return std::nullopt;  // a second item, a fragment, or text that was never encoded
    } else {
      path += c;
    }
  }
  // "%00" decodes to a NUL, which would end the path early in a C call that takes it.
  if (path.empty() || path.find('\0') != std::string::npos) return std::nullopt;
  return std::filesystem::path(path);
}

std::vector<std::uint8_t> ZQFanBridgeRequest::encoded() const {
  ZQJson object{{"operation", std::string(rawValue(operation))}};
  // Presence counts, not size: an empty payload is still sent as a member.
  if (data) object["data"] = ZQJSON::bytes(std::span<const std::uint8_t>(*data));
  ZQJSON::putOptional(object, "enabled", enabled);
  return bytesOf(object);
}

ZQFanBridgeRequest ZQFanBridgeRequest::decode(std::span<const std::uint8_t> bytes) {
  const ZQJson json = parse(bytes);
  ZQFanBridgeRequest request;
  const std::string name = ZQJSON::requiredString(json, "operation");
  const auto operation = ZQFanBridgeOperationFromRawValue(name);
  if (!operation) throw ZQDecodingError("unknown operation");
  request.operation = *operation;
  // Members are not matched to the operation: an apply without data or a controlService without
  // enabled still decodes, so the receiver must check before using them.
  if (const ZQJson* data = ZQJSON::optional(json, "data")) request.data = ZQJSON::bytes(*data);
  request.enabled = ZQJSON::optionalBool(json, "enabled");
  return request;
}

std::vector<std::uint8_t> ZQFanBridgeResponse::encoded() const {
  // Starting from an object makes a response with nothing set {}, which parse accepts and which
  // reads as success.
  ZQJson object = ZQJson::object();
  if (data) object["data"] = ZQJSON::bytes(std::span<const std::uint8_t>(*data));
  ZQJSON::putOptional(object, "mode", mode);
  ZQJSON::putOptional(object, "error", error);
  ZQJSON::putOptional(object, "ownershipEnded", ownershipEnded);
  return bytesOf(object);
}

ZQFanBridgeResponse ZQFanBridgeResponse::decode(std::span<const std::uint8_t> bytes) {
  const ZQJson json = parse(bytes);
  ZQFanBridgeResponse response;
  if (const ZQJson* data = ZQJSON::optional(json, "data")) response.data = ZQJSON::bytes(*data);
  response.mode = ZQJSON::optionalString(json, "mode");
  response.error = ZQJSON::optionalString(json, "error");
  response.ownershipEnded = ZQJSON::optionalString(json, "ownershipEnded");
  return response;
}

std::vector<std::uint8_t> ZQFanBridgeReport::toJSON() const {
  ZQJson object{{"snapshot", snapshot_.toJSON()}, {"mode", mode_.toJSON()}, {"helperStatus", helperStatus_}};
  ZQJSON::putOptional(object, "error", error_);
  return bytesOf(object);
}

ZQFanBridgeReport ZQFanBridgeReport::fromJSON(std::span<const std::uint8_t> bytes) {
  const ZQJson json = parse(bytes);
  // Only the error may be absent; a missing snapshot, mode or status throws before a report is
  // built.
  return ZQFanBridgeReport(ZQFanSnapshot::fromJSON(ZQJSON::required(json, "snapshot")),
                           ZQFanMode::fromJSON(ZQJSON::required(json, "mode")), ZQJSON::optionalString(json, "error"),
                           ZQJSON::requiredInt64(json, "helperStatus"));
}
