// The fan service in local mode against fakes: state and error rendering, sampling and polling, the
// control calls and their reply gate, mode selection, sleep, wake and shutdown.

#include <cmath>

#include "ZQFanHelperIdentity.h"
#include "ZQFanBridgeMessages.h"
#include "ZQFanServiceTestFixture.h"

namespace ZQFanServiceTest {
namespace {

using Mode = ZQFanMode;
const std::string current(ZQFanHelperIdentity::plist);

// MARK: State and error rendering

TEST_F(ServiceTest, AFreshServiceHasStartedNothing) {
  settle();
  EXPECT_TRUE(service->snapshot().fans.empty());
  EXPECT_FALSE(service->snapshot().fanCount);
  EXPECT_EQ(service->mode(), Mode::system);
  EXPECT_FALSE(service->busy());
  EXPECT_FALSE(service->error());
  EXPECT_EQ(service->helperStatus(), ZQFanHelperStatus::notRegistered);
  EXPECT_TRUE(service->manualPercentages().empty());
  EXPECT_FALSE(service->helperEnabled());
  EXPECT_FALSE(service->canControl());
  EXPECT_EQ(platform->statusReads, 0);
  EXPECT_EQ(platform->worker->samples, 0);
  EXPECT_EQ(platform->helper.connectionsMade, 0);
  EXPECT_TRUE(platform->clock->delays.empty());
}

TEST_F(ServiceTest, CanControlOnlyAFullySaneSample) {
  auto withFans = [](std::vector<ZQFanReading> fans) { return sample(std::move(fans)); };
  auto noSpeed = fan(0);
  noSpeed.rpm.reset();
  auto withError = withFans({fan(0)});
  withError.error = "x";
  auto noCount = withFans({fan(0)});
  noCount.fanCount.reset();
  const std::vector<std::pair<ZQFanSnapshot, bool>> cases = {
      {withFans({}), false},
      {withFans({noSpeed}), false},
      {withFans({fan(0, 2000, 1200, 30001)}), false},
      {withFans({fan(0, 2000, 6000, 6000)}), false},
      {withError, false},
      {noCount, false},
      {withFans({fan(0, 1200, 1200, 6000)}), true},
  };
  for (const auto& [snapshot, expected] : cases) {
    platform->worker->next = snapshot;
    finish(service->refresh());
    EXPECT_EQ(service->canControl(), expected) << snapshot.toJSON().dump();
  }
}

TEST_F(ServiceTest, TheErrorFollowsTheLanguageAndRemoteTextsStayArguments) {
  hold(Mode::maximum);
  // The helper's refusal comes back as text, in its own language; here in English, with a "%@" that must
  // never be read as a format.
  platform->helper.responder = [&](const FakeHelper::Message&) {
    return std::optional<Texts>(Texts{english(ZQFanError::sourceText(ZQFanError::conflict)), std::nullopt});
  };
  static constexpr std::string_view disableFailed = "暂不能停用服务，正在交还系统调速：%@";
  finish(service->disableHelper());
  EXPECT_EQ(service->error(), "Can't disable the service yet; returning the fans to system control: " + text(ZQFanError::conflict));

  // The language changes on another thread: the service re-renders on the main thread.
  std::thread([&] { localization.engine().setLanguage(ZQFanLanguage::german); }).join();
  settle();
  EXPECT_EQ(service->error(), ZQFanLocalization::format(disableFailed, {text(ZQFanError::conflict)}));
  EXPECT_NE(service->error()->find("Rückgabe"), std::string::npos);

  const std::string foreign = "50%@ %d %n unknown";
  platform->helper.responder = [&](const FakeHelper::Message&) { return std::optional<Texts>(Texts{foreign, {}}); };
  finish(service->disableHelper());
  EXPECT_EQ(service->error(), "Der Dienst kann noch nicht deaktiviert werden; Rückgabe an die Systemregelung: " + foreign);
}

// MARK: Sampling and polling

TEST_F(ServiceTest, ASamplePublishesStatusAndSeedsOnlyNewFans) {
  auto uncontrollable = fan(2, 2000, 6000, 6000);
  platform->worker->next = sample({fan(0, 4000, 3500, 5000), fan(1, 2000, 1200, 6000), uncontrollable});
  platform->statuses[current] = 2;
  finish(service->refresh());
  EXPECT_EQ(service->snapshot().fans.size(), 3u);
  EXPECT_EQ(service->helperStatus(), ZQFanHelperStatus::requiresApproval);
  EXPECT_EQ(service->manualPercentages(), (std::map<ZQFanService::FanId, double>{{0, 70}, {1, 50}, {2, 50}}));

  service->setManualPercentage(1, 80);
  platform->worker->next = sample({fan(1, 2000, 4000, 5000), fan(3, 2000, 1000, 6000)});
  finish(service->refresh());
  EXPECT_EQ(service->manualPercentages(), (std::map<ZQFanService::FanId, double>{{0, 70}, {1, 80}, {2, 50}, {3, 50}}));
}

TEST_F(ServiceTest, ARefreshDuringAPassReturnsAtOnce) {
  platform->worker->hold();
  auto first = service->refresh();
  SignalLog log(*service);
  auto second = service->refresh();
  EXPECT_TRUE(second.isReady());
  settle();
  EXPECT_TRUE(log.events.empty());
  platform->worker->release();
  finish(std::move(first));
  EXPECT_EQ(platform->worker->samples, 1);
  EXPECT_EQ(log.events.front(), "snapshot");
}

TEST_F(ServiceTest, HeartbeatReplies) {
  struct Case {
    Mode held;
    std::optional<Texts> reply;  // none: no answer at all
    Mode mode;
    std::optional<std::string> error;
  };
  const std::string lost = "风扇控制连接中断，已交还系统调速。";
  const std::vector<Case> cases = {
      {Mode::maximum, Texts{"maximum", {}}, Mode::maximum, {}},
      {Mode::manual, Texts{"system", lost}, Mode::system, english(lost)},
      {Mode::maximum, Texts{"sideways", {}}, Mode::maximum, {}},
      {Mode::maximum, Texts{}, Mode::maximum, {}},
      // A helper that does not answer may hang holding the fans: the service says so at once.
      {Mode::custom, std::nullopt, Mode::system, english(*ZQFanHandBackText(ZQFanHandBack::helperSilent))},
  };
  for (const auto& c : cases) {
    finish(service->refresh());  // seeds the manual percentages
    hold(c.held);
    const auto connection = platform->connections.back();
    auto pass = service->refresh();
    settle();
    ASSERT_EQ(platform->helper.take(), std::vector<std::string>{"heartbeat"});
    if (c.reply) {
      platform->helper.answer(*c.reply);
      finish(std::move(pass));
    } else {
      finish(std::move(pass), 20s);
      EXPECT_TRUE(connection->invalidated);
    }
    EXPECT_EQ(service->mode(), c.mode);
    EXPECT_EQ(service->error(), c.error);
    if (c.mode == Mode::system && c.reply) {
      // The helper ended the mode on its own: until the controller shows its release, the fans are
      // doubted and a helper reached for, while its reason stands.
      EXPECT_EQ(service->handBack(), ZQFanHandBack::awaited);
      const int samples = platform->worker->samples;
      platform->clock->advance(2s);
      EXPECT_TRUE(platform->helper.take().empty()) << "the reading shows the fans back: no helper is needed";
      EXPECT_EQ(service->handBack(), ZQFanHandBack::confirmed);
      EXPECT_EQ(service->error(), c.error) << "the helper's reason says they are back";
      platform->clock->advance(10s);
      EXPECT_EQ(platform->worker->samples, samples) << "polling stopped with the mode";
      EXPECT_TRUE(platform->helper.take().empty()) << "and nothing more is reached for";
    }
    answerEverything();
    finish(service->returnToSystem());
    platform->helper.responder = nullptr;
  }
}

TEST_F(ServiceTest, NoHeartbeatInSystemModeOrWhileBusy) {
  finish(service->refresh());
  EXPECT_TRUE(platform->helper.take().empty());

  hold(Mode::maximum);
  platform->worker->hold();
  auto switching = service->select(Mode::manual, ZQFanCurve{});  // busy, waiting for its sample
  ASSERT_TRUE(service->busy());
  auto pass = service->refresh();
  platform->worker->release();
  settle();
  EXPECT_EQ(platform->helper.take(), std::vector<std::string>{"heartbeat"});  // the switch's own check only
  answerEverything();
  platform->helper.answer();
  finish(std::move(switching));
  EXPECT_TRUE(pass.isReady());
}

TEST_F(ServiceTest, PollingRunsWhileWantedEveryTwoSecondsAfterAPassEnds) {
  service->observe("dashboard", true);
  settle();
  EXPECT_EQ(platform->worker->samples, 1);  // the first pass at once

  platform->worker->hold();
  platform->clock->advance(2s);  // the second pass starts and is held: no third one while it runs
  platform->clock->advance(5s);
  platform->worker->release();
  settle();
  EXPECT_EQ(platform->worker->samples, 2);
  platform->clock->advance(1999ms);
  EXPECT_EQ(platform->worker->samples, 2);
  platform->clock->advance(1ms);
  EXPECT_EQ(platform->worker->samples, 3);

  service->observe("settings", false);  // never added: only re-evaluates
  platform->clock->advance(2s);
  EXPECT_EQ(platform->worker->samples, 4);
  service->observe("dashboard", false);
  platform->clock->advance(10s);
  EXPECT_EQ(platform->worker->samples, 4);
}

// A host reports every 2 s while the service polls every 2 s for the mode it holds: each report takes
// the sample of a pass that ended since the report before, and one of its own otherwise or once the
// fans changed hands after that sample.
TEST_F(ServiceTest, ASharedRefreshTakesASampleOnlyWhenNoneWasTakenSinceItLastAsked) {
  answerEverything();
  finish(service->select(Mode::maximum, ZQFanCurve{}));  // polling starts with the mode
  settle();
  const int polled = platform->worker->samples;
  const auto shared = [&](int expected, const char* why) {
    finish(service->refreshShared());
    EXPECT_EQ(platform->worker->samples, expected) << why;
  };
  shared(polled, "the polling's first pass sampled since the mode was applied");
  shared(polled + 1, "nothing was sampled since the last report");
  platform->clock->advance(2s);
  EXPECT_EQ(platform->worker->samples, polled + 2);
  shared(polled + 2, "the polling sampled since");
  shared(polled + 3, "nothing since");
  finish(service->refresh());  // a refresh button's pass counts as well
  shared(polled + 4, "a pass ran since");

  platform->clock->advance(2s);
  finish(service->select(Mode::manual, ZQFanCurve{}));
  const int switched = platform->worker->samples;
  shared(switched, "the switch's own pass sampled once it had applied");
  shared(switched + 1, "nothing since");
  finish(service->returnToSystem());
  settle();
  shared(platform->worker->samples + 1, "the fans changed hands since any sample");
}

TEST_F(ServiceTest, APassWhosePollingWasCancelledWhileSamplingPublishesNothing) {
  platform->worker->hold();
  service->configure(true);
  settle();
  SignalLog log(*service);
  service->configure(false);
  platform->worker->release();
  settle();
  EXPECT_EQ(platform->worker->samples, 1);
  EXPECT_TRUE(log.events.empty());
  // The cancelled pass is over: a new one may run.
  finish(service->refresh());
  EXPECT_EQ(log.events.front(), "snapshot");
}

// MARK: Calls and the reply gate

TEST_F(ServiceTest, TheFirstOutcomeWinsAndResumesOnlyOnTheMainThread) {
  hold(Mode::maximum);
  auto returning = service->returnToSystem();
  // A reply from another thread does not resume the operation there.
  std::thread([&] { platform->helper.answer(); }).join();
  EXPECT_EQ(service->mode(), Mode::maximum);
  finish(std::move(returning));
  EXPECT_EQ(service->mode(), Mode::system);
  // The connection's error handler after the reply, and the time-out later, change nothing.
  platform->connections.back()->breakConnection();
  platform->clock->advance(30s);
  EXPECT_FALSE(service->error());
  EXPECT_FALSE(platform->connections.back()->invalidated);
}

TEST_F(ServiceTest, AReplyAfterTheTimeOutIsDroppedAndTheNextCallConnectsAnew) {
  hold(Mode::maximum);
  platform->helper.responder = [](const FakeHelper::Message& m) {  // polling's heartbeats are answered
    return m.selector == "heartbeat" ? std::optional<Texts>(Texts{}) : std::nullopt;
  };
  auto returning = service->returnToSystem();
  finish(std::move(returning), 20s);
  // Unanswered, the helper may hang holding the fans: that is what the service says.
  EXPECT_EQ(service->error(), english(*ZQFanHandBackText(ZQFanHandBack::helperSilent)));
  // The pass due at the time-out may already reach for a helper on a connection of its own.
  EXPECT_TRUE(platform->connections.front()->invalidated);
  platform->helper.answer();  // late
  settle();
  EXPECT_TRUE(service->error());

  answerEverything();
  finish(service->select(Mode::maximum, ZQFanCurve{}));
  EXPECT_EQ(platform->helper.connectionsMade, 2);
  EXPECT_EQ(service->mode(), Mode::maximum);
}

TEST_F(ServiceTest, AHelperThatEndsIsShownAtOnceAndTheNextCallConnectsAnew) {
  hold(Mode::maximum);  // its first polling pass is over; the next one is two seconds away
  ASSERT_TRUE(platform->helper.unanswered.empty());

  platform->connections.back()->helperEnded();
  settle();
  EXPECT_EQ(service->mode(), Mode::system) << "without waiting for the next heartbeat";
  EXPECT_EQ(service->error(), english("风扇控制连接中断，控制服务将交还系统调速。"));
  EXPECT_TRUE(platform->helper.take().empty());
  const int samples = platform->worker->samples;
  // Until the reading shows the fans back, they may still be forced: it is checked 2 s later, and then
  // the future tense goes.
  answerEverything();
  platform->clock->advance(2s);
  EXPECT_TRUE(platform->helper.take().empty());
  EXPECT_EQ(service->handBack(), ZQFanHandBack::confirmed);
  EXPECT_FALSE(service->error());
  platform->clock->advance(10s);
  EXPECT_EQ(platform->worker->samples, samples) << "polling stopped with the mode";
  EXPECT_TRUE(platform->helper.take().empty()) << "and nothing more is reached for";

  finish(service->select(Mode::maximum, ZQFanCurve{}));
  EXPECT_EQ(platform->helper.connectionsMade, 2);
  EXPECT_EQ(service->mode(), Mode::maximum);

  // Lost while holding nothing: nothing to show, but the next call does not meet the dead connection.
  finish(service->returnToSystem());
  platform->connections.back()->helperEnded();
  settle();
  EXPECT_EQ(service->mode(), Mode::system);
  EXPECT_FALSE(service->error());
  finish(service->select(Mode::custom, ZQFanCurve{}));
  EXPECT_EQ(platform->helper.connectionsMade, 3);
  EXPECT_EQ(service->mode(), Mode::custom);
}

// MARK: Fans that may still be forced

TEST_F(ServiceTest, AHandBackThatFailedIsDoubtedUntilAHelperAnswers) {
  const std::string lost = english("风扇控制连接中断，控制服务将交还系统调速。");
  const std::string restoreFailed = ZQFanLocalization::format("正在交还系统调速：%@", {text(ZQFanError::controlConnection)});
  const std::string writeRefused = text(ZQFanError::unavailable);  // the helper's failed hand-back
  static constexpr std::string_view helperReleased = "风扇控制连接中断，已交还系统调速。";
  const auto says = [](ZQFanHandBack state) { return english(*ZQFanHandBackText(state)); };
  struct Case {
    std::string name;
    std::function<void()> lose;  // while the maximum is held
    std::string first;           // what the service says at once
    std::optional<ZQLaunchdRefusal> refusal;  // why the manager refuses to start a helper
    ZQFanHandBack reached;       // what a reach for a helper that fails shows
  };
  const auto helperEnds = [this] {
    platform->connections.back()->helperEnded();
    settle();
  };
  const std::vector<Case> cases = {
      {"the helper ends", helperEnds, lost, std::nullopt, ZQFanHandBack::noHelper},
      {"the helper ends; the application moved away", helperEnds, lost, ZQLaunchdRefusal::missing, ZQFanHandBack::bundleMissing},
      {"the helper ends; the application in an unsafe place", helperEnds, lost, ZQLaunchdRefusal::unsafe,
       ZQFanHandBack::bundleUnsafe},
      {"the helper ends; a sealed file changed", helperEnds, lost, ZQLaunchdRefusal::signature, ZQFanHandBack::sealBroken},
      {"a heartbeat gets no answer",
       [this] {
         platform->clock->advance(2s);
         platform->clock->advance(20s);
       },
       says(ZQFanHandBack::helperSilent), std::nullopt, ZQFanHandBack::noHelper},
      {"a return to the system fails",
       [this] {
         auto returning = service->returnToSystem();
         settle();
         platform->connections.back()->breakConnection();
         platform->helper.unanswered.clear();
         finish(std::move(returning));
       },
       restoreFailed, std::nullopt, ZQFanHandBack::noHelper},
      // The helper ended the mode on its own (its watchdog, say) and says why; its release may have
      // been refused all the same.
      {"a heartbeat answers system with the helper's reason",
       [this] {
         platform->clock->advance(2s);
         ASSERT_EQ(platform->helper.take(), std::vector<std::string>{"heartbeat"});
         platform->helper.answer(Texts{"system", std::string(helperReleased)});
         settle();
       },
       english(helperReleased), std::nullopt, ZQFanHandBack::noHelper},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform->startRefusal = c.refusal;
    hold(Mode::maximum);
    platform->worker->verifyFailure = text(ZQFanError::conflict);  // the fans stay forced
    c.lose();
    EXPECT_EQ(service->mode(), Mode::system);
    EXPECT_EQ(service->error(), c.first);
    EXPECT_NE(service->handBack(), ZQFanHandBack::confirmed);

    // Each pass reaches for a helper on a fresh connection (which has the manager start one).
    platform->helper.take();
    platform->clock->advance(2s);
    ASSERT_EQ(platform->helper.take(), std::vector<std::string>{"heartbeat"});
    platform->connections.back()->breakConnection();
    platform->helper.unanswered.clear();
    settle();
    EXPECT_EQ(service->handBack(), c.reached);
    EXPECT_EQ(service->error(), says(c.reached));

    // A tap on System goes to the helper; while none answers, the words stay.
    auto returning = service->returnToSystem();
    settle();
    ASSERT_EQ(platform->helper.take(), std::vector<std::string>{"restore"});
    platform->connections.back()->breakConnection();
    platform->helper.unanswered.clear();
    finish(std::move(returning));
    EXPECT_EQ(service->error(), says(c.reached));

    // A helper answers, but the controller refuses its hand-back: it holds no mode and says "system",
    // while the fans are not the system's. The doubt stays, and a tap on System that the helper
    // answers with its failure keeps it.
    const int verifications = platform->worker->verifications;
    platform->clock->advance(2s);
    ASSERT_EQ(platform->helper.take(), std::vector<std::string>{"heartbeat"});
    platform->helper.answer(Texts{"system", {}});
    settle();
    EXPECT_EQ(platform->worker->verifications, verifications + 2) << "the reading before the reach and after its answer";
    EXPECT_EQ(service->handBack(), ZQFanHandBack::stillForced);
    EXPECT_EQ(service->error(), says(ZQFanHandBack::stillForced));
    auto refused = service->returnToSystem();
    settle();
    ASSERT_EQ(platform->helper.take(), std::vector<std::string>{"restore"});
    platform->helper.answer(Texts{writeRefused, {}});
    finish(std::move(refused));
    EXPECT_EQ(service->handBack(), ZQFanHandBack::stillForced);
    EXPECT_EQ(service->error(), says(ZQFanHandBack::stillForced));

    // Once the helper's hand-back goes through, the next check finds the fans the system's, and the
    // failed return no longer stands.
    platform->worker->verifyFailure.reset();
    platform->clock->advance(2s);
    EXPECT_EQ(service->handBack(), ZQFanHandBack::confirmed);
    EXPECT_FALSE(service->error());
    const int samples = platform->worker->samples;
    platform->clock->advance(10s);
    EXPECT_EQ(platform->worker->samples, samples) << "polling stopped";
    EXPECT_TRUE(platform->helper.take().empty());
    answerEverything();
    finish(service->returnToSystem());
    EXPECT_FALSE(service->error());
    platform->helper.responder = nullptr;
    platform->helper.take();
  }
}

// The service says the fans are the system's only when its own reading of the controller shows it
// (the fake worker's verification): after a tap on System as after a reach. A fan forced that no mode
// holds is said, at the first sample too; once the reading shows every fan back, no word of a
// hand-back under way or failed stays; and a failed return names its cause without telling the user
// to choose System.
TEST_F(ServiceTest, TheFansAreTheSystemsOnlyWhenTheReadingShowsIt) {
  const auto says = [](std::string_view source) { return std::optional<std::string>(english(source)); };
  const auto forcedElsewhere =
      says("有风扇正被强制调速，但 Ventora 没有执行任何模式：可能是其他程序，或未能交还它的控制服务在控制它。");
  const auto stillForced = says("控制服务正在运行，但风扇仍未交还系统调速。");
  const auto lost = says("风扇控制连接中断，控制服务将交还系统调速。");
  const auto bundleMissing =
      says("找不到 Ventora 应用程序（可能已被移动或删除），控制服务无法启动，风扇可能仍未交还系统调速。");
  const std::string refused = ZQFanError::makeFirmware("FS! ").errorDescription();  // "... Use System mode."
  auto forcedFan = fan(1);
  forcedFan.manual = true;
  const auto fanForced = [&] {
    platform->worker->verifyFailure = text(ZQFanError::conflict);
    platform->worker->next = sample({fan(0), forcedFan});
  };
  const auto tapSystem = [this](std::optional<Texts> answer) {
    platform->helper.responder = [answer](const FakeHelper::Message&) { return answer; };
    finish(service->returnToSystem());
    platform->helper.responder = nullptr;
  };
  struct Case {
    std::string name;
    bool held;                    // the maximum is held first
    std::function<void()> fault;  // then this happens
    std::optional<std::string> said;  // what the service says then
  };
  const std::vector<Case> cases = {
      {"a fresh start with a fan left forced", false,
       [&] {
         fanForced();
         finish(service->refresh());
       },
       forcedElsewhere},
      {"the helper hands back and another program forces a fan; a tap on System", true,
       [&] {
         tapSystem(Texts{});  // the helper's hand-back goes through
         fanForced();
         tapSystem(Texts{});  // it owns nothing more: its "done" says nothing of that fan
       },
       forcedElsewhere},
      {"the helper ends holding the fans; they come back while no helper answers", true,
       [&] {
         fanForced();
         platform->connections.back()->helperEnded();
         settle();
         EXPECT_EQ(service->error(), lost);
         platform->clock->advance(2s);  // a reach that hangs: no answer within its 20 s
         EXPECT_EQ(platform->helper.take(), std::vector<std::string>{"heartbeat"});
       },
       lost},
      {"a tap on System whose hand-back the controller refuses", true,
       [&] {
         fanForced();
         tapSystem(Texts{refused, {}});
       },
       stillForced},
      {"a tap on System that reaches no helper, the manager unable to find the moved application", true,
       [&] {
         fanForced();
         platform->startRefusal = ZQLaunchdRefusal::missing;
         auto returning = service->returnToSystem();
         settle();
         platform->connections.back()->breakConnection();
         platform->helper.unanswered.clear();
         finish(std::move(returning));
       },
       bundleMissing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.held) hold(Mode::maximum);
    c.fault();
    EXPECT_EQ(service->mode(), Mode::system);
    EXPECT_EQ(service->error(), c.said);
    platform->clock->advance(2s);  // a check of the reading, and a reach where one helps
    EXPECT_EQ(service->error(), c.said) << "while the fan is forced";

    // The reading shows every fan back, whatever a helper answers meanwhile: within one check, and
    // nothing said before it stays.
    platform->worker->verifyFailure.reset();
    platform->worker->next = sample();
    platform->clock->advance(2s);
    EXPECT_FALSE(service->error()) << *service->error();
    platform->clock->advance(30s);
    EXPECT_FALSE(service->error()) << *service->error();
    platform->helper.unanswered.clear();
    platform->helper.take();
    platform->startRefusal.reset();
  }
}

TEST_F(ServiceTest, ACallPendingWhileTheMachineSleepsTimesOutOnlyAfterItsTimeAwake) {
  hold(Mode::maximum);
  platform->helper.responder = [](const FakeHelper::Message& m) {  // polling's heartbeats are answered
    return m.selector == "heartbeat" ? std::optional<Texts>(Texts{}) : std::nullopt;
  };
  auto returning = service->returnToSystem();
  platform->clock->advance(10s);
  platform->clock->sleepThrough(1h);
  EXPECT_FALSE(returning.isReady()) << "asleep counts for nothing";
  platform->clock->advance(9s);
  EXPECT_FALSE(returning.isReady());
  platform->clock->advance(1s);
  ASSERT_TRUE(returning.isReady());
  EXPECT_EQ(service->error(), english(*ZQFanHandBackText(ZQFanHandBack::helperSilent)));
}

TEST_F(ServiceTest, ASuccessfulReturnPublishesSystemBeforeItClearsTheError) {
  hold(Mode::maximum);
  platform->helper.responder = [](const FakeHelper::Message& m) {
    return std::optional<Texts>(m.selector == "heartbeat" ? Texts{"maximum", "E"} : Texts{});
  };
  finish(service->refresh());
  ASSERT_EQ(service->error(), "E");
  SignalLog log(*service);
  finish(service->returnToSystem());
  EXPECT_EQ(log.events, (std::vector<std::string>{"mode", "error"}));
  EXPECT_FALSE(service->error());
}

TEST_F(ServiceTest, AnOpenConnectionIsUsedWithoutReadingTheStatus) {
  finish(service->returnToSystem());  // system, nothing open: nothing sent
  EXPECT_TRUE(platform->helper.sent.empty());
  EXPECT_EQ(platform->helper.connectionsMade, 0);

  hold(Mode::maximum);
  platform->statuses[current] = 2;
  const int reads = platform->statusReads;
  auto returning = service->returnToSystem();
  EXPECT_EQ(platform->statusReads, reads);
  settle();
  EXPECT_EQ(platform->helper.take(), std::vector<std::string>{"restore"});
  platform->helper.answer();
  finish(std::move(returning));
  EXPECT_EQ(platform->helper.connectionsMade, 1);
  EXPECT_FALSE(platform->connections.back()->invalidated);
}

TEST_F(ServiceTest, ARequestThatCannotBeEncodedIsNotSent) {
  finish(service->refresh());
  service->setManualPercentage(99, std::nan(""));  // a fan the sample does not have: validation passes
  answerEverything();
  finish(service->select(Mode::manual, ZQFanCurve{}));
  EXPECT_EQ(service->error(), text(ZQFanError::invalidRequest));
  EXPECT_EQ(service->mode(), Mode::system);
  const auto sent = platform->helper.take();
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "apply"), 0);
}

