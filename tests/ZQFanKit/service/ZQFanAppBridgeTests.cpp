// The bridge server over real sockets, with a scripted fan service, a hand-driven watchdog timer and a
// fake clock: who may do what, when ownership ends, and which host builds get in.

#include <gtest/gtest.h>

#include <coroutine>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "SecIdentity.h"
#include "SecStaticCode.h"
#include "ZQFanAppBridge.h"
#include "ZQFanBridgeTestSupport.h"
#include "ZQFanError.h"
#include "ZQFanLocalization.h"
#include "ZQFanServiceTestSupport.h"
#include "ZQHostileInput.h"
#include "ZQSignedApplication.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ZQBridgeTest::pumpUntil;
using ZQBridgeTest::settle;

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes(std::string_view text) { return {text.begin(), text.end()}; }
// Builds the expected text from the error kind itself, so a test fails on the wrong kind of error
// and not on a change of wording.
std::string message(ZQFanError::Kind kind) { return ZQFanError(kind).errorDescription(); }

// A point a fake operation waits at while the test holds it closed; waiters resume through the
// event loop, as the service's own operations do.
class Gate {
 public:
  // Affects later waits only; an operation already past the gate is not stopped.
  void close() { closed_ = true; }
  // The gate is marked open and its list emptied before anything resumes, so an operation that
  // waits again does not join the batch being released. Nothing resumes inside this call: each
  // handle is posted to the event loop, so a test must run events afterwards before it looks at
  // the outcome.
  void open() {
    closed_ = false;
    for (auto handle : std::exchange(waiting_, {}))
      QMetaObject::invokeMethod(QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
  }
  // With the gate open, await_ready is true and the operation runs straight on without suspending.
  // With it closed, the handle is stored until open(). The awaiter refers to its gate, so the gate
  // must outlive every waiter.
  auto wait() {
    struct Awaiter {
      Gate& gate;
      bool await_ready() const { return !gate.closed_; }
      void await_suspend(std::coroutine_handle<> handle) { gate.waiting_.push_back(handle); }
      void await_resume() {}
    };
    return Awaiter{*this};
  }

 private:
  bool closed_ = false;
  std::vector<std::coroutine_handle<>> waiting_;
};

// The fan application's service as the bridge sees it, with the outcome of each operation scripted.
class FakeFans final : public ZQFanAppBridge::Fans {
 public:
  QCoro::Task<> refresh() override {
    record("refresh");
    co_return;
  }
  // The call is recorded and the user callback run before the gate, so a test that sees the record
  // while the gate is closed knows the switch has begun but has no outcome yet. The outcome is
  // read after the gate, so it can still be scripted while the operation hangs.
  QCoro::Task<> select(ZQFanMode mode, ZQFanCurve, Origin origin) override {
    record("select:" + std::string(mode.rawValue()), origin);
    // Only a local user's choice raises the callback, which makes the bridge drop its owner.
    // Raising it for the bridge's own calls would end an ownership in the middle of the very apply
    // that gained it.
    if (origin == Origin::user && userControl) userControl();
    busyNow = true;
    co_await selectGate.wait();
    busyNow = false;
    // Three outcomes: a failure sets the error and falls back to system mode; a switch that takes
    // clears the error and sets the mode; with selectTakes false and no failure, mode and error
    // both stay as they were.
    if (selectFailure) {
      errorNow = selectFailure;
      modeNow = ZQFanMode::system;
    } else if (selectTakes) {
      errorNow.reset();
      modeNow = mode;
    }
  }
  // Leaves busyNow alone, unlike select, so another connection's apply can still get in while a
  // hand-back waits at returnGate.
  QCoro::Task<> returnToSystem(Origin origin) override {
    record("returnToSystem", origin);
    if (origin == Origin::user && userControl) userControl();
    co_await returnGate.wait();
    // Assigned even when no failure is scripted, which clears an earlier error. The mode becomes
    // system either way, so a failed restore shows in the error alone.
    errorNow = restoreFailure;
    modeNow = ZQFanMode::system;
  }
  QCoro::Task<> enableHelper() override {
    record("enable");
    // An unset helperFailure clears the error, which is how success looks here; disableHelper does
    // the same.
    errorNow = helperFailure;
    co_return;
  }
  QCoro::Task<> disableHelper() override {
    record("disable");
    errorNow = helperFailure;
    co_return;
  }
  void shutdown() override { record("shutdown"); }
  bool busy() const override { return busyNow; }
  ZQFanMode mode() const override { return modeNow; }
  std::optional<std::string> error() const override { return errorNow; }
  ZQFanSnapshot snapshot() const override { return snapshotNow; }
  ZQFanHelperStatus helperStatus() const override { return statusNow; }
  // Not recorded in calls, so the expected call lists hold operations only; tests look at the map
  // itself.
  void setManualPercentages(std::map<std::int64_t, double> percentages) override { manual = std::move(percentages); }
  void setUserControl(std::function<void()> callback) override { userControl = std::move(callback); }

  // Adds one entry to each list. An operation without an origin counts as not from the bridge.
  void record(std::string call, std::optional<Origin> origin = std::nullopt) {
    calls.push_back(std::move(call));
    asBridge.push_back(origin == Origin::bridge);
  }
  // Hands over the calls so far and starts a new list, so each check sees only what happened since
  // the last one. asBridge is not cleared: its last entry still describes the latest call after a
  // take().
  std::vector<std::string> take() { return std::exchange(calls, {}); }

