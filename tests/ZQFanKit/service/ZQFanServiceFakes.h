#pragma once
// Fakes for the fan service: a scripted platform (registration, defaults, signing facts), a helper
// that records each message and answers it when told (or through a responder), a sampling worker,
// fake time, and the event-loop pumping the tests need.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <QCoreApplication>

#include "NSWorkspace.h"
#include "ZQFanService.h"
#include "ZQFanServicePlatform.h"
#include "ZQLocalIPC.h"
#include "ZQNotificationCenter.h"

namespace ZQFanServiceTest {

using namespace std::chrono_literals;
using Texts = std::pair<std::optional<std::string>, std::optional<std::string>>;

// Runs posted events until nothing is left to do.
void settle();

class FakeScheduler final : public ZQFanScheduler {
 public:
  void after(Duration delay, std::function<void()> fire, Clock clock = Clock::continuous) override;
  // Moves time on by `span`, firing what falls due in deadline order, settling after each.
  void advance(Duration span);
  // The machine sleeps for `span`: the awake clock stands still; what falls due on the continuous
  // clock meanwhile fires on wake.
  void sleepThrough(Duration span);
  Duration now() const { return now_; }
  std::vector<Duration> delays;  // every delay asked for, in order
  std::vector<Clock> clocks;     // the clock of each

 private:
  struct Entry {
    Clock clock;
    std::function<void()> fire;
  };
  Duration now_{0};  // on the continuous clock; due times of both clocks are kept on it
  std::multimap<Duration, Entry> queue_;
};

// The sampling worker, answering through the event loop. Samples can be held back until `release()`;
// stopping it answers those held as stopped.
struct FakeWorker {
  ZQFanSnapshot next;  // what a sample gives (dated when it is taken)
  std::optional<std::string> verifyFailure;
  int samples = 0, verifications = 0;
  bool stopped = false;

  void hold() { holding_ = true; }
  void release();

  struct Held {
    std::function<void()> finish, abandon;
  };
  bool holding_ = false;
  std::vector<Held> held_;
};

class FakeConnection;

// The helper process behind every connection the platform makes.
struct FakeHelper {
  struct Message {
    std::string selector;  // "apply", "heartbeat", "restore"
    std::string request;   // apply's JSON
    std::function<void(Texts)> reply;
    std::shared_ptr<FakeConnection> connection;
  };
  // Answers a message right after it was sent (through the event loop); none leaves it unanswered.
  std::function<std::optional<Texts>(const Message&)> responder;
  std::deque<Message> unanswered;
  std::vector<std::string> sent;  // selectors, in order
  std::vector<std::string> requests;  // apply's JSON, in order
  int connectionsMade = 0;

  std::vector<std::string> take();  // the selectors sent since the last take
  // Answers the oldest unanswered message.
  void answer(Texts texts = {});
  std::size_t taken_ = 0;
};

class FakeConnection final : public ZQFanHelperConnection, public std::enable_shared_from_this<FakeConnection> {
 public:
  explicit FakeConnection(FakeHelper& helper) : helper_(helper) {}
  std::shared_ptr<ZQFanHelperProtocol> remoteObjectProxyWithErrorHandler(std::function<void()> errorHandler) override;
  void invalidate() override;
  // Fails every message sent so far through its proxy's error handler.
  void breakConnection();
  // The helper ends: every message fails, and the interruption handler runs (from another thread).
  void helperEnded();
  bool invalidated = false;
  std::function<void()> interrupted;

 private:
  friend class FakeProxy;
  FakeHelper& helper_;
  std::vector<std::function<void()>> errorHandlers_;
};

// The fan application as a host's service reaches it: the tool check, the opening, its pin, and the
// bridge behind every bridge client the platform makes. Replies arrive through the event loop.
struct FakeApplication {
  bool compatible = true;  // the tool-bundle check passes
  std::optional<std::filesystem::path> hostBundle = "/Applications/Plovik.app";
  std::optional<std::string> openFailure;
  std::optional<std::string> requirement = "cdhash H\"ff\"";
  int failingChecks = 0;  // checks that fail before the bridge answers
  ZQLocalIPCError::Code checkFailure = ZQLocalIPCError::unavailable;  // how they fail
  // The answer to a report: data, error.
  std::function<std::pair<std::optional<std::vector<std::uint8_t>>, std::optional<std::string>>()> report;