// MARK: Selection and return to system

TEST_F(ServiceTest, ASuccessfulSelectionPublishesAFreshSampleBeforeItEnds) {
  answerEverything();
  int controls = 0;
  QObject::connect(service.get(), &ZQFanService::userControlTaken, [&] { ++controls; });
  SignalLog log(*service);
  finish(service->select(Mode::maximum, ZQFanCurve{}));
  EXPECT_EQ(controls, 1);
  EXPECT_EQ(platform->helper.take(), (std::vector<std::string>{"heartbeat", "apply"}));
  EXPECT_EQ(ZQFanControlRequest::fromJSON(ZQJSON::parse(platform->helper.requests.back())).mode, Mode::maximum);
  EXPECT_EQ(log.events, (std::vector<std::string>{"helperStatus", "busy", "snapshot", "mode", "snapshot", "busy"}));
  EXPECT_FALSE(service->busy());
  // Polling follows the mode: heartbeats go on.
  platform->clock->advance(2s);
  EXPECT_EQ(platform->helper.take(), std::vector<std::string>{"heartbeat"});
}

TEST_F(ServiceTest, SelectionFailures) {
  struct Case {
    std::string name;
    Mode held;                                  // in force before
    std::function<void(FakePlatform&)> script;  // what goes wrong
    Mode select;
    std::string error;
    std::vector<std::string> sent;  // messages the switch sends (in hosted mode, to the fan application)
    bool loginItems;
    // Hosted mode: whether the mode in force was applied by this host or only reported by the fan
    // application (chosen by its own user); none: local mode.
    std::optional<bool> heldByHost = std::nullopt;
  };
  const auto noFans = [](FakePlatform& p) {
    p.application.report = [] {
      return std::pair(std::optional(ZQFanBridgeReport(sample({}), Mode::maximum, std::nullopt, 1).toJSON()),
                       std::optional<std::string>());
    };
  };
  const std::string conflict = english(ZQFanError::sourceText(ZQFanError::conflict));
  const std::vector<Case> cases = {
      {"no fans", Mode::system, [](FakePlatform& p) { p.worker->next = sample({}); }, Mode::manual,
       text(ZQFanError::unavailable), {}, false},
      {"refused", Mode::system,
       [&](FakePlatform& p) {
         p.helper.responder = [&](const FakeHelper::Message& m) {
           return std::optional<Texts>(m.selector == "apply" ? Texts{conflict, {}} : Texts{});
         };
       },
       Mode::custom, conflict, {"heartbeat", "apply", "restore"}, false},
      {"refused, awaiting approval", Mode::system,
       [&](FakePlatform& p) {
         p.helper.responder = [&](const FakeHelper::Message& m) {
           if (m.selector == "apply") p.statuses[current] = 2;
           return std::optional<Texts>(m.selector == "apply" ? Texts{conflict, {}} : Texts{});
         };
       },
       Mode::maximum, conflict, {"heartbeat", "apply", "restore"}, true},
      // The helper still holds maximum: it must be told, or it keeps the fans until its watchdog.
      {"stale sample while holding a mode", Mode::maximum, [](FakePlatform& p) { p.worker->next = sample({}); },
       Mode::manual, text(ZQFanError::unavailable), {"restore"}, false},
      // A host hands back only what it applied: the fan application's user may have chosen the mode.
      {"hosted, holding a mode the host applied", Mode::maximum, noFans, Mode::manual, text(ZQFanError::unavailable),
       {"report", "restore"}, false, true},
      {"hosted, the fan application's own mode", Mode::maximum, noFans, Mode::manual, text(ZQFanError::unavailable),
       {"report"}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.heldByHost) {
      service->shutdown();
      service = ZQFanService::make(std::filesystem::path("/Applications/Ventora.app"), platform);
      platform->application.report = [held = c.held] {
        return std::pair(std::optional(ZQFanBridgeReport(sample(), held, std::nullopt, 1).toJSON()),
                         std::optional<std::string>());
      };
    }
    platform->worker->next = sample();
    finish(service->refresh());
    if (c.held != Mode::system && c.heldByHost.value_or(true)) hold(c.held);
    ASSERT_EQ(service->mode(), c.held);
    answerEverything();
    c.script(*platform);
    platform->registrations.clear();
    platform->helper.take();
    platform->application.sent.clear();
    finish(service->select(c.select, ZQFanCurve{}));
    EXPECT_EQ(service->error(), c.error);
    EXPECT_EQ(service->mode(), Mode::system);
    EXPECT_FALSE(service->busy());
    EXPECT_EQ(c.heldByHost ? platform->application.sent : platform->helper.take(), c.sent);
    EXPECT_EQ(platform->registrations == std::vector<std::string>{"loginItems"}, c.loginItems);
    platform->statuses[current] = 1;
  }
}