  std::vector<std::string> calls;
  std::vector<bool> asBridge;  // whether each call came with origin bridge
  Gate selectGate, returnGate;
  std::optional<std::string> selectFailure, restoreFailure, helperFailure;
  // False makes a switch end without an error and without the mode asked for.
  bool selectTakes = true;
  bool busyNow = false;
  ZQFanMode modeNow = ZQFanMode::system;
  std::optional<std::string> errorNow;
  ZQFanSnapshot snapshotNow;
  ZQFanHelperStatus statusNow = ZQFanHelperStatus::enabled;
  std::map<std::int64_t, double> manual;
  std::function<void()> userControl;
};

// One connection to the bridge (one messaging client), as a host's service would hold it.
class Peer {
 public:
  Peer() : client_(ZQFanAppBridge::connectionURL(), "cdhash H\"00\"", ZQBridgeTest::anyCode()) {}

  // Shared by the test and the client's callback. The lock lets the callback store the result on
  // another thread while the test polls ready().
  struct Answer {
    std::mutex mutex;
    std::optional<ZQLocalIPCClient::Result> result;
    bool ready() {
      std::lock_guard lock(mutex);
      return result.has_value();
    }
  };

  // Returns at once. The callback holds its own reference to the answer, so a late result has
  // somewhere to go even if the test has dropped it. Taking raw bytes lets tests send requests
  // that the encoder could not produce.
  std::shared_ptr<Answer> sendBytes(Bytes payload) {
    auto answer = std::make_shared<Answer>();
    client_.request(std::move(payload), [answer](ZQLocalIPCClient::Result result) {
      std::lock_guard lock(answer->mutex);
      answer->result = std::move(result);
    });
    return answer;
  }
  std::shared_ptr<Answer> send(ZQFanBridgeOperation operation, std::optional<Bytes> data = std::nullopt,
                               std::optional<bool> enabled = std::nullopt) {
    return sendBytes(ZQFanBridgeRequest{operation, std::move(data), enabled}.encoded());
  }
  // The answer's response, running the main thread's events meanwhile.
  static ZQFanBridgeResponse wait(const std::shared_ptr<Answer>& answer) {
    // A non-fatal check, because a fatal one cannot be used in a function that returns a value.
    // The next line therefore has to deal with the missing result, which would otherwise be
    // dereferenced while empty.
    EXPECT_TRUE(pumpUntil([&] { return answer->ready(); })) << "no answer";
    if (!answer->ready()) return ZQFanBridgeResponse::failure("<no answer>");
    std::lock_guard lock(answer->mutex);
    // A connection error becomes a failure response with its text, so a comparison with the
    // expected response fails and shows what went wrong.
    if (const auto* error = std::get_if<ZQLocalIPCError>(&*answer->result)) return ZQFanBridgeResponse::failure(error->what());
    return ZQFanBridgeResponse::decode(std::get<ZQBytes>(*answer->result));
  }
  ZQFanBridgeResponse call(ZQFanBridgeOperation operation, std::optional<Bytes> data = std::nullopt,
                           std::optional<bool> enabled = std::nullopt) {
    return wait(send(operation, std::move(data), enabled));
  }
  // The apply of a control request for `mode` (manual: 60 % for fan 0), padded with blanks to `size`.
  ZQFanBridgeResponse apply(ZQFanMode mode, std::size_t size = 0) { return wait(send(ZQFanBridgeOperation::apply, command(mode, size))); }
  // Carries 60 % for fan 0 whatever the mode, so the same builder serves every apply.
  static Bytes command(ZQFanMode mode, std::size_t size = 0) {
    std::string json = ZQJSON::dump(ZQFanControlRequest{mode, {{0, 60}}, ZQFanCurve{}}.toJSON());
    // Blanks after the JSON do not change its meaning, so a padded command differs from a plain
    // one in size alone: a 100-byte command with size 4096 gets 3996 blanks. A size below the
    // natural length leaves it as it is.
    if (json.size() < size) json.append(size - json.size(), ' ');
    return bytes(json);
  }
  void leave() { client_.invalidate(); }

 private:
  ZQLocalIPCClient client_;
};

ZQFanBridgeResponse success() { return {}; }
ZQFanBridgeResponse failure(std::string text) { return ZQFanBridgeResponse::failure(std::move(text)); }

// Runs a real bridge over its socket with everything around it under the test's control: the fans
// are a FakeFans, time is a number the test sets, and the watchdog fires only when tick() says so.
// Peers send requests, the bridge turns them into calls on the fans, and tests compare the
// answers, the recorded calls and the owner. The bridge works through the main thread's event
// loop, so a test has to pump or settle before it checks an effect.
class Bridge : public ::testing::Test {
 protected:
  // The application object has to exist before any gate opens, because gates post their waiters to
  // it.
  Bridge() { ZQBridgeTest::ensureApplication(); }

  // The callbacks read `own` and `now` each time they are called, so a test can change either
  // while the bridge runs. The timer the bridge makes shares its state with `timer`, which is how
  // tests fire and inspect it.
  void SetUp() override {
    ZQFanAppBridge::Environment environment;
    environment.ownRequirement = [this] { return own; };
    environment.uptime = [this] { return now; };
    environment.makeTimer = [state = timer] { return std::make_unique<FakeTimer>(state); };
    environment.messaging = ZQBridgeTest::anyCode([this](std::string_view requirement) {
      // Requirements may be reported from a messaging thread while the test reads the list, hence
      // the lock here and in lastRequirement().
      std::lock_guard lock(mutex);
      requirements.emplace_back(requirement);
    });
    bridge = ZQFanAppBridge::make(fans, environment);
    bridge->start();
  }

  // Opens the gates first, so operations still suspended can finish while the bridge is there to
  // receive them; only then does the bridge stop. Some tests have already shut it down, so
  // shutdown() has to bear a second call.
  void TearDown() override {
    fans->selectGate.open();
    fans->returnGate.open();
    settle();
    bridge->shutdown();
    settle();
  }

