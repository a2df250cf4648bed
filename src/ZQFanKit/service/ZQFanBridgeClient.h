#pragma once
// The fan application's bridge, seen by a host's fan service as if it were the helper: the helper's
// three messages plus the report and the control-service switch, each sent as one bridge request over
// a local messaging client that talks only to the server build named by the requirement.
//
// Every message returns at once and calls its reply block exactly once, later, on a background
// thread. Failures never throw: a transport failure, an answer that does not decode or a request that
// cannot be encoded becomes the reply's error text (and the other reply argument is none). Messages
// are sent one after another in the order they were made; there is no retry and no time-out of its
// own beyond the socket's. The object holds no state between calls and may be used from any thread.

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ZQFanBridgeMessages.h"
#include "ZQFanBridgeProxy.h"
#include "ZQLocalIPC.h"

class ZQFanBridgeClient final : public ZQFanBridgeProxy {
 public:
  // Opens nothing yet: the connection is made by the first message. Destroying the client closes its
  // connection once the messages already sent have been answered.
  ZQFanBridgeClient(std::filesystem::path url, std::string requirement, ZQLocalIPCOptions options = {});

  void apply(std::vector<std::uint8_t> request, TextReply reply) override;
  void heartbeat(HeartbeatReply reply) override;
  void restore(TextReply reply) override;
  void report(ReportReply reply) override;
  void controlService(bool enabled, TextReply reply) override;
  void invalidate() override { connection_->invalidate(); }

  // Whether the server answers a report with a report that decodes. `done` is called once, on a
  // background thread, with none on success, else the failure: the messaging client's error, a
  // ZQLocalIPCError(unavailable) for an answer without report data, or ZQLocalIPCError(invalidMessage)
  // for an answer or report that does not decode.
  void checkConnection(std::function<void(std::exception_ptr failure)> done) override;

  // The messaging client; invalidating it ends this client for good.
  ZQLocalIPCClient& connection() { return *connection_; }

 private:
  void send(const ZQFanBridgeRequest& request, std::function<void(ZQFanBridgeResponse)> deliver);

  const std::unique_ptr<ZQLocalIPCClient> connection_;
};
