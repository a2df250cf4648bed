#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

#include "NSXPCConnection.h"
#include "OSLog.h"
#include "ZQFanHardwareFake.h"
#include "ZQFanHelper.h"
#include "ZQFanHelperIdentity.h"
#include "ZQFanLocalization.h"
#include "ZQHostileInput.h"
#include "ZQSMCValue.h"
#include "ZQTestSupport.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Queues a heartbeat on the daemon at once, as its peer object does once a message has arrived; runs
// a tick on the daemon's queue, as its timer does.
struct ZQFanHelperTestAccess {
  static void heartbeat(ZQFanHelperDaemon& daemon, ZQFanHelperProtocol::HeartbeatReply reply) {
    daemon.heartbeat(ZQFanHelperDaemon::PeerID{}, std::move(reply));
  }
  static void tick(ZQFanHelperDaemon& daemon) {
    daemon.queue_.sync([&] { daemon.tick(); });
  }
};

namespace {

constexpr uid_t consoleUID = 65534;
const std::string applicationRequirement = "cdhash H\"a11a\"";

// Clients pass when they run the application build; the helper announces the build "4e1f".
class FakeSigning final : public NSXPCCodeSigning {
 public:
  std::optional<std::uint64_t> processStartTime(pid_t pid) const override { return std::uint64_t(pid); }
  bool processSatisfies(pid_t, std::uint64_t, const std::string& requirement) const override {
    return clientsPass && requirement == applicationRequirement;
  }
  std::optional<std::string> ownCodeDirectoryHash() const override { return std::string("4e1f"); }
  bool codeDirectoryHashSatisfies(const std::string& cdhash, const std::string& requirement) const override {
    return requirement == "cdhash H\"" + cdhash + "\"";
  }
  std::atomic<bool> clientsPass{true};
};

// Runs `work` on a thread whose real and effective uid are `euid` (only that thread's: the raw system call,
// unlike setuid(3), leaves the other threads alone). Threads it starts inherit the uid, so a
// connection made there reaches the helper as that user.
void runAs(uid_t euid, const std::function<void()>& work) {
  std::thread thread([&] {
    ASSERT_EQ(::syscall(SYS_setresuid, euid, euid, -1), 0);
    work();
  });
  thread.join();
}

template <class T>
std::optional<T> await(std::future<T> future, std::chrono::milliseconds timeout = 10s) {
  if (future.wait_for(timeout) != std::future_status::ready) return std::nullopt;
  return future.get();
}

using Text = std::optional<std::string>;
using Heartbeat = std::pair<Text, Text>;

// A client of the helper; each call waits for its reply and gives none on a transport error or when
// nothing comes back in time.
class Client {
 public:
  explicit Client(uid_t euid) {
    runAs(euid, [&] {
      connection_ = NSXPCConnection::makeWithMachServiceName(std::string(ZQFanHelperIdentity::name),
                                                             NSXPCConnection::privileged, std::make_shared<FakeSigning>());
      connection_->setCodeSigningRequirement("cdhash H\"4e1f\"");
      connection_->setRemoteObjectInterface(ZQFanHelperProtocol::interface());
      connection_->resume();
      accepted_ = heartbeat().has_value();
    });
  }
  ~Client() { connection_->invalidate(); }

  bool accepted() const { return accepted_; }

  std::optional<Text> apply(const std::string& json, std::chrono::milliseconds timeout = 10s) {
    auto done = std::make_shared<std::promise<std::optional<Text>>>();
    proxy(done)->apply(std::vector<std::uint8_t>(json.begin(), json.end()), [done](Text error) { settle(*done, std::optional<Text>(error)); });
    return await(done->get_future(), timeout).value_or(std::nullopt);
  }
  std::optional<Heartbeat> heartbeat(std::chrono::milliseconds timeout = 10s) {
    auto done = std::make_shared<std::promise<std::optional<Heartbeat>>>();
    proxy(done)->heartbeat([done](Text mode, Text error) { settle(*done, std::optional<Heartbeat>({mode, error})); });
    return await(done->get_future(), timeout).value_or(std::nullopt);
  }
  std::optional<Text> restore(std::chrono::milliseconds timeout = 10s) {
    auto done = std::make_shared<std::promise<std::optional<Text>>>();
    proxy(done)->restore([done](Text error) { settle(*done, std::optional<Text>(error)); });
    return await(done->get_future(), timeout).value_or(std::nullopt);
  }
  void invalidate() { connection_->invalidate(); }