TEST_F(ServiceTest, SelectionIsRefusedWhileBusyOrWithoutAnEnabledHelper) {
  platform->statuses[current] = 2;
  SignalLog log(*service);
  finish(service->select(Mode::manual, ZQFanCurve{}));
  EXPECT_EQ(service->error(), text(ZQFanError::permission));
  EXPECT_EQ(log.events, (std::vector<std::string>{"helperStatus", "error"}));
  EXPECT_TRUE(platform->registrations.empty());  // Login Items only after a failed attempt

  platform->statuses[current] = 1;
  platform->worker->hold();
  auto switching = service->select(Mode::maximum, ZQFanCurve{});
  auto again = service->select(Mode::custom, ZQFanCurve{});
  EXPECT_TRUE(again.isReady());
  platform->worker->release();
  answerEverything();
  finish(std::move(switching));
  EXPECT_EQ(service->mode(), Mode::maximum);
}

TEST_F(ServiceTest, AReturnToSystemBeforeSleepMayOverlapASwitch) {
  finish(service->refresh());
  platform->helper.responder = [](const FakeHelper::Message& m) {
    return m.selector == "apply" ? std::nullopt : std::optional<Texts>(Texts{});
  };
  auto switching = service->select(Mode::maximum, ZQFanCurve{});
  settle();
  ASSERT_EQ(platform->helper.unanswered.size(), 1u);  // the apply waits
  platform->sleepSource.prepareForSleep(true);
  settle();
  EXPECT_TRUE(service->busy());
  EXPECT_EQ(platform->helper.sent.back(), "restore");  // not held back by the switch
  platform->helper.answer();  // the apply succeeds after all: the last to finish wins
  finish(std::move(switching));
  EXPECT_EQ(service->mode(), Mode::maximum);
}

