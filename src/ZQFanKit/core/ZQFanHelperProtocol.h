#pragma once
// The privileged helper's XPC interface, run-time protocol name "ZQFanHelperProtocol".
//
//   "apply:reply:"         data (the JSON of a ZQFanControlRequest) -> optional text: none = applied
//   "heartbeatWithReply:"  -> optional mode raw value, optional last error text
//   "restoreWithReply:"    -> optional text: none = fans handed back
//
// No error objects cross: every failure travels as its user message, localized in the helper's
// language (the receiver localizes it again). Replies may arrive on any thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class NSXPCInterface;

class ZQFanHelperProtocol {
 public:
  static constexpr std::string_view protocolName = "ZQFanHelperProtocol";
  using TextReply = std::function<void(std::optional<std::string> error)>;
  using HeartbeatReply = std::function<void(std::optional<std::string> mode, std::optional<std::string> error)>;

  virtual ~ZQFanHelperProtocol() = default;
  virtual void apply(std::vector<std::uint8_t> request, TextReply reply) = 0;
  virtual void heartbeat(HeartbeatReply reply) = 0;
  virtual void restore(TextReply reply) = 0;

  // The selector table for both sides: the helper exports a ZQFanHelperProtocol object with it, and a
  // client's remote object proxy made with it is a ZQFanHelperProtocol (and nothing more). A reply
  // whose arguments do not fit ends the call in the proxy's error handler.
  static std::shared_ptr<const NSXPCInterface> interface();
};
