// The bridge client against a scripted server: what each message sends and how every kind of answer
// (or none) reaches its reply block.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "ZQBase64.h"
#include "ZQFanBridgeClient.h"
#include "ZQFanBridgeTestSupport.h"

using namespace std::chrono_literals;

namespace {

using Bytes = std::vector<std::uint8_t>;
using Texts = std::pair<std::optional<std::string>, std::optional<std::string>>;

Bytes bytes(std::string_view text) { return {text.begin(), text.end()}; }

// The expected text comes from the error type itself, so the tests check which code arrived and do
// not depend on its wording.
std::string ipcText(ZQLocalIPCError::Code code) { return ZQLocalIPCError(code).what(); }

// Each test gets its own runtime folder, socket path, client and list of received requests. No
// server runs until the test calls serve or answerAlways, so a test that skips both sees the
// client without a peer.
class BridgeClient : public ::testing::Test {
 protected:
  BridgeClient() : socket(runtime.path() / "bridge.socket") {}

  // A server that answers every request with `answer(request)`.
  void serve(std::function<Bytes(const ZQFanBridgeRequest&)> answer) {
    // The new server is built before the assignment destroys the old one, and both would use the
    // same socket path. Tests that change servers therefore call server.reset() first.
    server = std::make_unique<ZQLocalIPCServer>(
        socket, "cdhash H\"00\"",
        [this, answer](ZQBytes request, ZQUUID, ZQLocalIPCServer::Reply reply) {
          const auto decoded = ZQFanBridgeRequest::decode(request);
          {
            // The lock covers only the list; the answer is worked out after it is released.
            std::lock_guard lock(mutex);
            received.push_back(decoded);
          }
          // The request is recorded before the reply goes out, so a test that holds its reply
          // already finds the request in received.
          reply(answer(decoded));
        },
        [](ZQUUID) {}, ZQBridgeTest::anyCode());
    server->start();
  }
  void answerAlways(std::string_view json) {
    // The text is copied into the lambda at once, so the caller's view need not outlive this call.
    serve([answer = bytes(json)](const ZQFanBridgeRequest&) { return answer; });
  }

  // Every message, its reply gathered as (first, second) texts; data is shown as its text.
  std::vector<Texts> sendAll() {
    // One promise per message, in call order: report, heartbeat, apply, restore, controlService.
    // The blocks hold references to them, so this function must not return before each reply has
    // come.
    std::vector<std::promise<Texts>> promises(5);
    auto texts = [](const std::optional<Bytes>& data) {
      return data ? std::optional<std::string>(std::string(data->begin(), data->end())) : std::nullopt;
    };
    // All five messages go out before the first wait, so they may be under way together. A promise
    // takes only one value: a second set_value throws.
    client.report([&](std::optional<Bytes> data, std::optional<std::string> error) { promises[0].set_value({texts(data), error}); });
    client.heartbeat([&](std::optional<std::string> mode, std::optional<std::string> error) { promises[1].set_value({mode, error}); });
    client.apply(bytes("{}"), [&](std::optional<std::string> error) { promises[2].set_value({std::nullopt, error}); });
    client.restore([&](std::optional<std::string> error) { promises[3].set_value({std::nullopt, error}); });
    client.controlService(true, [&](std::optional<std::string> error) { promises[4].set_value({std::nullopt, error}); });
    std::vector<Texts> replies;
    for (auto& promise : promises) {
      auto future = promise.get_future();
      // A reply slower than 10 s is recorded as a failure, but get() still waits for it.
      EXPECT_EQ(future.wait_for(10s), std::future_status::ready);
      replies.push_back(future.get());
    }
    return replies;
  }

  std::exception_ptr check() {
    std::promise<std::exception_ptr> done;
    // A null pointer handed to the block means that the check succeeded.
    client.checkConnection([&](std::exception_ptr failure) { done.set_value(failure); });
    auto future = done.get_future();
    EXPECT_EQ(future.wait_for(10s), std::future_status::ready);
    return future.get();
  }
  static std::string messageOf(const std::exception_ptr& failure) {
    try {
      // An exception_ptr can only be looked into by rethrowing it. A null one skips the throw and
      // ends at "<success>".
      if (failure) std::rethrow_exception(failure);
    } catch (const std::exception& error) {
      return error.what();
    }
    return "<success>";
  }

  ZQBridgeTest::RuntimeFolder runtime;
  std::filesystem::path socket;
  ZQFanBridgeClient client{socket, "cdhash H\"00\"", ZQBridgeTest::anyCode()};
  std::mutex mutex;
  std::vector<ZQFanBridgeRequest> received;
  // Declared last and so destroyed first: the server's handler writes to received under mutex, and
  // both must still exist while it can run.
  std::unique_ptr<ZQLocalIPCServer> server;
};

const std::string reportJSON =
    R"({"snapshot":{"fans":[],"temperatures":[],"uptime":1,"sampledAt":2},"mode":"maximum","helperStatus":1})";

}  // namespace

TEST_F(BridgeClient, EachMessageIsOneRequestWithOnlyItsMembers) {
  answerAlways("{}");
  sendAll();
  // An ASSERT, because the lines below index five elements.
  ASSERT_EQ(received.size(), 5u);
  EXPECT_EQ(received[0], (ZQFanBridgeRequest{ZQFanBridgeOperation::report, std::nullopt, std::nullopt}));
  EXPECT_EQ(received[1], (ZQFanBridgeRequest{ZQFanBridgeOperation::heartbeat, std::nullopt, std::nullopt}));
  EXPECT_EQ(received[2], (ZQFanBridgeRequest{ZQFanBridgeOperation::apply, bytes("{}"), std::nullopt}));
  EXPECT_EQ(received[3], (ZQFanBridgeRequest{ZQFanBridgeOperation::restore, std::nullopt, std::nullopt}));
  // An absent member and one set to a value compare as different, so this row needs `enabled` to
  // arrive as true and the rows above need it not to arrive.
  EXPECT_EQ(received[4], (ZQFanBridgeRequest{ZQFanBridgeOperation::controlService, std::nullopt, true}));
}