 private:
  template <class T>
  static void settle(std::promise<T>& promise, T value) {
    try {
      promise.set_value(std::move(value));
    } catch (const std::future_error&) {  // reply and error may both arrive; the first one counts
    }
  }
  template <class T>
  std::shared_ptr<ZQFanHelperProtocol> proxy(const std::shared_ptr<std::promise<std::optional<T>>>& done) {
    return connection_->remoteObjectProxyWithErrorHandler<ZQFanHelperProtocol>(
        [done](NSXPCConnectionError) { settle(*done, std::optional<T>()); });
  }

  std::shared_ptr<NSXPCConnection> connection_;
  bool accepted_ = false;
};

std::string requestJSON(const char* mode, std::size_t size = 0) {
  std::string json = std::string(R"({"mode":")") + mode +
                     R"(","percentages":{},"curve":{"sensor":"cpuHottest","lowerTemperature":45,"upperTemperature":80,"lowerPercent":25}})";
  if (json.size() < size) json.append(size - json.size(), ' ');
  return json;
}

std::string text(ZQFanError::Kind kind) { return ZQFanError(kind).errorDescription(); }

// What a text reply should be: none (success) or the failure's text.
std::optional<Text> succeeded() { return std::optional<Text>(std::in_place, std::nullopt); }
std::optional<Text> failed(const std::string& message) { return std::optional<Text>(std::in_place, message); }

class Helper : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zq-helper-XXXXXX";
    root_ = ::mkdtemp(pattern);
    fs::permissions(root_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);  // clients run as other users
    ::setenv("ZQ_PLATFORM_ROOT", root_.c_str(), 1);
  }
  void TearDown() override {
    running_.reset();
    fs::remove_all(root_);
  }

  ZQFanHelperEnvironment environment() {
    ZQFanHelperEnvironment environment;
    environment.effectiveUserID = [] { return uid_t(0); };
    environment.consoleUser = [this] { return console.load(); };
    environment.applicationRequirement = [] { return std::optional<std::string>(applicationRequirement); };
    environment.openHardware = [this]() -> std::shared_ptr<ZQFanHardwareControl> { return hardware; };
    environment.codeSigning = signing;
    environment.exitProcess = [this](int status) {
      std::lock_guard lock(exitMutex_);
      exits.push_back(status);
      exited_.notify_all();
    };
    environment.uptime = [this] { return uptime.load(); };
    return environment;
  }

  // Moves the helper's clock by `seconds` and runs a tick at the new time.
  void after(double seconds) {
    uptime = uptime + seconds;
    ZQFanHelperTestAccess::tick(*running_->daemon);
  }

  void start() {
    running_ = ZQFanHelperDaemon::start(environment());
    ASSERT_TRUE(running_);
  }

  bool waitForExit(std::size_t count = 1, std::chrono::duration<double> within = 10s) {
    std::unique_lock lock(exitMutex_);
    return exited_.wait_for(lock, within, [&] { return exits.size() >= count; });
  }
  std::vector<int> exitStatuses() {
    std::lock_guard lock(exitMutex_);
    return exits;
  }

  fs::path root_;
  std::atomic<uid_t> console{consoleUID};
  std::atomic<double> uptime{1000};  // the helper's clock, moved by the test alone
  std::shared_ptr<ZQFanHardwareFake> hardware = std::make_shared<ZQFanHardwareFake>();
  std::shared_ptr<FakeSigning> signing = std::make_shared<FakeSigning>();
  std::optional<ZQFanHelperDaemon::Running> running_;
  std::mutex exitMutex_;
  std::condition_variable exited_;
  std::vector<int> exits;
};

}  // namespace

