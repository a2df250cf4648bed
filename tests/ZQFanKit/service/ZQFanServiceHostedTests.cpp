// The fan service in hosted mode against a fake fan application: reaching it (tool check, opening,
// the checks of its bridge), publishing its reports, and the calls that go to it.

#include <algorithm>

#include "ZQExternalTool.h"
#include "ZQFanBridgeMessages.h"
#include "ZQFanServiceTestFixture.h"

namespace ZQFanServiceTest {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Replaces the base fixture's service with one made for an application path, on the same fake
// platform. A test scripts the fake application (its checks, its report, its failures), runs
// passes with finish() or by advancing the fake clock, then compares what the service published
// with what the application recorded: openings, clients made, invalidations and the calls in
// `sent`.
class HostedService : public ServiceTest {
 protected:
  HostedService() {
    // The base fixture's service is shut down before it is replaced, because both use the same
    // platform.
    service->shutdown();
    service = ZQFanService::make(std::filesystem::path("/Applications/Ventora.app"), platform);
    reportWith(ZQFanMode::maximum, std::nullopt, 1);
  }

  // The closure copies its arguments, so it stays usable after this call returns and builds a new
  // report for each request. Calling this again changes what the next pass reads without touching
  // the connection.
  void reportWith(ZQFanMode mode, std::optional<std::string> error, std::int64_t status) {
    platform->application.report = [=] {
      ZQFanSnapshot snapshot = sample({fan(0), fan(1)});
      snapshot.fanCount = 2;
      return std::pair(std::optional(ZQFanBridgeReport(snapshot, mode, error, status).toJSON()), std::optional<std::string>());
    };
  }
  // Reading empties the log, so each expectation covers just the calls since the last read. Tests
  // that count over a whole run look at the application's own `sent` instead.
  std::vector<std::string> sent() { return std::exchange(platform->application.sent, {}); }
  std::string unreachable(std::string_view detail) {
    return ZQFanLocalization::format("无法连接 Ventora：%@", {ZQFanLocalization::localizedSource(detail)});
  }
  // Counts just the 100 ms delays, the pause between two checks. Delays of other lengths asked of
  // the same clock do not count.
  int waits() const {
    return static_cast<int>(std::count(platform->clock->delays.begin(), platform->clock->delays.end(), 100ms));
  }
};

TEST_F(HostedService, AReportPublishesTheFanApplicationsStateAsItStands) {
  reportWith(ZQFanMode::maximum, "E", 7);
  finish(service->refresh());
  EXPECT_EQ(platform->application.openings,
            std::vector<std::string>{"ventora://perch-connect?host=/Applications/Plovik.app"});
  EXPECT_EQ(sent(), (std::vector<std::string>{"check", "report"}));
  EXPECT_EQ(service->mode(), ZQFanMode::maximum);
  EXPECT_EQ(service->error(), "E");
  EXPECT_EQ(service->helperStatus(), ZQFanHelperStatus::notRegistered) << "a status this build does not know";
  EXPECT_FALSE(service->helperEnabled());
  EXPECT_EQ(service->snapshot().fans.size(), 2u);
  EXPECT_EQ(service->manualPercentages().size(), 2u) << "every sample seeds the percentages";
  EXPECT_EQ(waits(), 0) << "a bridge that answers the first check needs no wait";

  // Connected: no second opening; a report without an error clears the one shown.
  reportWith(ZQFanMode::custom, std::nullopt, 1);
  finish(service->refresh());
  EXPECT_EQ(platform->application.openings.size(), 1u);
  EXPECT_EQ(sent(), std::vector<std::string>{"report"});
  EXPECT_EQ(service->mode(), ZQFanMode::custom);
  EXPECT_FALSE(service->error());
  EXPECT_TRUE(platform->helper.sent.empty()) << "a host never talks to the helper";

  // A report that is not one drops the client: the next pass opens the application again.
  platform->application.report = [] { return std::pair(std::optional(Bytes{'{', '}'}), std::optional<std::string>()); };
  // The bytes are valid JSON but hold no report, so the failure comes from decoding and not from
  // the transport. It still costs the client: one invalidation here, and a second opening in the
  // pass after it.
  finish(service->refresh());
  ASSERT_TRUE(service->error());
  EXPECT_EQ(service->mode(), ZQFanMode::custom) << "what was published stays";
  EXPECT_EQ(platform->application.invalidations, 1);
  reportWith(ZQFanMode::system, std::nullopt, 1);
  finish(service->refresh());
  EXPECT_EQ(platform->application.openings.size(), 2u);
  EXPECT_FALSE(service->error());
}

// A pass that gets through on check n has waited n - 1 times: with 39 failing, the 40th check
// succeeds after 39 waits. One that never gets through waits after its last check too, hence 40
// checks and 40 waits.
TEST_F(HostedService, AFreshApplicationGetsFortyChecksAHundredMillisecondsApart) {
  struct Case {
    int failing;
    int checks, waits;
    bool connected;
    ZQLocalIPCError::Code failure = ZQLocalIPCError::unavailable;
  };
  // An application that refuses us is named as the reason, rather than nothing answering.
  for (const Case c : {Case{2, 3, 2, true}, Case{39, 40, 39, true}, Case{1000, 40, 40, false},
                       Case{2, 3, 2, true, ZQLocalIPCError::refused}, Case{1000, 40, 40, false, ZQLocalIPCError::refused}}) {
    SCOPED_TRACE(testing::Message() << c.failing << " failing, " << ZQLocalIPCError(c.failure).what());
    // Each case gets a new platform so that its counters and delays start at zero. The old service
    // is shut down while its platform is still in place, and the sample and language center have
    // to be set again on the new one.
    service->shutdown();
    platform = std::make_shared<FakePlatform>();
    platform->worker->next = sample();
    platform->languageCenter = &localization.center();
    service = ZQFanService::make(std::filesystem::path("/Applications/Ventora.app"), platform);
    reportWith(ZQFanMode::system, std::nullopt, 1);
    platform->application.failingChecks = c.failing;
    platform->application.checkFailure = c.failure;
    // Forty waits of 100 ms add up to 4 s, so 10 s is enough for the cases that never connect.
    finish(service->refresh(), 10s);
    EXPECT_EQ(platform->application.checks, c.checks);
    EXPECT_EQ(waits(), c.waits);
    // All checks of a pass go over the same client; a failed check does not make another.
    EXPECT_EQ(platform->application.clientsMade, 1);
    if (c.connected) {
      EXPECT_FALSE(service->error()) << *service->error();
      EXPECT_EQ(platform->application.invalidations, 0);
    } else {
      EXPECT_EQ(service->error(), unreachable(c.failure == ZQLocalIPCError::refused ? ZQLocalIPCError(c.failure).what()
                                                                                      : text(ZQFanError::unavailable)));
      EXPECT_EQ(platform->application.invalidations, 1) << "the client that never got through is ended";
      EXPECT_EQ(std::count(platform->application.sent.begin(), platform->application.sent.end(), "report"), 0);
      // A mode chosen meanwhile keeps that reason: the application's helper status is not known.
      const auto reason = service->error();
      finish(service->select(ZQFanMode::maximum, ZQFanCurve{}));
      EXPECT_EQ(service->error(), reason);
      EXPECT_EQ(service->mode(), ZQFanMode::system);
    }
  }
}

// The steps run in a fixed order: tool check, host bundle, opening, pin of the application, and
// then the client. The count of openings shows where a pass ended: 0 for the first two cases, 1
// for the last two. No case gets as far as making a client.
TEST_F(HostedService, NothingIsOpenedUnlessEveryStepBeforeItPasses) {
  struct Case {
    std::string name;
    std::function<void(FakeApplication&)> arrange;
    std::string detail;
    std::size_t openings;
  };
  const Case cases[] = {
      {"not a fan tool", [](FakeApplication& a) { a.compatible = false; },
       ZQExternalToolError(ZQExternalToolError::incompatible).what(), 0},
      {"no host bundle to name", [](FakeApplication& a) { a.hostBundle.reset(); }, text(ZQFanError::invalidRequest), 0},
      {"the opening fails", [](FakeApplication& a) { a.openFailure = "cannot start"; }, "cannot start", 1},
      {"no pin of the application", [](FakeApplication& a) { a.requirement.reset(); }, text(ZQFanError::permission), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fake application resets the counters but also loses its report, so the report is set
    // again before the case spoils one step. The service is reused, since no case leaves it
    // connected.
    platform->application = FakeApplication{};
    reportWith(ZQFanMode::system, std::nullopt, 1);
    c.arrange(platform->application);
    finish(service->refresh());
    EXPECT_EQ(platform->application.openings.size(), c.openings);
    EXPECT_EQ(platform->application.clientsMade, 0);
    EXPECT_EQ(service->error(), unreachable(c.detail));
  }
}

TEST_F(HostedService, APassCalledOffWhileWaitingForTheApplicationShowsNoError) {
  platform->application.failingChecks = 1000;
  service->observe("dashboard", true);  // polling starts a pass
  // One second holds about ten checks at 100 ms, so more than 5 proves that the pass is in its
  // waiting loop. The 10 s advanced later would be enough for all 40, so staying below 40 proves
  // that it stopped.
  platform->clock->advance(1s);
  ASSERT_GT(platform->application.checks, 5);
  service->observe("dashboard", false);  // and stops it
  platform->clock->advance(10s);
  EXPECT_LT(platform->application.checks, 40);
  EXPECT_FALSE(service->error()) << "being called off is no connection failure";
  EXPECT_EQ(platform->application.invalidations, 0);

  // The next pass starts over and connects.
  platform->application.failingChecks = 0;
  platform->application.checks = 0;
  finish(service->refresh());
  EXPECT_EQ(platform->application.checks, 1);
  EXPECT_EQ(service->mode(), ZQFanMode::maximum);
}

// A pass waiting for the application and an action of the user can each make a client. When the
// waiting pass gets through at last, it must not replace the one that the action connected in the
// meantime.
TEST_F(HostedService, AClientConnectedWhileAPassWaitsForTheApplicationIsKept) {
  finish(service->refresh());  // the fan application holds maximum
  service->observe("dashboard", true);
  // The limit counts from the first check ever made, so the checks already done are added to keep
  // the next thousand failing.
  platform->application.failingChecks = platform->application.checks + 1000;
  platform->application.report = [] { return std::pair(std::optional(Bytes{'{', '}'}), std::optional<std::string>()); };
  platform->clock->advance(2500ms);  // a report that is no report drops the client; the next pass waits
  ASSERT_EQ(platform->application.invalidations, 1);
  ASSERT_EQ(platform->application.clientsMade, 2);
  reportWith(ZQFanMode::maximum, std::nullopt, 1);

  // Meanwhile the user hands the fans back over a client of its own.
  finish(service->returnToSystem());
  // The first client was dropped, the second belongs to the waiting pass, and the third carries
  // the restore, which goes out while the checks are still set to fail.
  ASSERT_EQ(platform->application.clientsMade, 3);
  EXPECT_EQ(std::count(platform->application.sent.begin(), platform->application.sent.end(), "restore"), 1);

  // From here the waiting pass can get through. It then finds the third client in place and ends
  // its own, which raises the invalidations from 1 to 2.
  platform->application.failingChecks = 0;
  platform->clock->advance(1s);
  EXPECT_EQ(platform->application.invalidations, 2) << "the waiting pass ends its own client";
  platform->clock->advance(2s);
  // Later passes use the kept client: no fourth one is made and there is no third opening.
  EXPECT_EQ(platform->application.clientsMade, 3);
  EXPECT_EQ(platform->application.openings.size(), 2u);
}

TEST_F(HostedService, ControlAndTheControlServiceGoToTheFanApplication) {
  finish(service->refresh());
  // Empties the log of the connecting pass, so its check and report do not show up in the lists
  // below.
  sent();
  finish(service->select(ZQFanMode::manual, ZQFanCurve{}));
  // A selection reads the application's state before it applies the mode and again afterwards. The
  // control service calls below report just once, after the call, and a restore is not followed by
  // a report at all.
  EXPECT_EQ(sent(), (std::vector<std::string>{"report", "apply", "report"}));
  finish(service->enableHelper());
  EXPECT_EQ(sent(), (std::vector<std::string>{"controlService:true", "report"}));
  finish(service->disableHelper());
  EXPECT_EQ(sent(), (std::vector<std::string>{"controlService:false", "report"}));
  finish(service->returnToSystem());
  EXPECT_EQ(sent(), std::vector<std::string>{"restore"});
  EXPECT_TRUE(platform->helper.sent.empty());
}

}  // namespace
}  // namespace ZQFanServiceTest
