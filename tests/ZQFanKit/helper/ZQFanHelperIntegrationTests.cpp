// The helper end to end, as on a machine: the simulated Mac, the launch-daemon manager with the
// sealed test application registered and approved, the helper started on the first connection, and
// clients that are the application's main executable running as the console user (uid 65534).

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "ZQBase64.h"
#include "ZQFanError.h"
#include "ZQFanHelperIdentity.h"
#include "ZQFanLocalization.h"
#include "ZQFanModels.h"
#include "ZQJSONCoding.h"
#include "ZQHelperMachine.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using ZQTest::HelperMachine;
using ZQTest::Process;
constexpr uid_t consoleUID = HelperMachine::consoleUser;

// A reply's text, whatever language the helper answered in, and a catalog text, both in ours.
std::string ours(const ZQJson& text) { return text.is_string() ? ZQFanLocalization::localizedSource(text.get<std::string>()) : "<none>"; }
std::string ours(ZQFanError::Kind kind) { return ZQFanError(kind).errorDescription(); }
std::string ours(std::string_view source) { return ZQFanLocalization::string(source); }

class OnAMachine : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const auto reason = HelperMachine::unsupportedReason(ZQ_HELPER_TEST_APP)) GTEST_SKIP() << *reason;
    try {
      machine.emplace(ZQ_HELPER_TEST_APP, ZQ_VSMCD, ZQ_VSMCCTL, ZQ_LAUNCHD);
    } catch (const std::exception& error) {
      FAIL() << error.what();
    }
    EXPECT_FALSE(machine->helperPID()) << "nothing starts the helper before a client connects";
  }

  Process& start(const std::vector<std::string>& steps, uid_t uid = consoleUID, const fs::path& executable = {}) {
    return machine->startClient(steps, uid, executable);
  }
  // Waits for the client's `count`th line.
  ZQJson line(const Process& process, std::size_t count = 1, double seconds = 30) {
    EXPECT_TRUE(ZQTest::eventually([&] { return process.lines().size() >= count; }, seconds)) << process.errors();
    const auto lines = process.lines();
    return lines.size() >= count ? lines[count - 1] : ZQJson();
  }
  bool anyForced() const { return machine->anyFanForced(); }
  bool allAtMaximum() const { return machine->allFansAtMaximum(); }

  std::optional<HelperMachine> machine;
};

}  // namespace

TEST_F(OnAMachine, TheConsoleUsersApplicationTakesTheFansAndTheyComeBackWhenItDies) {
  auto& owner = start({"apply:maximum", "hold"});
  EXPECT_TRUE(line(owner)["reply"].is_null()) << line(owner);
  ASSERT_TRUE(machine->helperPID()) << "the first connection started the helper";
  EXPECT_TRUE(ZQTest::eventually([&] { return allAtMaximum(); }, 30)) << "the fans ramp to their maximum";

  auto& other = start({"apply:manual:50", "heartbeat"});
  EXPECT_EQ(ours(line(other)["reply"]), ours(ZQFanError::conflict));
  EXPECT_EQ(line(other, 2)["mode"], "system");
  ASSERT_TRUE(other.wait(30));

  owner.kill(SIGKILL);
  EXPECT_TRUE(ZQTest::eventually([&] { return !anyForced(); }, 5)) << "handed back at once";
  EXPECT_TRUE(ZQTest::eventually([&] { return !machine->helperPID(); }, 10)) << "the helper leaves with its last client";
  // The manager reports only abnormal ends: a non-zero status or a signal.
  const auto log = machine->managerLog();
  EXPECT_EQ(log.find("exited with status"), std::string::npos) << log;
  EXPECT_EQ(log.find("ended by signal"), std::string::npos) << log;
}

TEST_F(OnAMachine, AnOwnerThatStopsBeatingLosesControlAfterTenSeconds) {
  auto& owner = start({"apply:custom", "hold"});
  ASSERT_TRUE(line(owner)["reply"].is_null()) << line(owner);
  ASSERT_TRUE(ZQTest::eventually([&] { return anyForced(); }, 10));
  owner.kill(SIGSTOP);
  std::this_thread::sleep_for(100ms);
  const auto before = owner.lines().size();
  // Its last heartbeat came at most 2 s before it stopped: control holds for 8 s at least.
  std::this_thread::sleep_for(7s);
  EXPECT_TRUE(anyForced()) << "still controlled within ten seconds of the last heartbeat";
  EXPECT_TRUE(ZQTest::eventually([&] { return !anyForced(); }, 6)) << "released by the watchdog";

  owner.kill(SIGCONT);
  std::optional<ZQJson> answer;
  EXPECT_TRUE(ZQTest::eventually([&] {
    const auto lines = owner.lines();
    for (auto i = before; i < lines.size(); ++i)
      if (lines[i]["mode"] == "system") answer = lines[i];
    return answer.has_value();
  })) << "the next heartbeat says control has ended";
  if (answer) {
    EXPECT_EQ(ours((*answer)["error"]), ours(std::string_view("风扇控制连接中断，已交还系统调速。")));
  }
}