  // A watchdog tick at uptime `at`.
  void tick(double at) {
    now = at;
    ASSERT_TRUE(timer->fireNow()) << "the watchdog runs";
    settle();
  }
  std::string lastRequirement() {
    std::lock_guard lock(mutex);
    return requirements.empty() ? "" : requirements.back();
  }

  // Members are destroyed in reverse order: the bridge goes first, while the folder, the fans, the
  // timer state and the list its callbacks write to still exist.
  ZQBridgeTest::RuntimeFolder runtime;
  std::shared_ptr<FakeFans> fans = std::make_shared<FakeFans>();
  std::shared_ptr<FakeTimer::State> timer = std::make_shared<FakeTimer::State>();
  // The requirement of the application's own build; reset it to act out a build that has none.
  std::optional<std::string> own = "cdhash H\"aa\"";
  // Uptime in seconds. It moves only when a test sets it, so real delays never count as silence.
  double now = 100;
  std::mutex mutex;
  std::vector<std::string> requirements;
  std::shared_ptr<ZQFanAppBridge> bridge;
};

}  // namespace

TEST_F(Bridge, OneConnectionOwnsTheFansAtATime) {
  Peer a, b;
  EXPECT_EQ(a.apply(ZQFanMode::manual), success());
  EXPECT_EQ(fans->take(), std::vector<std::string>{"select:manual"});
  // take() emptied the calls but not the origins, so the last entry is still that of the apply.
  EXPECT_EQ(fans->asBridge.back(), true) << "the host's switch is no local user's choice";
  EXPECT_EQ(fans->manual, (std::map<std::int64_t, double>{{0, 60}})) << "the host's percentages replace the map";
  // Kept to compare later: the owner must be unchanged after both heartbeats and different once
  // the other connection has taken over.
  const auto owner = bridge->owner();
  ASSERT_TRUE(owner);

  EXPECT_EQ(b.apply(ZQFanMode::maximum), failure(message(ZQFanError::conflict)));
  EXPECT_EQ(b.call(ZQFanBridgeOperation::restore), failure(message(ZQFanError::conflict)));
  // Both refusals came from the bridge itself; neither request reached the fans.
  EXPECT_TRUE(fans->take().empty());
  // Anyone may ask what is in force.
  fans->errorNow = "E";
  // The heartbeat carries the current error beside the mode, and the error does not make it a
  // failure.
  EXPECT_EQ(b.call(ZQFanBridgeOperation::heartbeat), (ZQFanBridgeResponse{std::nullopt, "manual", "E"}));
  fans->errorNow.reset();
  EXPECT_EQ(a.call(ZQFanBridgeOperation::heartbeat), (ZQFanBridgeResponse{std::nullopt, "manual", std::nullopt}));
  EXPECT_EQ(bridge->owner(), owner);

  // The owner may apply again; once it restored, another connection may take over.
  EXPECT_EQ(a.apply(ZQFanMode::maximum), success());
  EXPECT_EQ(a.call(ZQFanBridgeOperation::restore), success());
  EXPECT_EQ(fans->take(), (std::vector<std::string>{"select:maximum", "returnToSystem"}));
  EXPECT_FALSE(bridge->owner());
  EXPECT_EQ(b.apply(ZQFanMode::custom), success());
  EXPECT_TRUE(bridge->owner());
  EXPECT_NE(bridge->owner(), owner);
}

TEST_F(Bridge, AnApplyThatDidNotTakeKeepsItsOwnerAndSaysWhy) {
  Peer a, b;
  // The service's own error text must reach the host unchanged.
  fans->selectFailure = "风扇数据暂时不可用，已停止接管。(E)";
  EXPECT_EQ(a.apply(ZQFanMode::maximum), failure("风扇数据暂时不可用，已停止接管。(E)"));
  EXPECT_TRUE(bridge->owner()) << "a failed apply leaves its connection the owner";
  EXPECT_EQ(b.apply(ZQFanMode::maximum), failure(message(ZQFanError::conflict)));

  fans->selectFailure.reset();
  // The failed switch left an error and system mode. Without clearing the error, the next apply
  // would not show the case of a mode that silently fails to take.
  fans->errorNow.reset();
  fans->selectTakes = false;  // no error, and the mode is not the one asked for
  // The mode is still system where custom was asked for, so the bridge has to notice the mismatch
  // itself and answer with an error of its own.
  EXPECT_EQ(a.apply(ZQFanMode::custom), failure(message(ZQFanError::unavailable)));
}