// MARK: Sleep, wake and shutdown

TEST_F(ServiceTest, SleepHandsTheFansBackAndWakeResumesPollingOnlyWhenWanted) {
  hold(Mode::maximum);
  int controls = 0;
  QObject::connect(service.get(), &ZQFanService::userControlTaken, [&] { ++controls; });
  platform->sleepSource.prepareForSleep(true);
  EXPECT_TRUE(platform->helper.take().empty()) << "the return to the system starts through the event loop";
  settle();
  EXPECT_EQ(platform->helper.take(), std::vector<std::string>{"restore"});
  EXPECT_EQ(controls, 1);
  platform->helper.answer();
  settle();
  EXPECT_EQ(service->mode(), Mode::system);

  const int samples = platform->worker->samples;
  service->configure(true);  // asleep: starts nothing
  platform->clock->advance(10s);
  EXPECT_EQ(platform->worker->samples, samples);
  platform->sleepSource.prepareForSleep(false);
  settle();
  EXPECT_EQ(platform->worker->samples, samples + 1);

  // Nothing wants samples: waking starts nothing.
  service->configure(false);
  platform->sleepSource.prepareForSleep(true);
  settle();
  platform->helper.answer();  // the connection is still open, so the return to the system restores
  settle();
  platform->sleepSource.prepareForSleep(false);
  platform->clock->advance(10s);
  EXPECT_EQ(platform->worker->samples, samples + 1);
}