TEST_F(Helper, OneOwnerAtATime) {
  start();
  Client a(consoleUID), b(consoleUID);
  ASSERT_TRUE(a.accepted() && b.accepted());

  EXPECT_EQ(a.apply(requestJSON("maximum")), succeeded());
  EXPECT_EQ(b.apply(requestJSON("custom")), failed(text(ZQFanError::conflict)));
  EXPECT_EQ(b.restore(), failed(text(ZQFanError::conflict)));
  EXPECT_EQ(b.heartbeat(), Heartbeat("system", std::nullopt));
  EXPECT_EQ(a.heartbeat(), Heartbeat("maximum", std::nullopt));

  EXPECT_EQ(a.restore(), succeeded());
  EXPECT_EQ(a.heartbeat(), Heartbeat("system", std::nullopt));
  const int restores = hardware->restoreCount();
  EXPECT_EQ(b.restore(), succeeded());  // nobody owns control: anyone may hand the fans back
  EXPECT_GT(hardware->restoreCount(), restores);
  EXPECT_EQ(b.apply(requestJSON("custom")), succeeded());
  EXPECT_EQ(b.heartbeat(), Heartbeat("custom", std::nullopt));
  EXPECT_TRUE(exitStatuses().empty());
}

TEST_F(Helper, OnlyTheOwnersHeartbeatsKeepControl) {
  EXPECT_EQ(ZQFanHelperDaemon::tickInterval, 0.25);
  EXPECT_EQ(ZQFanControlSession::heartbeatTimeout, 10.0);
  start();
  Client a(consoleUID), b(consoleUID);
  ASSERT_TRUE(a.accepted() && b.accepted());
  ASSERT_EQ(a.apply(requestJSON("maximum")), succeeded());
  const int restores = hardware->restoreCount();
  // The owner falls silent while another peer keeps beating: the watchdog still ends control, and
  // hands the fans back, once the owner has been silent for longer than its time, and not before.
  for (double silent = 0.25; silent <= ZQFanControlSession::heartbeatTimeout; silent += 0.25) {
    after(0.25);
    EXPECT_EQ(b.heartbeat(), Heartbeat("system", std::nullopt));
  }
  EXPECT_EQ(hardware->restoreCount(), restores) << "control ended before the owner was silent for its time";
  after(0.25);
  ASSERT_GT(hardware->restoreCount(), restores) << "the other peer's heartbeats kept the owner's control";
  const auto beat = a.heartbeat();
  ASSERT_TRUE(beat);
  EXPECT_EQ(beat->first, "system");
  EXPECT_TRUE(beat->second) << "the owner learns why";
  // Nobody owns the fans any more: the next request is served.
  EXPECT_EQ(b.apply(requestJSON("custom")), succeeded());
  EXPECT_EQ(a.heartbeat(), beat) << "and the silent owner still hears why";
}

TEST_F(Helper, ControlTheSessionEndsOnItsOwnLeavesNoOwnerBehind) {
  start();
  Client a(consoleUID), b(consoleUID);
  ASSERT_TRUE(a.accepted() && b.accepted());
  ASSERT_EQ(a.apply(requestJSON("custom")), succeeded());
  const auto failure = ZQFanError::makeFirmware("F0Tg");
  {
    std::lock_guard lock(hardware->mutex);
    hardware->applyErrors.push_back(std::make_exception_ptr(failure));
  }
  // The re-application a second later fails and the fans go back to the system.
  after(ZQFanControlSession::holdInterval);
  ASSERT_EQ(a.heartbeat(), Heartbeat("system", failure.errorDescription()));
  EXPECT_EQ(b.apply(requestJSON("maximum")), succeeded()) << "the next request is served";
  EXPECT_EQ(a.heartbeat(), Heartbeat("system", failure.errorDescription()));
  EXPECT_EQ(a.apply(requestJSON("custom")), failed(text(ZQFanError::conflict)));
  EXPECT_EQ(b.restore(), succeeded());
  // Acting again ends the old news.
  EXPECT_EQ(a.apply(requestJSON("custom")), succeeded());
  EXPECT_EQ(a.heartbeat(), Heartbeat("custom", std::nullopt));
}