TEST_F(Bridge, BusyAndOwnershipAreCheckedBeforeThePayload) {
  Peer a, b;
  struct Case {
    std::string name;
    Peer& peer;
    bool busy;
    std::size_t size;
    ZQFanBridgeResponse expected;
  };
  // The order matters, since each case builds on the one before. The first is refused as busy, so
  // nobody owns the fans yet; the second makes `a` the owner; the third is then another's request
  // and the fourth the owner's. An oversized command answered with conflict proves that the size
  // had not been looked at yet.
  const Case cases[] = {
      {"busy, oversized", a, true, ZQFanBridgeMaximumApplySize + 1, failure(message(ZQFanError::conflict))},
      {"at the limit", a, false, ZQFanBridgeMaximumApplySize, success()},
      {"another's, oversized", b, false, ZQFanBridgeMaximumApplySize + 1, failure(message(ZQFanError::conflict))},
      {"the owner's, oversized", a, false, ZQFanBridgeMaximumApplySize + 1, failure(message(ZQFanError::invalidRequest))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fans->busyNow = c.busy;
    EXPECT_EQ(c.peer.apply(ZQFanMode::maximum, c.size), c.expected);
  }
  EXPECT_EQ(fans->take(), std::vector<std::string>{"select:maximum"}) << "only the request at the limit ran";
  // Sent by the owner while the fans are idle, so nothing but the content can be the reason for
  // refusing: an object without fields, text that is no JSON, and a mode that does not exist.
  for (const auto* payload : {"{}", "not json", R"({"mode":"warp","percentages":{},"curve":{}})"})
    EXPECT_EQ(Peer::wait(a.send(ZQFanBridgeOperation::apply, bytes(payload))), failure(message(ZQFanError::invalidRequest)))
        << payload;
  EXPECT_TRUE(fans->take().empty());
}

TEST_F(Bridge, RequestsThatDoNotDecodeChangeNothing) {
  Peer a;
  // The padding alone is as long as the largest request allowed, so the whole is certain to be
  // over the limit.
  const std::string oversized = R"({"operation":"heartbeat","pad":")" + std::string(ZQFanBridgeMaximumRequestSize, 'x') + "\"}";
  // In turn: an unknown operation, an apply without data, data that cannot be decoded, the switch
  // without its value and with null for it, a lone control byte, and a request over the size
  // limit.
  for (const std::string& request : {std::string(R"({"operation":"status"})"), std::string(R"({"operation":"apply"})"),
                                     std::string(R"({"operation":"apply","data":"%%%"})"),
                                     std::string(R"({"operation":"controlService"})"),
                                     std::string(R"({"operation":"controlService","enabled":null})"), std::string("\x01"),
                                     oversized})
    EXPECT_EQ(Peer::wait(a.sendBytes(bytes(request))), failure(message(ZQFanError::invalidRequest))) << request.substr(0, 60);
  EXPECT_TRUE(fans->take().empty());
  // A malformed apply must not claim the fans either.
  EXPECT_FALSE(bridge->owner());
}

TEST_F(Bridge, TheWatchdogHandsTheFansBackAfterMoreThanTenSilentSeconds) {
  Peer a, b;
  now = 100;
  a.apply(ZQFanMode::maximum);
  fans->take();
  // Others' reports and heartbeats are answered but keep nobody alive.
  now = 105;
  b.call(ZQFanBridgeOperation::report);
  now = 109;
  b.call(ZQFanBridgeOperation::heartbeat);
  tick(110.0);
  EXPECT_TRUE(bridge->owner()) << "exactly 10 s is not yet too long";
  // A tick within the limit refreshes the fans' state; the tick that ends the ownership hands back
  // and does not refresh.
  EXPECT_EQ(fans->take(), std::vector<std::string>{"refresh"});
  tick(110.001);
  EXPECT_FALSE(bridge->owner());
  EXPECT_EQ(fans->take(), std::vector<std::string>{"returnToSystem"});
  EXPECT_EQ(fans->asBridge.back(), true);
  EXPECT_EQ(fans->modeNow, ZQFanMode::system);

  // The owner's own reports and heartbeats keep it alive.
  a.apply(ZQFanMode::maximum);
  now = 118;
  a.call(ZQFanBridgeOperation::report);
  now = 126;
  a.call(ZQFanBridgeOperation::heartbeat);
  tick(136.0);
  EXPECT_TRUE(bridge->owner());
  tick(136.5);
  EXPECT_FALSE(bridge->owner());
}

TEST_F(Bridge, WhenTheOwnersConnectionEndsTheFansGoBack) {
  Peer a, b, c;
  a.apply(ZQFanMode::maximum);
  // Makes sure the other connection has really been served before it ends.
  b.call(ZQFanBridgeOperation::heartbeat);
  fans->take();
  b.leave();
  settle();
  // Nothing is expected to happen, so there is no condition to wait for. The pause gives the end
  // of the connection time to arrive before the second settle handles it.
  std::this_thread::sleep_for(100ms);
  settle();
  EXPECT_TRUE(fans->take().empty()) << "another connection's end changes nothing";
  EXPECT_TRUE(bridge->owner());
  a.leave();
  // Waits for both effects, so that the check of the calls cannot run between the end of the
  // ownership and the hand-back.
  EXPECT_TRUE(pumpUntil([&] { return !bridge->owner() && !fans->calls.empty(); }));
  EXPECT_EQ(fans->take(), std::vector<std::string>{"returnToSystem"});
  EXPECT_EQ(c.apply(ZQFanMode::custom), success());
}

TEST_F(Bridge, RestoreByAnyoneWithoutAnOwnerAndByTheOwnerOnlyWhileThereIsOne) {
  Peer a;
  EXPECT_EQ(a.call(ZQFanBridgeOperation::restore), success()) << "with no owner anyone may hand the fans back";
  EXPECT_EQ(fans->take(), std::vector<std::string>{"returnToSystem"});
  a.apply(ZQFanMode::maximum);
  fans->restoreFailure = "正在交还系统调速：E";
  // The mode is system by now, yet the answer is a failure: the error left by the hand-back
  // decides.
  EXPECT_EQ(a.call(ZQFanBridgeOperation::restore), failure("正在交还系统调速：E"));
  EXPECT_TRUE(bridge->owner()) << "a restore that failed keeps the owner";
  // Even the owner is turned away while an operation is running.
  fans->busyNow = true;
  EXPECT_EQ(a.call(ZQFanBridgeOperation::restore), failure(message(ZQFanError::conflict)));
}

// The literal rule would end whatever ownership there is once a restore succeeds; ending only the
// asker's keeps a host that took control meanwhile from losing it unasked.
TEST_F(Bridge, ARestoreKeepsAnOwnerThatAnotherConnectionGainedMeanwhile) {
  Peer a, b;
  // Has to be closed before the request is sent, or the hand-back would finish without waiting.
  fans->returnGate.close();
  // Nobody owns: anyone may hand back.
  auto restoring = a.sendBytes(ZQFanBridgeRequest{ZQFanBridgeOperation::restore, std::nullopt, std::nullopt}.encoded());
  // The fake records the call before it waits, so a recorded call means the restore has started
  // and is held at the gate.
  ASSERT_TRUE(pumpUntil([&] { return !fans->calls.empty(); }));
  EXPECT_EQ(b.apply(ZQFanMode::maximum), success());
  const auto owner = bridge->owner();
  ASSERT_TRUE(owner);
  fans->returnGate.open();
  EXPECT_EQ(Peer::wait(restoring), success());
  EXPECT_EQ(bridge->owner(), owner);
  // The earlier restore did not free the fans: its asker is still refused while the other
  // connection owns them.
  EXPECT_EQ(a.apply(ZQFanMode::custom), failure(message(ZQFanError::conflict)));
}