TEST_F(ServiceTest, SleepInSystemModeWithNothingOpenOnlyClearsTheError) {
  platform->statuses[current] = 2;
  finish(service->select(Mode::maximum, ZQFanCurve{}));
  ASSERT_TRUE(service->error());
  platform->sleepSource.prepareForSleep(true);
  settle();
  EXPECT_FALSE(service->error());
  EXPECT_TRUE(platform->helper.sent.empty());
  EXPECT_EQ(platform->helper.connectionsMade, 0);
}

TEST_F(ServiceTest, ShutdownIsFinal) {
  hold(Mode::maximum);
  const auto connection = platform->connections.back();
  const int samples = platform->worker->samples;
  platform->worker->hold();
  auto pass = service->refresh();  // a view's refresh, waiting for its sample
  service->shutdown();
  EXPECT_TRUE(connection->invalidated);
  EXPECT_TRUE(platform->helper.take().empty()) << "no restore: the dropped connection hands the fans back";

  SignalLog log(*service);
  platform->worker->release();
  settle();
  EXPECT_TRUE(pass.isReady());
  EXPECT_TRUE(log.events.empty());
  EXPECT_EQ(platform->helper.connectionsMade, 1);

  finish(service->refresh());
  finish(service->select(Mode::maximum, ZQFanCurve{}));
  finish(service->returnToSystem());
  finish(service->enableHelper());
  platform->sleepSource.prepareForSleep(true);
  localization.engine().setLanguage(ZQFanLanguage::german);
  settle();
  EXPECT_TRUE(log.events.empty());
  EXPECT_EQ(platform->worker->samples, samples) << "the held sample was answered as stopped, and nothing sampled since";
  EXPECT_TRUE(platform->helper.take().empty());
}