TEST_F(OnAMachine, OnlyTheConsoleUsersSignedApplicationIsAdmitted) {
  const auto requirement = ZQFanHelperIdentity::serverRequirement(ZQ_HELPER_TEST_APP);
  ASSERT_TRUE(requirement);
  // A copy whose executable was changed after sealing, in a folder only root can write.
  ZQTest::TemporaryFolder folder(ZQTest::safeParentFolder());
  const auto modified = folder / "Modified.app";
  fs::copy(ZQ_HELPER_TEST_APP, modified, fs::copy_options::recursive);
  std::ofstream(modified / "Contents/MacOS/ZQHelperTestClient", std::ios::app) << '\0';

  struct Case {
    const char* what;
    uid_t uid;
    fs::path executable;
  };
  const Case cases[] = {
      {"another user", 1000, {}},
      {"root", 0, {}},
      {"an unsigned copy", consoleUID, ZQ_HELPER_TEST_CLIENT},
      {"a modified copy", consoleUID, modified / "Contents/MacOS/ZQHelperTestClient"},
  };
  for (const auto& c : cases) {
    auto& refused = start({"--helper=" + *requirement, "apply:maximum"}, c.uid, c.executable);
    EXPECT_EQ(line(refused)["failed"], 4099) << c.what << " is refused: " << line(refused);
  }
  EXPECT_FALSE(anyForced());

  auto& admitted = start({"apply:maximum"});
  EXPECT_TRUE(line(admitted)["reply"].is_null()) << line(admitted);
}

TEST_F(OnAMachine, ARequestOverSixteenKilobytesIsInvalid) {
  auto& client = start({"apply:size:16385", "apply:size:16384", "restore"});
  EXPECT_EQ(ours(line(client)["reply"]), ours(ZQFanError::invalidRequest));
  EXPECT_TRUE(line(client, 2)["reply"].is_null()) << line(client, 2);
  EXPECT_TRUE(line(client, 3)["reply"].is_null()) << line(client, 3);
  EXPECT_TRUE(ZQTest::eventually([&] { return !anyForced(); }, 5));
}

TEST_F(OnAMachine, AProcessSharingTheApplicationsConnectionCannotSpeakForIt) {
  // A client keeps the helper running, so that it can be held still while the impostor sets up.
  auto& holder = start({"heartbeat", "sleep:60"});
  ASSERT_EQ(line(holder)["mode"], "system") << line(holder);
  const auto helper = machine->helperPID();
  ASSERT_TRUE(helper);

  // The console user's unsigned program connects, then runs the application in the connecting process
  // while a child sharing the socket asks for maximum. The helper checks the connection only after
  // the application runs there.
  ::kill(*helper, SIGSTOP);
  const std::string request = ZQJSON::dump(ZQFanControlRequest{ZQFanMode::maximum, {}, {}}.toJSON());
  const std::string message = ZQJSON::dump(
      {{"id", 1}, {"selector", "apply:reply:"}, {"arguments", ZQJson::array({ZQJson{{"data", ZQBase64Encode(request)}}})}});
  const fs::path out = machine->root() / "impostor.out";
  ZQTest::ChildProcess impostor(ZQ_TEST_IMPOSTOR,
                                {"--uid=" + std::to_string(consoleUID), out.string(),
                                 (machine->root() / "run/zq/xpc" / (std::string(ZQFanHelperIdentity::name) + ".socket")).string(),
                                 "xpc", message, machine->clientExecutable().string(), "sleep:60"},
                                machine->environment());
  const bool speaking = ZQTest::eventually([&] { return !ZQTest::readLines(out).empty(); }, 30);
  ::kill(*helper, SIGCONT);
  ASSERT_TRUE(speaking);
  ASSERT_TRUE(ZQTest::eventually([&] { return ZQTest::readLines(out).size() >= 2; }, 30));
  EXPECT_EQ(ZQTest::readLines(out), (std::vector<std::string>{"speaking", "closed"}))
      << "the helper answered a request the checked process never wrote";
  EXPECT_FALSE(anyForced());

  // The application speaking for itself is served as before.
  auto& genuine = start({"apply:maximum", "restore"});
  EXPECT_TRUE(line(genuine)["reply"].is_null()) << line(genuine);
  EXPECT_TRUE(line(genuine, 2)["reply"].is_null()) << line(genuine, 2);
}