TEST_F(Bridge, TheControlServiceSwitch) {
  Peer a, b;
  fans->busyNow = true;
  // While busy the switch has a message of its own, not the conflict text that apply and restore
  // give.
  EXPECT_EQ(b.call(ZQFanBridgeOperation::controlService, std::nullopt, false),
            failure(ZQFanLocalization::string("Ventora 正在执行调速，请稍后重试。")));
  fans->busyNow = false;
  a.apply(ZQFanMode::maximum);
  EXPECT_EQ(b.call(ZQFanBridgeOperation::controlService, std::nullopt, true), success());
  EXPECT_TRUE(bridge->owner()) << "enabling leaves the owner";
  fans->helperFailure = "无法停用";
  // The asker is not the owner: any connection may use the switch, even though turning the helper
  // off costs another one its ownership.
  EXPECT_EQ(b.call(ZQFanBridgeOperation::controlService, std::nullopt, false), failure("无法停用"));
  EXPECT_FALSE(bridge->owner()) << "disabling ends the ownership whatever its outcome";
  // The request refused as busy left no call behind.
  EXPECT_EQ(fans->take(), (std::vector<std::string>{"select:maximum", "enable", "disable"}));
}

TEST_F(Bridge, TheApplicationsOwnUserTakesOverSilently) {
  Peer a, b;
  a.apply(ZQFanMode::maximum);
  fans->take();
  // The task runs at once up to its first wait, so the user callback is called within this line;
  // settling then lets the bridge finish its part.
  auto choosing = fans->select(ZQFanMode::custom, ZQFanCurve{}, FakeFans::Origin::user);  // the local user's choice
  settle();
  EXPECT_FALSE(bridge->owner());
  // A hand-back here would undo the mode the user has just chosen.
  EXPECT_EQ(fans->take(), std::vector<std::string>{"select:custom"}) << "nothing is handed back for it";
  EXPECT_EQ(b.apply(ZQFanMode::manual), success());
}

// Each way the fans are taken from an owner that did not ask: the owner alone hears why, on its next
// report or heartbeat, once; owning again forgets a reason not yet told.
TEST_F(Bridge, AFormerOwnerIsToldOnceWhyItLostTheFans) {
  // Each entry pairs the reason the bridge should give with a way to bring the loss about. Silence
  // is measured from the current clock because the clock keeps moving through the loops: the first
  // use goes from 100 to 110.5, the next from 110.5 to 121.
  const std::vector<std::pair<std::string, std::function<void(Peer& other)>>> ways = {
      {"silence", [this](Peer&) { tick(now + 10.5); }},
      {"user",
       [this](Peer&) {
         auto choosing = fans->select(ZQFanMode::custom, ZQFanCurve{}, FakeFans::Origin::user);
         settle();
       }},
      {"controlService", [](Peer& other) { other.call(ZQFanBridgeOperation::controlService, std::nullopt, false); }},
  };
  // Reports and heartbeats must both be able to deliver the reason, so every way is tried with
  // each.
  for (const bool byReport : {false, true}) {
    for (const auto& [reason, takeAway] : ways) {
      SCOPED_TRACE(reason + (byReport ? " (told by a report)" : " (told by a heartbeat)"));
      // New connections for each round, so that no reason left over from an earlier one can be
      // told here.
      Peer owner, other;
      ASSERT_EQ(owner.apply(ZQFanMode::maximum), success());
      takeAway(other);
      ASSERT_FALSE(bridge->owner());
      // Asked before the former owner, to show that another's heartbeat neither receives the
      // reason nor uses it up.
      EXPECT_EQ(other.call(ZQFanBridgeOperation::heartbeat).ownershipEnded, std::nullopt) << "nobody else is told";
      const auto told = owner.call(byReport ? ZQFanBridgeOperation::report : ZQFanBridgeOperation::heartbeat);
      EXPECT_EQ(told.ownershipEnded, reason);
      EXPECT_EQ(owner.call(ZQFanBridgeOperation::heartbeat).ownershipEnded, std::nullopt) << "told once";

      // A reason not yet told is forgotten once the connection owns the fans again.
      ASSERT_EQ(owner.apply(ZQFanMode::maximum), success());
      takeAway(other);
      // Owning again before asking has to discard the pending reason; otherwise the next heartbeat
      // would tell a current owner that it had lost the fans.
      ASSERT_EQ(owner.apply(ZQFanMode::maximum), success());
      EXPECT_EQ(owner.call(ZQFanBridgeOperation::heartbeat).ownershipEnded, std::nullopt);
      // Also leaves the fans without an owner, which the next round's first apply needs.
      ASSERT_EQ(owner.call(ZQFanBridgeOperation::restore), success());
      EXPECT_EQ(owner.call(ZQFanBridgeOperation::heartbeat).ownershipEnded, std::nullopt) << "its own restore needs no reason";
      fans->take();
    }
  }
}

