/*
 * Carries the three helper calls across XPC in both directions. On the calling side, RemoteHelper
 * packs typed arguments into a message for a selector and unpacks the answer; on the serving side,
 * the handlers in the selector table check the incoming arguments, call the real object and pack
 * its reply. Both sides use the same selector constants and the same argument shapes, so a change
 * to one half must be matched in the other.
 */
#include "ZQFanHelperProtocol.h"

#include "NSXPCInterface.h"

namespace {

constexpr const char* applySelector = "apply:reply:";
constexpr const char* heartbeatSelector = "heartbeatWithReply:";
constexpr const char* restoreSelector = "restoreWithReply:";

// The returned closure holds its own copy of the reply, so an implementation may keep it and
// answer after the handler has returned.
ZQFanHelperProtocol::TextReply textReply(const NSXPCReply& reply) {
  return [reply](std::optional<std::string> text) { reply({XPCOptionalString(text)}); };
}

class RemoteHelper final : public ZQFanHelperProtocol {
 public:
  explicit RemoteHelper(std::shared_ptr<NSXPCRemoteSender> sender) : sender_(std::move(sender)) {}

  void apply(std::vector<std::uint8_t> request, TextReply reply) override {
    sender_->send(applySelector, {XPCData(std::move(request))}, textHandler(std::move(reply)));
  }

  void heartbeat(HeartbeatReply reply) override {
    // The handler shares ownership of the sender, so it can still report a bad reply once the
    // proxy itself is gone.
    sender_->send(heartbeatSelector, {}, [sender = sender_, reply = std::move(reply)](const XPCArguments& arguments) {
      std::optional<std::string> mode, error;
      // The count is tested first, so neither index can run past the end. A mismatch goes to the
      // sender's fail and the caller's reply is not run.
      if (arguments.size() != 2 || !XPCOptionalString(arguments[0], mode) || !XPCOptionalString(arguments[1], error))
        return sender->fail(NSXPCConnectionError::replyInvalid);
      reply(std::move(mode), std::move(error));
    });
  }

  void restore(TextReply reply) override { sender_->send(restoreSelector, {}, textHandler(std::move(reply))); }

 private:
  std::function<void(const XPCArguments&)> textHandler(TextReply reply) {
    return [sender = sender_, reply = std::move(reply)](const XPCArguments& arguments) {
      std::optional<std::string> text;
      if (arguments.size() != 1 || !XPCOptionalString(arguments[0], text)) return sender->fail(NSXPCConnectionError::replyInvalid);
      reply(std::move(text));
    };
  }

  std::shared_ptr<NSXPCRemoteSender> sender_;
};

}  // namespace

// The table is built on the first call, under the language's thread-safe static initialisation,
// and later calls share that one immutable object.
std::shared_ptr<const NSXPCInterface> ZQFanHelperProtocol::interface() {
  static const auto interface = [] {
    auto table = NSXPCInterface::withProtocol<ZQFanHelperProtocol>(std::string(protocolName));
    table
        .method<ZQFanHelperProtocol>(applySelector,
                                     [](ZQFanHelperProtocol& helper, const XPCArguments& arguments, const NSXPCReply& reply) {
                                       // A wrong count and a wrong type both end as a null
                                       // pointer, so one test rejects either before the helper is
                                       // touched.
                                       const auto* data = arguments.size() == 1 ? std::get_if<XPCData>(&arguments[0]) : nullptr;
                                       if (!data) return false;
                                       helper.apply(*data, textReply(reply));
                                       return true;
                                     })
        .method<ZQFanHelperProtocol>(heartbeatSelector,
                                     [](ZQFanHelperProtocol& helper, const XPCArguments& arguments, const NSXPCReply& reply) {
                                       if (!arguments.empty()) return false;
                                       helper.heartbeat([reply](std::optional<std::string> mode, std::optional<std::string> error) {
                                         reply({XPCOptionalString(mode), XPCOptionalString(error)});
                                       });
                                       return true;
                                     })
        .method<ZQFanHelperProtocol>(restoreSelector,
                                     [](ZQFanHelperProtocol& helper, const XPCArguments& arguments, const NSXPCReply& reply) {
                                       if (!arguments.empty()) return false;
                                       helper.restore(textReply(reply));
                                       return true;
                                     })
        .proxy<ZQFanHelperProtocol>([](std::shared_ptr<NSXPCRemoteSender> sender) {
          return std::make_shared<RemoteHelper>(std::move(sender));
        });
    return std::make_shared<const NSXPCInterface>(std::move(table));
  }();
  return interface;
}
