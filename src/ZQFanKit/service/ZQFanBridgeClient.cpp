/*
 * Turns each fan message into one bridge request and cuts the decoded answer down to the arguments
 * its reply block takes. The messages share send, which folds encoding, transport and decoding
 * failures into an ordinary response with an error text, so their callbacks need no failure path
 * of their own. checkConnection goes to the messaging client directly, because its caller gets the
 * failure as an exception and not as text.
 */
#include "ZQFanBridgeClient.h"

#include <thread>

namespace {

// The text of an answer that is not a bridge response (or of a report that is not one).
std::string undecodable() { return ZQLocalIPCError(ZQLocalIPCError::invalidMessage).what(); }

}  // namespace

ZQFanBridgeClient::ZQFanBridgeClient(std::filesystem::path url, std::string requirement, ZQLocalIPCOptions options)
    : connection_(std::make_unique<ZQLocalIPCClient>(std::move(url), std::move(requirement), std::move(options))) {}

void ZQFanBridgeClient::send(const ZQFanBridgeRequest& request, std::function<void(ZQFanBridgeResponse)> deliver) {
  std::vector<std::uint8_t> payload;
  try {
    payload = request.encoded();
  } catch (const std::exception& error) {
    // Never answered inside the call: the caller may still be setting up what the reply resolves.
    std::thread([deliver = std::move(deliver), text = std::string(error.what())] {
      deliver(ZQFanBridgeResponse::failure(text));
    }).detach();
    // By now deliver has been moved into the thread and payload is still empty, so going on would
    // send an empty message and answer through a moved-from function.
    return;
  }
  connection_->request(std::move(payload), [deliver = std::move(deliver)](ZQLocalIPCClient::Result result) {
    if (const auto* failure = std::get_if<ZQLocalIPCError>(&result)) {
      deliver(ZQFanBridgeResponse::failure(failure->what()));
      return;
    }
    // The error alternative has returned above, so the result holds bytes and std::get cannot
    // throw.
    ZQFanBridgeResponse response;
    try {
      response = ZQFanBridgeResponse::decode(std::get<ZQBytes>(result));
    } catch (const ZQDecodingError&) {
      response = ZQFanBridgeResponse::failure(undecodable());
    }
    deliver(std::move(response));
  });
}

void ZQFanBridgeClient::apply(std::vector<std::uint8_t> request, TextReply reply) {
  send({ZQFanBridgeOperation::apply, std::move(request), std::nullopt},
       [reply = std::move(reply)](ZQFanBridgeResponse response) { reply(std::move(response.error)); });
}

void ZQFanBridgeClient::heartbeat(HeartbeatReply reply) {
  send({ZQFanBridgeOperation::heartbeat, std::nullopt, std::nullopt},
       [reply = std::move(reply)](ZQFanBridgeResponse response) {
         reply(std::move(response.mode), std::move(response.error));
       });
}

void ZQFanBridgeClient::restore(TextReply reply) {
  send({ZQFanBridgeOperation::restore, std::nullopt, std::nullopt},
       [reply = std::move(reply)](ZQFanBridgeResponse response) { reply(std::move(response.error)); });
}

void ZQFanBridgeClient::report(ReportReply reply) {
  send({ZQFanBridgeOperation::report, std::nullopt, std::nullopt},
       [reply = std::move(reply)](ZQFanBridgeResponse response) {
         reply(std::move(response.data), std::move(response.error));
       });
}

void ZQFanBridgeClient::controlService(bool enabled, TextReply reply) {
  // A false still fills the optional, so disabling sends "enabled": false and does not leave the
  // member out.
  send({ZQFanBridgeOperation::controlService, std::nullopt, enabled},
       [reply = std::move(reply)](ZQFanBridgeResponse response) { reply(std::move(response.error)); });
}

void ZQFanBridgeClient::checkConnection(std::function<void(std::exception_ptr failure)> done) {
  const ZQFanBridgeRequest request{ZQFanBridgeOperation::report, std::nullopt, std::nullopt};
  connection_->request(request.encoded(), [done = std::move(done)](ZQLocalIPCClient::Result result) {
    std::exception_ptr failure;
    if (const auto* error = std::get_if<ZQLocalIPCError>(&result)) {
      failure = std::make_exception_ptr(*error);
    } else {
      try {
        const auto response = ZQFanBridgeResponse::decode(std::get<ZQBytes>(result));
        // An error answer without data ends here too, its text dropped. The last catch below takes
        // this throw and keeps its type.
        if (!response.data) throw ZQLocalIPCError(ZQLocalIPCError::unavailable);
        // Decoded only to see whether it throws; the report itself is discarded.
        ZQFanBridgeReport::fromJSON(*response.data);
      } catch (const ZQDecodingError&) {
        failure = std::make_exception_ptr(ZQLocalIPCError(ZQLocalIPCError::invalidMessage));
      } catch (...) {
        failure = std::current_exception();
      }
    }
    // Called outside the try, so that an exception from done is not caught here and turned into a
    // second call.
    done(failure);
  });
}