TEST_F(BridgeClient, EveryAnswerReachesTheReplyBlockAsText) {
  struct Case {
    std::string name;
    std::function<void()> setUp;
    std::vector<Texts> replies;  // report, heartbeat, apply, restore, controlService
  };
  const std::string garbled = ipcText(ZQLocalIPCError::invalidMessage);
  const std::string unreachable = ipcText(ZQLocalIPCError::unavailable);
  // Each row of replies follows the promise order of sendAll, and {} stands for a pair with
  // neither text. The invalidating row has to stay last: the rows share one client, and its calls
  // fail after invalidate() although a server is running.
  const Case cases[] = {
      {"an empty answer is success without data or mode", [&] { answerAlways("{}"); },
       {{}, {}, {}, {}, {}}},
      {"an error answer", [&] { answerAlways(R"({"error":"风扇控制连接中断"})"); },
       {{std::nullopt, "风扇控制连接中断"}, {std::nullopt, "风扇控制连接中断"}, {std::nullopt, "风扇控制连接中断"},
        {std::nullopt, "风扇控制连接中断"}, {std::nullopt, "风扇控制连接中断"}}},
      {"a full answer, each taking its own member",
       [&] { answerAlways(R"({"data":"e30=","mode":"manual","error":"E"})"); },
       {{"{}", "E"}, {"manual", "E"}, {std::nullopt, "E"}, {std::nullopt, "E"}, {std::nullopt, "E"}}},
      {"an answer that is not JSON", [&] { answerAlways("<html>"); },
       {{std::nullopt, garbled}, {std::nullopt, garbled}, {std::nullopt, garbled}, {std::nullopt, garbled},
        {std::nullopt, garbled}}},
      {"no server at the socket", [] {},
       {{std::nullopt, unreachable}, {std::nullopt, unreachable}, {std::nullopt, unreachable},
        {std::nullopt, unreachable}, {std::nullopt, unreachable}}},
      {"after the service invalidated the connection", [&] { answerAlways("{}"); client.connection().invalidate(); },
       {{std::nullopt, unreachable}, {std::nullopt, unreachable}, {std::nullopt, unreachable},
        {std::nullopt, unreachable}, {std::nullopt, unreachable}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The "no server" row has an empty setUp and relies on this to remove the previous row's
    // server.
    server.reset();
    c.setUp();
    EXPECT_EQ(sendAll(), c.replies);
  }
  EXPECT_EQ(ipcText(ZQLocalIPCError::unavailable), unreachable) << "no server means the connect failure's text";
}

TEST_F(BridgeClient, TheConnectionCheckNeedsAReadableReport) {
  struct Case {
    std::string name;
    std::string answer;  // empty: no server
    std::string outcome;
  };
  // An answer without data counts as unavailable, even when it carries an error text of its own:
  // "E" does not come through. Data that decodes from Base64 but is no report counts as an invalid
  // message.
  const Case cases[] = {
      {"a report", R"({"data":")" + ZQBase64Encode(bytes(reportJSON)) + "\"}", "<success>"},
      {"only an error", R"({"error":"E"})", ipcText(ZQLocalIPCError::unavailable)},
      {"no data", R"({"mode":"system"})", ipcText(ZQLocalIPCError::unavailable)},
      {"not a response", "][", ipcText(ZQLocalIPCError::invalidMessage)},
      {"data that is no report", R"({"data":"e30="})", ipcText(ZQLocalIPCError::invalidMessage)},
      {"no server", "", ipcText(ZQLocalIPCError::unavailable)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.reset();
    if (!c.answer.empty()) answerAlways(c.answer);
    EXPECT_EQ(messageOf(check()), c.outcome);
  }
  server.reset();
  // The server would now give a good report, so the failure below can only come from the
  // invalidated connection.
  answerAlways(R"({"data":")" + ZQBase64Encode(bytes(reportJSON)) + "\"}");
  client.connection().invalidate();
  EXPECT_EQ(messageOf(check()), ipcText(ZQLocalIPCError::unavailable));
}

TEST_F(BridgeClient, BackToBackCallsEachGetTheirOwnReplyOnce) {
  // The mode echoes the operation's name, so a reply delivered to the wrong call would show:
  // heartbeat must read "heartbeat".
  serve([](const ZQFanBridgeRequest& request) {
    return ZQFanBridgeResponse{std::nullopt, std::string(rawValue(request.operation)), std::nullopt}.encoded();
  });
  std::atomic<int> calls{0};
  std::promise<std::string> first, second;
  client.heartbeat([&](std::optional<std::string> mode, std::optional<std::string>) {
    ++calls;
    first.set_value(mode.value_or(""));
  });
  client.controlService(false, [&](std::optional<std::string> error) {
    ++calls;
    second.set_value(error.value_or("<none>"));
  });
  EXPECT_EQ(first.get_future().get(), "heartbeat");
  EXPECT_EQ(second.get_future().get(), "<none>");
  // Both replies are in by now; the pause gives a block called a second time the chance to raise
  // the count above 2.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(calls, 2);
  std::lock_guard lock(mutex);
  ASSERT_EQ(received.size(), 2u);
  // An empty optional does not equal false, so this also proves that `enabled` was sent.
  EXPECT_EQ(received[1].enabled, false);
}