  std::vector<std::string> openings;  // the URLs opened
  std::vector<std::string> sent;      // "check", "report", "controlService:true", ...
  int checks = 0, clientsMade = 0, invalidations = 0;
};

class FakePlatform final : public ZQFanServicePlatform {
 public:
  FakePlatform();

  ZQFanHelperStatus serviceStatus(std::string_view plist) override;
  std::optional<SMAppServiceError> registerService(std::string_view plist) override;
  void unregisterService(std::string_view plist, std::function<void(std::optional<SMAppServiceError>)> completion) override;
  void openSystemSettingsLoginItems() override;
  std::optional<ZQLaunchdRefusal> serviceStartRefusal(std::string_view) override { return startRefusal; }
  std::optional<std::string> defaultsString(std::string_view key) override;
  void setDefaultsString(std::string_view key, const std::string& value) override;
  void removeDefaultsObject(std::string_view key) override;
  std::optional<std::string> registrationBuild() override { return build; }
  bool supportsControlService() override { return supports; }
  std::optional<std::string> serverRequirement() override { return requirement; }
  std::shared_ptr<ZQFanHelperConnection> connectToHelper(const std::string& requirement,
                                                         std::function<void()> interrupted) override;
  void inspectTool(const std::filesystem::path& bundle) override;
  std::optional<std::filesystem::path> mainBundlePath() override { return application.hostBundle; }
  void openApplication(const std::filesystem::path& bundle, const std::string& url, std::vector<std::string> arguments,
                       std::function<void(std::optional<std::string> error)> completion) override;
  std::optional<std::string> applicationRequirement(const std::filesystem::path&) override {
    return application.requirement;
  }
  std::shared_ptr<ZQFanBridgeProxy> connectToBridge(const std::string& requirement) override;
  std::unique_ptr<ZQFanSamplingWorker> makeSamplingWorker() override;
  std::shared_ptr<ZQFanScheduler> scheduler() override { return clock; }
  NSWorkspace& workspace() override { return sleepSource; }
  ZQNotificationCenter& notificationCenter() override { return *languageCenter; }

  // The launch-daemon manager: statuses by plist, scripted register results (then success), what
  // registering sets the current status to, and an unregister result.
  std::map<std::string, int, std::less<>> statuses;
  std::deque<SMAppServiceError> registerFailures;
  int statusAfterRegister = 1;
  std::function<void()> onRegister;  // runs at every register call, first
  std::optional<SMAppServiceError> unregisterFailure;
  std::optional<ZQLaunchdRefusal> startRefusal;  // why it last refused to start the helper
  // Registration calls in order: "register", "unregister <plist>", "loginItems".
  std::vector<std::string> registrations;
  int statusReads = 0;

  std::map<std::string, std::string, std::less<>> defaults;
  std::optional<std::string> build = "build-2";
  bool supports = true;
  std::optional<std::string> requirement = "cdhash H\"00\"";

  FakeHelper helper;
  FakeApplication application;
  std::shared_ptr<FakeWorker> worker = std::make_shared<FakeWorker>();
  std::shared_ptr<FakeScheduler> clock = std::make_shared<FakeScheduler>();
  NSWorkspace sleepSource;
  ZQNotificationCenter center;
  ZQNotificationCenter* languageCenter = &center;
  std::vector<std::shared_ptr<FakeConnection>> connections;
};

// A fan that any control request accepts.
ZQFanReading fan(std::int64_t id, double rpm = 2000, double minimum = 1200, double maximum = 6000);
// A fresh sample of the given fans with a CPU sensor at 50 °C.
ZQFanSnapshot sample(std::vector<ZQFanReading> fans = {fan(0)});

// Records the order in which the service's signals fire.
struct SignalLog {
  explicit SignalLog(ZQFanService& service);
  std::vector<std::string> events;
};

}  // namespace ZQFanServiceTest