TEST_F(Bridge, TheWatchdogTimerRunsOnlyWhileAConnectionOwnsTheFans) {
  Peer a;
  EXPECT_FALSE(timer->active) << "nobody owns the fans: nothing to watch";
  a.call(ZQFanBridgeOperation::report);
  EXPECT_FALSE(timer->active) << "a report makes no owner";
  a.apply(ZQFanMode::maximum);
  EXPECT_TRUE(timer->active);
  EXPECT_TRUE(timer->repeating);
  // One tick a second against a limit of 10 s: an owner last heard at 100 loses the fans at the
  // first tick after 110, so by about 111.
  EXPECT_EQ(timer->interval, std::chrono::milliseconds(1000));
  EXPECT_EQ(a.call(ZQFanBridgeOperation::restore), success());
  EXPECT_FALSE(bridge->owner());
  EXPECT_FALSE(timer->active) << "the restore ended the ownership";

  // Each way of losing the owner stops it: the watchdog itself, the end of the connection.
  a.apply(ZQFanMode::maximum);
  tick(now + 10.5);
  EXPECT_FALSE(bridge->owner());
  EXPECT_FALSE(timer->active);
  a.apply(ZQFanMode::maximum);
  ASSERT_TRUE(timer->active);
  a.leave();
  ASSERT_TRUE(pumpUntil([&] { return !bridge->owner(); }));
  EXPECT_FALSE(timer->active);
}

// Covers a switch that finishes after its owner is gone. The watchdog's hand-back comes before the
// switch takes effect and so cannot undo it; a second one is needed afterwards.
TEST_F(Bridge, AnApplyThatOutlivesItsOwnershipIsHandedBackToo) {
  Peer a;
  fans->selectGate.close();
  auto applying = a.send(ZQFanBridgeOperation::apply, Peer::command(ZQFanMode::maximum));
  // From here the switch is held at the gate with its apply still unanswered.
  ASSERT_TRUE(pumpUntil([&] { return !fans->calls.empty(); }));
  // The switch hangs past the watchdog's limit: the watchdog ends the ownership and hands back...
  tick(110.5);
  EXPECT_FALSE(bridge->owner());
  EXPECT_EQ(fans->take(), (std::vector<std::string>{"select:maximum", "returnToSystem"}));
  // ...and then the switch completes, its mode in force.
  fans->selectGate.open();
  // The switch itself succeeded, but its mode was not left in force, so the host must not be told
  // that it worked.
  EXPECT_EQ(Peer::wait(applying), failure(message(ZQFanError::unavailable)));
  EXPECT_EQ(fans->take(), std::vector<std::string>{"returnToSystem"});
  EXPECT_EQ(fans->modeNow, ZQFanMode::system) << "no mode stays in force without an owner";
  EXPECT_FALSE(bridge->owner());
}

TEST_F(Bridge, AReportIsTheServicesStateAfterARefresh) {
  Peer a;
  // Filled with distinct values, so that a field lost or swapped on the way shows up in the
  // comparison below.
  fans->snapshotNow.fans = {ZQFanReading{0, "风扇 1", 2000, 1200, 6000, 2000, false}};
  fans->snapshotNow.fanCount = 1;
  fans->modeNow = ZQFanMode::custom;
  fans->errorNow = "E";
  fans->statusNow = static_cast<ZQFanHelperStatus>(7); // sent as its integer
  const auto response = a.call(ZQFanBridgeOperation::report);
  ASSERT_TRUE(response.data) << response.error.value_or("");
  EXPECT_EQ(ZQFanBridgeReport::fromJSON(*response.data), ZQFanBridgeReport(fans->snapshotNow, ZQFanMode::custom, "E", 7));
  EXPECT_FALSE(response.error);
  EXPECT_EQ(fans->take(), std::vector<std::string>{"refresh"});

  // JSON has no way to write infinity, so this snapshot cannot be encoded. The host must get an
  // error instead of a report with a damaged value.
  fans->snapshotNow.uptime = std::numeric_limits<double>::infinity();
  const auto broken = a.call(ZQFanBridgeOperation::report);
  EXPECT_FALSE(broken.data);
  EXPECT_TRUE(broken.error);
}

TEST_F(Bridge, StartingNeedsTheApplicationsOwnPin) {
  Peer a;
  // A request is needed first: the requirement is noted when the server checks a client.
  EXPECT_EQ(a.call(ZQFanBridgeOperation::heartbeat).mode, "system");
  EXPECT_EQ(lastRequirement(), "cdhash H\"aa\"") << "only the application's own build gets in";
  bridge->shutdown();
  EXPECT_EQ(fans->take(), std::vector<std::string>{"shutdown"});
  own.reset();
  // Caught by hand, since the kind of the error matters and not only its type.
  try {
    bridge->start();
    FAIL() << "started without a pin";
  } catch (const ZQFanError& error) {
    EXPECT_EQ(error.kind(), ZQFanError::permission);
  }
  // Neither the shutdown nor the failed start may leave the socket behind.
  EXPECT_FALSE(fs::exists(ZQFanAppBridge::connectionURL()));
}

// MARK: Host admission

namespace {

// Adds two signing identities and a folder of host bundles to the running bridge. Only one
// identity's key goes into the trust store, so bundles can be made that differ in nothing but who
// sealed them. Tests ask the bridge to allow a bundle, then send a heartbeat and read which
// requirement the server applied, which shows what was admitted in practice.
class HostAdmission : public Bridge {
 protected:
  // Runs before SetUp(), so the temporary root is already in force when the bridge starts, and
  // before the key is added to the trust store.
  HostAdmission() {
    ::setenv("ZQ_PLATFORM_ROOT", root.path().c_str(), 1);
    trusted = SecIdentity::generate();
    stranger = SecIdentity::generate();
    SecTrustStoreAdd(trusted->publicKey());
  }
  // Runs after TearDown(), so the bridge has stopped by the time the variable goes; the folder
  // itself is removed later still, with the members.
  ~HostAdmission() override { ::unsetenv("ZQ_PLATFORM_ROOT"); }