// Whoever ends the event loop after a shutdown turns it until the service has settled: an operation
// still waiting then (on a read that has not returned, or on the helper) would never be resumed and
// never freed. The shutdown itself answers every such wait.
TEST_F(ServiceTest, AShutdownEndsEveryOperationInFlightWithoutTheWorkerOrTheHelperAnswering) {
  struct Case {
    const char* name;
    std::function<void()> start;  // leaves an operation waiting
  };
  const std::vector<Case> cases = {
      {"a polling pass waiting on its sample",
       [this] {
         platform->worker->hold();
         service->configure(true);
       }},
      {"a switch waiting on its sample",
       [this] {
         platform->worker->hold();
         service->select(Mode::maximum, ZQFanCurve{});
       }},
      {"a pass waiting on the helper's heartbeat",
       [this] {
         hold(Mode::maximum);
         platform->clock->advance(2s);
         ASSERT_EQ(platform->helper.take(), std::vector<std::string>{"heartbeat"});
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform = std::make_shared<FakePlatform>();
    platform->worker->next = sample();
    platform->languageCenter = &localization.center();
    service = ZQFanService::make(std::nullopt, platform);
    EXPECT_TRUE(service->settled());
    c.start();
    settle();
    ASSERT_FALSE(service->settled());
    const int samples = platform->worker->samples;

    SignalLog log(*service);
    service->shutdown();
    settle();
    EXPECT_TRUE(service->settled());
    EXPECT_TRUE(platform->worker->stopped);
    EXPECT_EQ(platform->worker->samples, samples) << "the held sample was not taken";
    EXPECT_TRUE(log.events.empty());
    EXPECT_TRUE(platform->helper.take().empty());
  }
}

// MARK: Hosted mode

TEST_F(ServiceTest, AHostedServiceNeverReadsTheControllerNorCallsTheHelper) {
  auto hosted = ZQFanService::make(std::filesystem::path("/Applications/Ventora.app"), platform);
  platform->application.failingChecks = 1000;  // the fan application never answers
  finish(hosted->refresh(), 5s);
  EXPECT_EQ(hosted->error(), ZQFanLocalization::format("无法连接 Ventora：%@", {text(ZQFanError::unavailable)}));
  finish(hosted->select(Mode::maximum, ZQFanCurve{}));
  // No report read yet: why the application could not be reached stands, not a plea to enable the
  // control service.
  EXPECT_EQ(hosted->error(), ZQFanLocalization::format("无法连接 Ventora：%@", {text(ZQFanError::unavailable)}));
  finish(hosted->enableHelper(), 10s);  // two connections tried: the switch and the report after it
  hosted->observe("dashboard", true);
  platform->clock->advance(10s);
  EXPECT_EQ(platform->worker->samples, 0);
  EXPECT_EQ(platform->helper.connectionsMade, 0);
  EXPECT_EQ(platform->statusReads, 0);
  EXPECT_TRUE(platform->registrations.empty());
  hosted->shutdown();
}

}  // namespace
}  // namespace ZQFanServiceTest
