#include "ZQFanBridgeMessages.h"

#include <unistd.h>

#include <array>
#include <utility>

#include "ZQPlatformPaths.h"

namespace {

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

std::filesystem::path ZQFanBridgeSocketPath() {
  return ZQPlatform::userTemporaryDirectory() / ("ZQ-Ventora-bridge-" + std::to_string(::geteuid()) + ".socket");
}

std::vector<std::uint8_t> ZQFanBridgeRequest::encoded() const {
  ZQJson object{{"operation", std::string(rawValue(operation))}};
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
  if (const ZQJson* data = ZQJSON::optional(json, "data")) request.data = ZQJSON::bytes(*data);
  request.enabled = ZQJSON::optionalBool(json, "enabled");
  return request;
}

std::vector<std::uint8_t> ZQFanBridgeResponse::encoded() const {
  ZQJson object = ZQJson::object();
  if (data) object["data"] = ZQJSON::bytes(std::span<const std::uint8_t>(*data));
  ZQJSON::putOptional(object, "mode", mode);
  ZQJSON::putOptional(object, "error", error);
  return bytesOf(object);
}

ZQFanBridgeResponse ZQFanBridgeResponse::decode(std::span<const std::uint8_t> bytes) {
  const ZQJson json = parse(bytes);
  ZQFanBridgeResponse response;
  if (const ZQJson* data = ZQJSON::optional(json, "data")) response.data = ZQJSON::bytes(*data);
  response.mode = ZQJSON::optionalString(json, "mode");
  response.error = ZQJSON::optionalString(json, "error");
  return response;
}

std::vector<std::uint8_t> ZQFanBridgeReport::toJSON() const {
  ZQJson object{{"snapshot", snapshot_.toJSON()}, {"mode", mode_.toJSON()}, {"helperStatus", helperStatus_}};
  ZQJSON::putOptional(object, "error", error_);
  return bytesOf(object);
}

ZQFanBridgeReport ZQFanBridgeReport::fromJSON(std::span<const std::uint8_t> bytes) {
  const ZQJson json = parse(bytes);
  return ZQFanBridgeReport(ZQFanSnapshot::fromJSON(ZQJSON::required(json, "snapshot")),
                           ZQFanMode::fromJSON(ZQJSON::required(json, "mode")), ZQJSON::optionalString(json, "error"),
                           ZQJSON::requiredInt64(json, "helperStatus"));
}