  // A host bundle claiming `identifier`, sealed by `identity` (ad hoc when null).
  fs::path host(const std::string& name, const std::string& identifier, const SecIdentity* identity) {
    ZQTest::BundleLayout layout;
    layout.identifier = identifier;
    layout.mainExecutable = "Plovik";
    layout.executables = {{"Plovik", "/bin/true"}};
    layout.files = {{"Resources/name.txt", name}};  // every host a build of its own
    const auto bundle = ZQTest::makeBundle(bundles.path(), name, layout);
    // Sealing comes last because the seal has to cover the finished bundle. Whatever a test
    // changes afterwards breaks it.
    EXPECT_EQ(SecCodeSign(bundle, identity), SecStatus::success);
    return bundle;
  }
  // The requirement the server checked the last request against.
  std::string admitted() {
    // A new connection each time, so the requirement is checked afresh. A heartbeat is enough and
    // takes no ownership.
    Peer peer;
    peer.call(ZQFanBridgeOperation::heartbeat);
    return lastRequirement();
  }
  // The first part is the fixture's initial `own`. A host whose requirement cannot be read gives
  // \"?\", which makes the comparison fail visibly.
  static std::string combined(const fs::path& host) {
    return "(cdhash H\"aa\") or (" + ZQSignedApplication::requirement(host).value_or("?") + ")";
  }
  static bool refused(const std::function<void()>& allow) { return refusal(allow).has_value(); }
  // The reason the log gives for a refusal (the permission error to everyone else); none when admitted.
  static std::optional<std::string> refusal(const std::function<void()>& allow) {
    try {
      allow();
    } catch (const ZQFanError& error) {
      if (error.kind() == ZQFanError::permission) return ZQFanAppBridge::refusalReason(error);
      return std::nullopt;
    }
    return std::nullopt;
  }
  // For outcomes delivered by callback: a null pointer means admitted, anything else is thrown
  // again so that both forms are judged by the same code.
  static std::optional<std::string> refusal(std::exception_ptr failure) {
    return refusal([&] { if (failure) std::rethrow_exception(failure); });
  }

  ZQTest::TemporaryFolder root, bundles;
  std::optional<SecIdentity> trusted, stranger;
};

}  // namespace

TEST_F(HostAdmission, OnlyATrustedBuildOfTheHostGetsIn) {
  // All the bundles but one claim the same identifier, so the identifier alone cannot decide who
  // gets in.
  const auto genuine = host("Plovik.app", "com.quillmere.Plovik", &*trusted);
  const auto impostor = host("Impostor.app", "com.quillmere.Plovik", nullptr);
  const auto strangers = host("Stranger.app", "com.quillmere.Plovik", &*stranger);
  const auto other = host("Other.app", "com.quillmere.Other", &*trusted);
  const auto altered = host("Altered.app", "com.quillmere.Plovik", &*trusted);
  // Correctly sealed by the trusted identity and only then given an extra file, so nothing but the
  // broken seal can be the reason for refusing it.
  std::ofstream(altered / "Contents/Resources/extra.txt") << "added after sealing";
  const auto notABundle = bundles.path() / "file.app";
  std::ofstream(notABundle) << "x";

  struct Case {
    std::string name;
    fs::path bundle;
    std::string reason;  // what the log says
  };
  const Case refusals[] = {
      {"an ad-hoc seal claiming the host's identifier", impostor, "it is not sealed by a trusted identity"},
      {"a seal by an identity nobody trusts", strangers, "it is not sealed by a trusted identity"},
      {"another application", other, "its bundle identifier is \"com.quillmere.Other\", not com.quillmere.Plovik"},
      {"a bundle changed after sealing", altered, "its seal does not hold: a file was added that the seal does not cover"},
      {"nothing there", bundles.path() / "Missing.app", "there is no application bundle there"},
      {"not a bundle", notABundle, "there is no application bundle there"},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.name);
    // The exact reason is compared because every refusal is the same permission error; without it,
    // a bundle refused for the wrong cause would pass.
    EXPECT_EQ(refusal([&] { bridge->allowPerch(c.bundle); }), c.reason);
    EXPECT_EQ(admitted(), "cdhash H\"aa\"") << "admission unchanged";
  }

  // Admission through a link must pin the bundle it leads to, as the comparison with the real path
  // shows.
  fs::create_directory_symlink(genuine, bundles.path() / "Link.app");
  bridge->allowPerch(bundles.path() / "Link.app");
  EXPECT_EQ(admitted(), combined(genuine)) << "the application's own build first, then the host's";

  // A refusal later leaves the admitted host in place; a second host replaces the first.
  EXPECT_TRUE(refused([&] { bridge->allowPerch(impostor); }));
  EXPECT_EQ(admitted(), combined(genuine));
  // Its resource file holds its own name, so its seal and its requirement differ from those of the
  // first host.
  const auto second = host("Second.app", "com.quillmere.Plovik", &*trusted);
  bridge->allowPerch(second);
  EXPECT_EQ(admitted(), combined(second));

  // The bridge is still running: its own pin is asked for again at each admission, and without it
  // even a genuine host is refused.
  own.reset();
  EXPECT_EQ(refusal([&] { bridge->allowPerch(genuine); }),
            "this application's own build is not validly sealed, so nothing can be admitted beside it");
}