TEST_F(Helper, AFailedApplyStillMakesTheCallerOwnerAndIsLogged) {
  OSLogCapture capture;
  start();
  Client a(consoleUID), b(consoleUID);
  {
    std::lock_guard lock(hardware->mutex);
    hardware->stale = true;
  }
  EXPECT_EQ(a.apply(requestJSON("maximum")), failed(text(ZQFanError::unavailable)));
  EXPECT_EQ(a.heartbeat(), Heartbeat("system", text(ZQFanError::unavailable)));
  EXPECT_EQ(b.apply(requestJSON("maximum")), failed(text(ZQFanError::conflict)));

  // A controller failure is logged with its diagnostic line, and the caller reads the firmware text.
  {
    std::lock_guard lock(hardware->mutex);
    hardware->stale = false;
    hardware->applyErrors.push_back(std::make_exception_ptr(ZQSMCFailure("F0Tg", 6, 0xE00002C1, 0, 0, 80)));
  }
  EXPECT_EQ(a.apply(requestJSON("maximum")), failed(ZQFanError::makeFirmware("F0Tg").errorDescription()));

  const auto messages = capture.messages();
  EXPECT_EQ(messages.front().rfind("Fan helper starting; pid=", 0), 0u);
  EXPECT_NE(std::find(messages.begin(), messages.end(), "Fan command failed: " + text(ZQFanError::unavailable)), messages.end());
  EXPECT_NE(std::find(messages.begin(), messages.end(),
                      "Fan command failed: key=F0Tg command=6 kernel=0xe00002c1 firmware=0x00 status=0x00 outputSize=80"),
            messages.end());
}

TEST_F(Helper, RequestsOverSixteenKilobytesOrUndecodableAreInvalid) {
  start();
  Client a(consoleUID), b(consoleUID);
  EXPECT_EQ(a.apply(requestJSON("maximum", 16384)), succeeded());
  EXPECT_EQ(a.apply(requestJSON("custom", 16385)), failed(text(ZQFanError::invalidRequest)));
  EXPECT_EQ(a.heartbeat(), Heartbeat("maximum", std::nullopt));  // still the owner, still maximum
  EXPECT_EQ(a.restore(), succeeded());

  std::vector<std::string> bads = {std::string(), std::string("{}"), std::string("null"), requestJSON("turbo"),
                                   requestJSON("custom", 16385), ZQTest::nestedJSONArrays(8000),
                                   R"({"mode":"maximum","x":)" + ZQTest::nestedJSONObjects(2000) + "}"};
  for (const std::string& bad : bads) {
    EXPECT_EQ(b.apply(bad), failed(text(ZQFanError::invalidRequest))) << bad.substr(0, 40);
  }
  EXPECT_EQ(a.apply(requestJSON("custom")), succeeded());  // nobody was made owner by those
}

TEST_F(Helper, AdmitsOnlyTheConsoleUsersSignedApplication) {
  start();
  struct Case {
    const char* what;
    uid_t console;
    uid_t client;
    bool codePasses;
    bool accepted;
  };
  const Case cases[] = {
      {"the console user", consoleUID, consoleUID, true, true},
      {"another user", consoleUID, 1000, true, false},
      {"root at the console", 0, 0, true, false},
      {"nobody at the console", 0, consoleUID, true, false},
      {"another build", consoleUID, consoleUID, false, false},
  };
  for (const auto& c : cases) {
    console = c.console;
    signing->clientsPass = c.codePasses;
    Client client(c.client);
    EXPECT_EQ(client.accepted(), c.accepted) << c.what;
  }
}

TEST_F(Helper, TheOwnerLeavingHandsTheFansBackAndTheLastPeerLeavingEndsTheProcess) {
  start();
  auto a = std::make_unique<Client>(consoleUID);
  auto b = std::make_unique<Client>(consoleUID);
  ASSERT_EQ(a->apply(requestJSON("maximum")), succeeded());
  const int before = hardware->restoreCount();
  a.reset();
  // The fans go back as soon as the helper sees A leave; then nobody owns control and B may take it.
  ASSERT_TRUE(ZQTest::eventually([&] { return hardware->restoreCount() > before; }));
  ASSERT_EQ(b->apply(requestJSON("custom")), succeeded());
  EXPECT_TRUE(exitStatuses().empty());

  b.reset();
  ASSERT_TRUE(waitForExit());
  EXPECT_EQ(exitStatuses(), std::vector<int>{0});
}

TEST_F(Helper, AFailedReleaseWhenTheLastPeerLeavesKeepsTheHelperServing) {
  start();
  {
    auto a = std::make_unique<Client>(consoleUID);
    ASSERT_EQ(a->apply(requestJSON("custom")), succeeded());
    std::lock_guard lock(hardware->mutex);
    hardware->restoreAlwaysFails = true;
  }
  // Both releases of the disconnect fail; the tick goes on retrying once a second.
  const int before = hardware->restoreCount();
  EXPECT_TRUE(ZQTest::eventually([&] {
    after(ZQFanControlSession::holdInterval);
    return hardware->restoreCount() >= before + 4;
  }));
  EXPECT_TRUE(exitStatuses().empty());
  {
    std::lock_guard lock(hardware->mutex);
    hardware->restoreAlwaysFails = false;
  }
  Client c(consoleUID);
  EXPECT_EQ(c.heartbeat(), Heartbeat("system", std::nullopt));
}

