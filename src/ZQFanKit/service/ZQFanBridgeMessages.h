#pragma once
// What a host's fan service and the fan application's bridge say to each other, and where they meet.
//
// Both ends use the local messaging of the tool kit: one request message per request frame, one
// response message per reply frame, each a compact JSON object under the rules of ZQJSONCoding.h
// (unknown members ignored, null reads as absent, strict types, Base64 bytes, finite numbers only).
// The `apply` payload (a ZQFanControlRequest) and the report are whole JSON documents of their own,
// carried as Base64 in "data" and decoded in a second step.
//
// Pure values and functions: safe on any thread. Decoding throws ZQDecodingError, encoding
// ZQEncodingError; a message is used whole or not at all.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ZQFanModels.h"

enum class ZQFanBridgeOperation { report, apply, restore, heartbeat, controlService };

// "report", "apply", "restore", "heartbeat", "controlService"; no operation for any other text.
std::string_view rawValue(ZQFanBridgeOperation operation);
std::optional<ZQFanBridgeOperation> ZQFanBridgeOperationFromRawValue(std::string_view text);

// Limits the bridge server enforces on what it receives.
inline constexpr std::size_t ZQFanBridgeMaximumRequestSize = 32768;  // one request message
inline constexpr std::size_t ZQFanBridgeMaximumApplySize = 16384;    // the decoded apply payload

// The socket both ends use: "ZQ-Ventora-bridge-<euid>.socket" in the per-user temporary folder.
// Throws std::system_error when that folder is not private to the user.
std::filesystem::path ZQFanBridgeSocketPath();

// The URL with which a host opens the fan application: "ventora://perch-connect?host=<path>", the
// host's bundle path percent-encoded as a query value (every byte but letters, digits, "-._~" and
// "/"). None for an empty path.
std::optional<std::string> ZQFanBridgeConnectURL(const std::filesystem::path& hostBundle);
// The host bundle path a connect URL names; none unless the URL is exactly of that form (scheme and
// host as above, one query item "host" with a non-empty value, no user, port, path or fragment, and
// valid percent escapes).
std::optional<std::filesystem::path> ZQFanBridgeHostFromConnectURL(std::string_view url);

// Client to server. {"operation": text, "data": Base64 (apply), "enabled": bool (controlService)}
struct ZQFanBridgeRequest {
  ZQFanBridgeOperation operation = ZQFanBridgeOperation::report;
  std::optional<std::vector<std::uint8_t>> data;  // apply: the control request's JSON
  std::optional<bool> enabled;                    // controlService: enable or disable the helper

  std::vector<std::uint8_t> encoded() const;
  static ZQFanBridgeRequest decode(std::span<const std::uint8_t> bytes);
  friend bool operator==(const ZQFanBridgeRequest&, const ZQFanBridgeRequest&) = default;
};

// Server to client. No error means success. The mode is any text (the server sends a mode's raw value).
// `ownershipEnded` tells a connection that owned the fans why it no longer does, once, on its next
// report or heartbeat: "silence", "user" or "controlService" (any text is carried; readers that do
// not know the member ignore it).
struct ZQFanBridgeResponse {
  std::optional<std::vector<std::uint8_t>> data;  // report: the report's JSON
  std::optional<std::string> mode;                // heartbeat: the mode in force
  std::optional<std::string> error;               // a failure, in the server's language
  std::optional<std::string> ownershipEnded = std::nullopt;

  static ZQFanBridgeResponse failure(std::string error) { return {std::nullopt, std::nullopt, std::move(error)}; }
  std::vector<std::uint8_t> encoded() const;
  static ZQFanBridgeResponse decode(std::span<const std::uint8_t> bytes);
  friend bool operator==(const ZQFanBridgeResponse&, const ZQFanBridgeResponse&) = default;
};

// The fan application's state as one report answers it:
// {"snapshot": object, "mode": raw value, "error": text (optional), "helperStatus": integer}.
// The helper status is the launch-daemon registration status as the server holds it (0 not
// registered, 1 enabled, 2 requires approval, 3 not found), passed on as any integer: never use it
// as an index without checking its range.
class ZQFanBridgeReport {
 public:
  // Made by the bridge server.
  ZQFanBridgeReport(ZQFanSnapshot snapshot, ZQFanMode mode, std::optional<std::string> error, std::int64_t helperStatus)
      : snapshot_(std::move(snapshot)), mode_(mode), error_(std::move(error)), helperStatus_(helperStatus) {}

  const ZQFanSnapshot& snapshot() const { return snapshot_; }
  ZQFanMode mode() const { return mode_; }
  const std::optional<std::string>& error() const { return error_; }
  std::int64_t helperStatus() const { return helperStatus_; }

  std::vector<std::uint8_t> toJSON() const;
  static ZQFanBridgeReport fromJSON(std::span<const std::uint8_t> bytes);
  friend bool operator==(const ZQFanBridgeReport&, const ZQFanBridgeReport&) = default;

 private:
  ZQFanSnapshot snapshot_;
  ZQFanMode mode_;
  std::optional<std::string> error_;
  std::int64_t helperStatus_;
};