TEST_F(HostAdmission, AHostileHostBundleIsRefusedWithoutWaitingOnIt) {
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> spoil;
    // Relative to the bundle; empty when the spoiled file can be read without blocking.
    fs::path waitsOn;
  };
  const Case cases[] = {
      {"an Info.plist that is a FIFO",
       [](const fs::path& b) {
         // The old file has to go first, as a FIFO cannot be made where something exists. Opening
         // a FIFO to read normally blocks until a writer comes, so a plain read would hang the
         // caller.
         fs::remove(b / "Contents/Info.plist");
         ZQTest::makeFIFO(b / "Contents/Info.plist");
       },
       "Contents/Info.plist"},
      {"an Info.plist 300000 levels deep",
       [](const fs::path& b) { std::ofstream(b / "Contents/Info.plist") << ZQTest::nestedXMLPropertyList(300000); }, {}},
      {"a seal 200000 levels deep",
       [](const fs::path& b) { ZQTest::deepenSeal(b / "Contents/_CodeSignature/Plovik.seal"); }, {}},
      {"a seal that is a FIFO",
       [](const fs::path& b) {
         fs::remove(b / "Contents/_CodeSignature/Plovik.seal");
         ZQTest::makeFIFO(b / "Contents/_CodeSignature/Plovik.seal");
       },
       "Contents/_CodeSignature/Plovik.seal"},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Sealed properly before it is spoiled, and under a name of its own, so each case starts from
    // a bundle that would have been admitted.
    const auto bundle = host("Hostile" + std::to_string(index++) + ".app", "com.quillmere.Plovik", &*trusted);
    c.spoil(bundle);
    const auto allow = [&] { EXPECT_TRUE(refused([&] { bridge->allowPerch(bundle); })); };
    // A deep file needs only a refusal; a FIFO case must also show that the call returns without
    // anything ever being written to it.
    if (c.waitsOn.empty()) allow();
    else EXPECT_TRUE(ZQTest::returnsWithoutWaiting(bundle / c.waitsOn, allow));
    EXPECT_EQ(admitted(), "cdhash H\"aa\"") << "admission unchanged";
  }
}

TEST_F(HostAdmission, InTheBackgroundTheMainThreadCarriesOnAndHearsTheOutcomeThere) {
  const auto genuine = host("Plovik.app", "com.quillmere.Plovik", &*trusted);
  // Far larger than any real executable (sparse: no disk): refused before any of it is hashed.
  const auto huge = host("Huge.app", "com.quillmere.Plovik", &*trusted);
  // 64 shifted left by 30 is 64 GiB. The file is only extended, so no data is written.
  fs::resize_file(huge / "Contents/MacOS/Plovik", 64ull << 30);

  const auto mainThread = std::this_thread::get_id();
  // The callbacks write to these locals by reference, so the test has to wait for every report
  // before it returns.
  std::map<fs::path, bool> outcomes;  // bundle -> admitted
  std::map<fs::path, std::string> reasons;  // bundle -> the last refusal's reason
  // Counts callbacks, which the map cannot do: repeated checks of one bundle share a single entry.
  std::size_t reports = 0;
  bool reportedOnMain = true;
  const auto allow = [&](const fs::path& bundle) {
    // The bundle is captured by value because the callback runs after this function has returned.
    bridge->allowPerchInBackground(bundle, [&, bundle](std::exception_ptr failure) {
      reportedOnMain = reportedOnMain && std::this_thread::get_id() == mainThread;
      outcomes[bundle] = !failure;
      if (failure) reasons[bundle] = refusal(failure).value_or("not the permission error");
      ++reports;
    });
  };
  allow(huge);
  allow(genuine);
  // No events have been processed since the two calls, so an outcome here would mean that a check
  // ran on the calling thread.
  EXPECT_TRUE(outcomes.empty()) << "nothing is decided inline";
  ASSERT_TRUE(ZQTest::eventually([&] {
    QCoreApplication::processEvents();
    return outcomes.size() == 2;
  }, 30));
  EXPECT_TRUE(reportedOnMain);
  EXPECT_FALSE(outcomes[huge]);
  EXPECT_EQ(reasons[huge], "its seal does not hold: the executable or the bundle is too large to be genuine code");
  EXPECT_TRUE(outcomes[genuine]);
  EXPECT_EQ(admitted(), combined(genuine));

  // No more than a few checks at a time: one more is refused at once.
  outcomes.clear();
  reports = 0;
  // The loop runs once more than the limit: with at most 4 checks, i goes from 0 to 4 and makes 5
  // requests.
  for (std::size_t i = 0; i <= ZQFanAppBridge::maximumHostChecks; ++i) allow(genuine);
  // Still before any events are processed: the refusal of the extra request is reported directly,
  // while the accepted checks have yet to report.
  EXPECT_EQ(reports, 1u);
  EXPECT_FALSE(outcomes[genuine]) << "the one past the limit";
  EXPECT_EQ(reasons[genuine], "too many hosts are being checked at once (at most 4)");
  ASSERT_TRUE(ZQTest::eventually([&] {
    QCoreApplication::processEvents();
    // Waits for all 5 reports, the immediate refusal included. Stopping earlier would leave
    // callbacks that refer to locals already gone.
    return reports == ZQFanAppBridge::maximumHostChecks + 1;
  }, 30));
  // All requests share one map entry, so the later admissions overwrite the refusal.
  EXPECT_TRUE(outcomes[genuine]) << "the others admit it";
}

TEST_F(HostAdmission, BeforeStartingTheHostIsCheckedButNotAdmitted) {
  bridge->shutdown();
  const auto genuine = host("Plovik.app", "com.quillmere.Plovik", &*trusted);
  // With the bridge stopped a genuine host passes the check without an error, and the next line
  // shows that an impostor is still refused, so the check is really made.
  EXPECT_NO_THROW(bridge->allowPerch(genuine));
  EXPECT_TRUE(refused([&] { bridge->allowPerch(host("Impostor.app", "com.quillmere.Plovik", nullptr)); }));
  bridge->start();
  // Had the earlier check been remembered, the requirement would now name the host as well.
  EXPECT_EQ(admitted(), "cdhash H\"aa\"") << "a new start admits the application's own build only";
}