// A helper the manager started with nobody connecting (to hand back what a dead one left) ends once
// it has been idle for a while, and not before, having handed the fans back; one with a client stays.
TEST_F(Helper, AHelperWithoutAClientEndsOnceIdleAndOneWithAClientStays) {
  start();
  after(0);
  after(ZQFanHelperDaemon::idleInterval - 0.25);
  EXPECT_TRUE(exitStatuses().empty()) << "it ended before it was idle for " << ZQFanHelperDaemon::idleInterval << " s";
  after(0.25);
  ASSERT_FALSE(exitStatuses().empty());
  EXPECT_EQ(exitStatuses().front(), 0);
  EXPECT_GT(hardware->restoreCount(), 0);

  running_.reset();  // its listener goes before the next one takes the service's place
  start();
  Client a(consoleUID);
  ASSERT_TRUE(a.accepted());
  const std::size_t ended = exitStatuses().size();
  for (int i = 0; i < 4; ++i) after(ZQFanHelperDaemon::idleInterval);
  EXPECT_EQ(exitStatuses().size(), ended) << "a client keeps it";
  EXPECT_TRUE(a.heartbeat());
}

TEST_F(Helper, WorkForADaemonThatIsGoneIsAnsweredOrDropped) {
  auto daemon = std::make_shared<ZQFanHelperDaemon>(std::make_unique<ZQFanControlSession>(hardware), environment());
  auto listener = NSXPCListener::makeWithMachServiceName(std::string(ZQFanHelperIdentity::name), signing);
  listener->setConnectionCodeSigningRequirement(applicationRequirement);
  listener->setDelegate(daemon);
  ASSERT_TRUE(listener->activate());
  Client a(consoleUID);
  ASSERT_TRUE(a.accepted());

  // Hold the queue inside an apply, queue a heartbeat behind it, then let the daemon go.
  std::promise<void> entered, release;
  auto released = release.get_future().share();
  {
    std::lock_guard lock(hardware->mutex);
    hardware->beforeWrite = [&entered, released] {
      entered.set_value();
      released.wait();
    };
  }
  std::thread applying([&] { EXPECT_EQ(a.apply(requestJSON("custom")), succeeded()); });
  entered.get_future().wait();
  {
    std::lock_guard lock(hardware->mutex);
    hardware->beforeWrite = nullptr;
  }
  const Heartbeat gone(std::nullopt, ZQFanLocalization::string("控制服务已退出。"));  // loads the catalog now
  std::promise<Heartbeat> beat;
  ZQFanHelperTestAccess::heartbeat(*daemon, [&beat](Text mode, Text error) { beat.set_value({mode, error}); });
  daemon.reset();  // the running apply holds the last reference
  release.set_value();
  applying.join();
  EXPECT_EQ(await(beat.get_future()), gone);

  // A peer whose daemon is gone forwards nothing: no reply at all, until the connection ends.
  EXPECT_EQ(a.restore(300ms), std::nullopt);
  listener->invalidate();
}

