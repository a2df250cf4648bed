#pragma once
// What a host's fan service sends to the fan application's bridge: the helper's messages plus the
// report and the control-service switch. Transport failures come back as reply texts.

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ZQFanHelperProtocol.h"

class ZQFanBridgeProxy : public ZQFanHelperProtocol {
 public:
  using ReportReply = std::function<void(std::optional<std::vector<std::uint8_t>> report, std::optional<std::string> error)>;
  virtual void report(ReportReply reply) = 0;
  virtual void controlService(bool enabled, TextReply reply) = 0;
  // Whether the bridge answers a report with a report that decodes: `done` gets none, or the failure;
  // called once, on any thread, never inside the call.
  virtual void checkConnection(std::function<void(std::exception_ptr failure)> done) = 0;
  // Closes the connection; later messages fail.
  virtual void invalidate() = 0;
};
