// The fan service's launch-daemon registration against a scripted manager and helper.

#include "ZQFanHelperIdentity.h"
#include "ZQFanServiceTestFixture.h"

namespace ZQFanServiceTest {
namespace {

// Both daemon names serve as keys to the fake platform's statuses and as the tail of its
// "unregister" entries; the registration key finds the build record in its defaults.
const std::string current(ZQFanHelperIdentity::plist);
const std::string legacy(ZQFanHelperIdentity::legacyPlist);
const std::string key(ZQFanService::registrationKey);

SMAppServiceError managerError(int code, std::string message) { return SMAppServiceError{code, std::move(message)}; }

// Each case sets the manager's status for both daemons and the recorded build, enables once, and
// compares the calls made with the record left behind. For example, an enabled daemon recorded as
// "build-1" is not this build, "build-2": it is unregistered, registered again, asked for one
// heartbeat and recorded as "build-2".
TEST_F(ServiceTest, EnablingInEachState) {
  struct Case {
    std::string name;
    // The manager's status numbers: 0 not registered, 1 enabled, 2 awaiting approval, 3 not found.
    int state, legacyState;
    std::optional<std::string> record;
    std::function<void(FakePlatform&)> script;
    std::vector<std::string> registrations;
    std::vector<std::string> sent;
    std::optional<std::string> recordAfter;
    std::optional<std::string> error;  // the detail of "无法启用风扇控制服务：%@"
  };
  // "build-2" is recorded only where a heartbeat was sent and answered. A registration that ends
  // awaiting approval leaves no record, not even the old one, while a case that stops before
  // registering keeps what it had.
  const std::vector<Case> cases = {
      {"first registration awaits approval", 0, 0, "build-1",
       [](FakePlatform& p) { p.statusAfterRegister = 2; }, {"register", "loginItems"}, {}, std::nullopt, {}},
      {"awaiting approval", 2, 0, "build-1", {}, {"loginItems"}, {}, "build-1", {}},
      {"not found, older daemon awaiting approval", 3, 2, {}, {}, {"unregister " + legacy, "register"}, {"heartbeat"},
       "build-2", {}},
      {"older daemon not registered or not found", 0, 3, {}, {}, {"register"}, {"heartbeat"}, "build-2", {}},
      {"enabled, this build, answering", 1, 2, "build-2", {}, {}, {"heartbeat"}, "build-2", {}},
      {"enabled, no record", 1, 0, {}, {}, {}, {"heartbeat"}, "build-2", {}},
      {"enabled, another build", 1, 0, "build-1", {}, {"unregister " + current, "register"}, {"heartbeat"}, "build-2",
       {}},
      {"enabled, this build, silent", 1, 0, "build-2",
       [](FakePlatform& p) {
         // The counter lives in the closure: the first heartbeat gets no answer and later ones get
         // an empty reply. That is why this case expects two heartbeats, one before and one after
         // the new registration.
         p.helper.responder = [n = 0](const FakeHelper::Message&) mutable {
           return ++n == 1 ? std::nullopt : std::optional<Texts>(Texts{});
         };
       },
       {"unregister " + current, "register"}, {"heartbeat", "heartbeat"}, "build-2", {}},
      {"another build while the fans are not the system's", 1, 0, "build-1",
       [](FakePlatform& p) { p.worker->verifyFailure = "held by another program"; }, {}, {}, "build-1",
       "held by another program"},
      {"older daemon enabled while the fans are not the system's", 0, 1, {},
       [](FakePlatform& p) { p.worker->verifyFailure = "held by another program"; }, {}, {}, std::nullopt,
       "held by another program"},
      {"build without a trusted seal", 0, 2, {}, [](FakePlatform& p) { p.supports = false; }, {}, {}, std::nullopt,
       text(ZQFanError::signing)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto platform = std::make_shared<FakePlatform>();
    platform->statuses[current] = c.state;
    platform->statuses[legacy] = c.legacyState;
    if (c.record) platform->defaults[key] = *c.record;
    platform->helper.responder = [](const FakeHelper::Message&) { return std::optional<Texts>(Texts{}); };
    // The case's script runs last, so it can replace the default responder that answers
    // everything.
    if (c.script) c.script(*platform);
    auto service = ZQFanService::make(std::nullopt, platform);
    auto enabling = service->enableHelper();
    settle();
    // The silent helper's first heartbeat has to run out before the registration is renewed, which
    // takes the full 5 s.
    platform->clock->advance(5s);
    EXPECT_TRUE(enabling.isReady());
    EXPECT_EQ(platform->registrations, c.registrations);
    EXPECT_EQ(platform->helper.sent, c.sent);
    EXPECT_EQ(platform->defaultsString(key), c.recordAfter);
    if (c.error) {
      EXPECT_EQ(service->error(), ZQFanLocalization::format("无法启用风扇控制服务：%@", {*c.error}));
    } else {
      EXPECT_FALSE(service->error());
    }
    // Whatever path was taken, the published status has to agree with the manager's at the end.
    EXPECT_EQ(ZQFanHelperStatusInteger(service->helperStatus()), platform->statuses[current]);
    EXPECT_FALSE(service->busy());
    // Every heartbeat before control waits 5 s at most.
    for (std::size_t i = 0; i < c.sent.size(); ++i) EXPECT_EQ(platform->clock->delays.at(i), 5s);
    service->shutdown();
  }
}

// A failed registration is tried again only if the manager was unreachable and nothing is
// registered afterwards. That gives up to three calls with 250 ms between them, so two waits; the
// other cases make one call and no wait.
TEST_F(ServiceTest, OnlyAnUnreachableManagerIsAskedAgain) {
  struct Case {
    std::string name;
    int code;
    int statusAfterFailure;
    int registerCalls;
  };
  const std::vector<Case> cases = {
      {"unreachable, nothing registered", SMAppServiceErrorInternalFailure, 0, 3},
      {"unreachable, but awaiting approval", SMAppServiceErrorInternalFailure, 2, 1},
      {"refused", SMAppServiceErrorInvalidSignature, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto platform = std::make_shared<FakePlatform>();
    platform->statuses[current] = 0;
    // The failures are numbered so that the error shown tells which attempt it came from: "failure
    // 3" after three calls, "failure 1" after one.
    for (int i = 1; i <= 3; ++i) platform->registerFailures.push_back(managerError(c.code, "failure " + std::to_string(i)));
    // Sets the status during the call itself, so the service finds it when the error comes back.
    // The callback holds a plain pointer, because a shared one would make the platform keep itself
    // alive.
    platform->onRegister = [&, p = platform.get()] { p->statuses[current] = c.statusAfterFailure; };
    auto service = ZQFanService::make(std::nullopt, platform);
    auto enabling = service->enableHelper();
    settle();
    // Two waits of 250 ms need 500 ms, so one second covers the longest case.
    platform->clock->advance(1s);
    EXPECT_TRUE(enabling.isReady());
    EXPECT_EQ(platform->registrations.size(), std::size_t(c.registerCalls));
    EXPECT_EQ(platform->clock->delays, std::vector<ZQFanScheduler::Duration>(std::size_t(c.registerCalls - 1), 250ms));
    EXPECT_EQ(platform->clock->clocks,
              std::vector<ZQFanScheduler::Clock>(std::size_t(c.registerCalls - 1), ZQFanScheduler::Clock::continuous))
        << "the retry waits count time asleep";
    EXPECT_EQ(service->error(), ZQFanLocalization::format("无法启用风扇控制服务：%@",
                                                          {"failure " + std::to_string(c.registerCalls)}));
    service->shutdown();
  }
}

TEST_F(ServiceTest, ARegistrationTheSystemLostIsToldApartFromOneWithdrawnHere) {
  hold(ZQFanMode::maximum);
  EXPECT_FALSE(service->helperRegistrationLost());
  // The helper dies with a fan forced, and the manager starts again with nothing registered.
  auto forcedFan = fan(1);
  forcedFan.manual = true;
  platform->worker->verifyFailure = text(ZQFanError::conflict);
  platform->worker->next = sample({fan(0), forcedFan});
  platform->statuses[current] = 0;
  // Ends the connection from the helper's side. The status and the forced fan were set before, so
  // the service meets them as soon as it reacts.
  platform->connections.back()->helperEnded();
  settle();
  finish(service->refresh());
  EXPECT_EQ(service->helperStatus(), ZQFanHelperStatus::notRegistered);
  EXPECT_TRUE(service->helperRegistrationLost());
  EXPECT_EQ(service->mode(), ZQFanMode::system);
  // No helper can start: a tap on System reads the controller, and says the fan forced.
  finish(service->returnToSystem());
  EXPECT_EQ(service->error(), english(*ZQFanHandBackText(ZQFanHandBack::forcedElsewhere)));
  // Two more seconds of passes must not wipe the message while the fan is still read as forced.
  platform->clock->advance(2s);
  EXPECT_EQ(service->error(), english(*ZQFanHandBackText(ZQFanHandBack::forcedElsewhere)));

  // Enabled again: registered, and the helper started then hands the fan back.
  answerEverything();
  finish(service->enableHelper());
  EXPECT_EQ(platform->registrations, std::vector<std::string>{"register"});
  EXPECT_EQ(service->helperStatus(), ZQFanHelperStatus::enabled);
  EXPECT_FALSE(service->helperRegistrationLost());
  // Now the controller is read with no fan forced, and the passes within the next 2 s clear the
  // message.
  platform->worker->verifyFailure.reset();
  platform->worker->next = sample();
  platform->clock->advance(2s);
  EXPECT_FALSE(service->error()) << *service->error();

  // Withdrawn here, it is not lost.
  finish(service->disableHelper());
  finish(service->refresh());
  // The status is the same as after the loss above; just the flag tells the two apart.
  EXPECT_EQ(service->helperStatus(), ZQFanHelperStatus::notRegistered);
  EXPECT_FALSE(service->helperRegistrationLost());
}

// Takes one service through four situations in turn. Whether the fans are restored first depends
// on the daemon's status: awaiting approval goes straight to unregistering, while enabled has to
// get the restore answered before the daemon may go.
TEST_F(ServiceTest, Disabling) {
  // Awaiting approval: no restore, the mode as it was, unregistered, the connection dropped.
  hold(ZQFanMode::maximum);
  // Kept here because the service drops its connection while disabling, and the test still has to
  // see that it was invalidated.
  const auto connection = platform->connections.back();
  platform->statuses[current] = 2;
  finish(service->disableHelper());
  EXPECT_TRUE(platform->helper.take().empty());
  EXPECT_EQ(service->mode(), ZQFanMode::maximum);
  EXPECT_EQ(platform->registrations, std::vector<std::string>{"unregister " + current});
  EXPECT_TRUE(connection->invalidated);
  EXPECT_EQ(service->helperStatus(), ZQFanHelperStatus::notRegistered);
  EXPECT_EQ(platform->defaults[key], "build-2");  // the record stays

  // Enabled, and the restore times out: the daemon stays.
  platform->statuses[current] = 1;
  hold(ZQFanMode::maximum);
  // No answer to the restore is set up, so it runs out within the 20 s. Unregistering then would
  // remove the daemon while the fans are not known to be back with the system.
  finish(service->disableHelper(), 20s);
  EXPECT_EQ(service->error(),
            ZQFanLocalization::format("暂不能停用服务，正在交还系统调速：%@", {text(ZQFanError::controlConnection)}));
  EXPECT_TRUE(platform->registrations.empty());
  EXPECT_FALSE(service->busy());

  // Enabled: restore, system, polling stops with the mode, unregistered.
  hold(ZQFanMode::maximum);
  answerEverything();
  finish(service->disableHelper());
  EXPECT_EQ(platform->helper.take(), std::vector<std::string>{"restore"});
  EXPECT_EQ(service->mode(), ZQFanMode::system);
  EXPECT_EQ(platform->registrations, std::vector<std::string>{"unregister " + current});
  // Taken after disabling, so an unchanged count 10 s later shows that the polling has stopped.
  const int samples = platform->worker->samples;
  platform->clock->advance(10s);
  EXPECT_EQ(platform->worker->samples, samples);

  // The manager refuses: its own message is shown.
  platform->statuses[current] = 2;
  // With the status awaiting approval there is no restore to get through first, so the manager's
  // refusal is the one failure. Its text is shown as it is, without a sentence around it.
  platform->unregisterFailure = managerError(SMAppServiceErrorNotPermitted, "Not permitted.");
  finish(service->disableHelper());
  EXPECT_EQ(service->error(), "Not permitted.");
  EXPECT_FALSE(service->busy());
}

// While an operation runs, enabling and disabling return at once without doing anything. They are
// not queued either: once the switch has finished, there is still no registration call.
TEST_F(ServiceTest, RegistrationWaitsForARunningOperation) {
  finish(service->refresh());
  // Holding the worker keeps the selection under way, so both calls below surely meet a busy
  // service.
  platform->worker->hold();
  auto switching = service->select(ZQFanMode::maximum, ZQFanCurve{});
  EXPECT_TRUE(service->enableHelper().isReady());
  EXPECT_TRUE(service->disableHelper().isReady());
  platform->worker->release();
  answerEverything();
  finish(std::move(switching));
  EXPECT_TRUE(platform->registrations.empty());
}

}  // namespace
}  // namespace ZQFanServiceTest