// A stop is a normal end only once the fans are back: a hand-back that keeps failing ends with a
// status that has the manager start a helper again; one that heals while retried ends normally.
TEST_F(Helper, SIGTERMExitsNormallyOnlyOnceTheFansAreBack) {
  struct Case {
    const char* what;
    int failures;  // hand-backs that fail after the signal; -1: every one
    int status;
  };
  const Case cases[] = {
      {"the hand-back succeeds", 0, 0},
      {"the hand-back fails twice, then succeeds", 2, 0},
      {"the hand-back always fails", -1, ZQFanHelperDaemon::unfinishedHandBackStatus},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    hardware = std::make_shared<ZQFanHardwareFake>();
    start();
    {
      Client a(consoleUID);
      ASSERT_EQ(a.apply(requestJSON("maximum")), succeeded());
      {
        std::lock_guard lock(hardware->mutex);
        hardware->restoreAlwaysFails = c.failures < 0;
        for (int i = 0; i < c.failures; ++i) hardware->restoreErrors.push_back(std::make_exception_ptr(ZQFanError::makeFirmware("FS! ")));
      }
      const int before = hardware->restoreCount();
      ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
      if (c.failures != 0) {
        // Retrying, it takes nothing more on.
        ASSERT_TRUE(ZQTest::eventually([&] { return hardware->restoreCount() > before; }, 5));
        EXPECT_EQ(a.apply(requestJSON("maximum")), failed(ZQFanLocalization::string("控制服务已退出。")));
      }
      // Retried once a second of the helper's clock, for its retry interval at most.
      ASSERT_TRUE(ZQTest::eventually([&] {
        after(ZQFanControlSession::holdInterval);
        return !exitStatuses().empty();
      }));
      EXPECT_EQ(exitStatuses().front(), c.status);
      EXPECT_GE(hardware->restoreCount(), before + std::max(c.failures, 0) + 1);
    }
    running_.reset();
    std::lock_guard lock(exitMutex_);
    exits.clear();
  }
}

// Opening the hardware is what hands back the fans a helper that died left forced: a root helper does
// that first, before the application's seal is hashed, even when it then refuses to serve. A refusal
// returns (a normal end), unless it leaves fans that may be forced: then the end is one the manager
// starts a helper again after.
TEST_F(Helper, StartUpRefusalsLogTheirLineAndServeNothing) {
  struct Case {
    const char* what;
    std::function<void(ZQFanHelperEnvironment&)> change;
    std::string line;
    bool opened;  // the hardware, before the refusal
    std::vector<int> exits = {};
    std::string then = {};  // a line after it, for an end the manager starts a helper again after
  };
  const std::string rejected = "Fan helper rejected startup: missing root privilege or containing-app signature";
  const Case cases[] = {
      {"not root", [](ZQFanHelperEnvironment& e) { e.effectiveUserID = [] { return uid_t(501); }; }, rejected, false},
      {"unsigned application", [](ZQFanHelperEnvironment& e) { e.applicationRequirement = [] { return std::optional<std::string>(); }; },
       rejected, true},
      {"no controller",
       [](ZQFanHelperEnvironment& e) {
         e.openHardware = []() -> std::shared_ptr<ZQFanHardwareControl> { throw ZQFanError(ZQFanError::unavailable); };
       },
       "Fan helper cannot open AppleSMC: " + text(ZQFanError::unavailable), false},
      {"no controller, and fans may be left forced",
       [](ZQFanHelperEnvironment& e) {
         e.openHardware = []() -> std::shared_ptr<ZQFanHardwareControl> { throw ZQFanHandBackPending("no controller"); };
       },
       "Fan helper cannot open AppleSMC: no controller", false, {ZQFanHelperDaemon::unfinishedHandBackStatus},
       "Fan helper stopping with the fans not handed back; exit status " + std::to_string(ZQFanHelperDaemon::unfinishedHandBackStatus)},
  };
  for (const auto& c : cases) {
    OSLogCapture capture;
    auto environment = this->environment();
    c.change(environment);
    bool opened = false;
    const auto requirement = environment.applicationRequirement;
    environment.applicationRequirement = [&opened, requirement] {
      EXPECT_TRUE(opened) << "the seal is checked after the hand-back";
      return requirement();
    };
    environment.openHardware = [&opened, open = environment.openHardware] {
      auto hardware = open();
      opened = true;
      return hardware;
    };
    ZQFanHelperDaemon::run(environment);  // returns: refused
    EXPECT_EQ(opened, c.opened) << c.what;
    const auto entries = capture.entries();
    ASSERT_EQ(entries.size(), c.then.empty() ? 2u : 3u) << c.what;
    EXPECT_EQ(entries[1].type, OSLogType::error);
    EXPECT_EQ(entries[1].message, c.line) << c.what;
    if (!c.then.empty()) {
      EXPECT_EQ(entries[2].message, c.then) << c.what;
    }
    EXPECT_FALSE(fs::exists(NSXPCConnection::servicePath(std::string(ZQFanHelperIdentity::name)))) << c.what;
    EXPECT_EQ(exitStatuses(), c.exits) << c.what;
    std::lock_guard lock(exitMutex_);
    exits.clear();
  }
  EXPECT_EQ(hardware->restoreCount(), 0);
}
