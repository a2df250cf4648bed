// The host guide (docs/host-guide.md) followed as written, on a whole machine: its shell blocks run in
// order, each by whom it names, in a work folder of the console user's, and its last block starts the
// example host (examples/host), which takes the fans from the shipped fan application running on the
// machine. The host must hold the maximum, then its manual percentage, keep it across a restart of the
// application and hand the fans back when told to stop. A step of the guide removed or changed, or an
// example that no longer speaks the protocol, fails here.
// Needs root, Xvfb and xdotool (and python3, which scripts/setup installs); skips otherwise.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VentoraMachine.h"
#include "ZQProtocolDocument.h"

namespace fs = std::filesystem;

namespace {

using ZQTest::HelperMachine;
using ZQTest::Process;
using ZQTest::VentoraMachine;

const VentoraMachine::Paths shipped{ZQ_VENTORA_APP, ZQ_VENTORA_TEST_HOST, ZQ_VSMCD, ZQ_VSMCCTL, ZQ_LAUNCHD, ZQ_CODESIGN,
                                    ZQ_DEVELOPMENT_IDENTITY};
constexpr const char* shell = "/bin/bash";
constexpr const char* python = "/usr/bin/python3";
constexpr double percent = 40;  // the example host's manual percentage when none is given
// The catalog key of the invalid-request reply.
constexpr std::string_view invalidRequest = "转速或风扇设置无效。";

bool alive(pid_t pid) { return !ZQTest::commandOf(pid).empty(); }

// Ends a process this test had started (the application the host opened again) and waits for it.
void end(pid_t pid) {
  if (pid <= 0 || !alive(pid)) return;
  ::kill(pid, SIGTERM);
  if (!ZQTest::eventually([&] { return !alive(pid); }, 30)) ::kill(pid, SIGKILL);
  ZQTest::eventually([&] { return !alive(pid); }, 10);
}

class HostGuide : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const auto reason = VentoraMachine::unsupportedReason(shipped)) GTEST_SKIP() << *reason;
    if (::access(python, X_OK) != 0) GTEST_SKIP() << python << " is not installed (scripts/setup installs it)";
    try {
      machine = std::make_unique<VentoraMachine>(shipped);
    } catch (const std::exception& error) {
      FAIL() << error.what();
    }
    work = machine->root() / "home/host";
    fs::create_directories(work);
    ::chown(work.c_str(), HelperMachine::consoleUser, HelperMachine::consoleUser);
    ::chmod(work.c_str(), 0700);
  }

  void TearDown() override {
    // What the blocks started and left: the host first (it would open the application again), then
    // the applications it opened, which hand the fans back as they quit.
    std::vector<pid_t> left;
    for (const auto& process : processes)
      for (const pid_t pid : ZQTest::descendants(process->pid())) left.push_back(pid);
    for (const pid_t pid : left)
      if (ZQTest::commandOf(pid) != "Ventora") ::kill(pid, SIGKILL);
    for (const pid_t pid : left)
      if (ZQTest::commandOf(pid) == "Ventora") opened.push_back(pid);
    for (const pid_t pid : opened) end(pid);
    processes.clear();
    machine.reset();
  }

  // What the guide's commands find besides the console user's environment: the names the guide asks
  // its reader to set.
  std::vector<std::string> environment() const {
    return machine->environment({"VENTORA=" + std::string(ZQ_VENTORA_APP), "CODESIGN=" + std::string(ZQ_CODESIGN),
                                 "EXAMPLES=" + std::string(ZQ_EXAMPLES)});
  }

  // A block run in the work folder by whom it names.
  Process& start(const ZQTest::GuideCommands& block) {
    const std::string script = "set -euo pipefail\ncd '" + work.string() + "'\n" + block.script;
    const uid_t uid = block.who == "root" ? 0 : HelperMachine::consoleUser;
    const auto output = machine->root() / ("guide-" + std::to_string(block.line) + ".out");
    processes.push_back(std::make_unique<Process>(shell, std::vector<std::string>{"-c", script}, environment(), output, uid));
    return *processes.back();
  }

  void run(const ZQTest::GuideCommands& block) {
    auto& process = start(block);
    const auto status = process.wait(120);
    ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
        << "the guide's block of line " << block.line << " (as " << block.who << ") failed:\n"
        << block.script << "its output:\n" << process.output() << process.errors();
  }

  // Every fan forced, with its target at `share` percent of its maximum (kept within its limits).
  bool allFansAt(double share) const {
    const auto fans = machine->machine().fans();
    if (fans.empty()) return false;
    for (const auto& fan : fans) {
      if (!fan.value("forced", false)) return false;
      const double minimum = fan["minimum"].get<double>(), maximum = fan["maximum"].get<double>();
      const double expected = std::round(std::clamp(share / 100 * maximum, minimum, maximum));
      if (std::abs(fan["target"].get<double>() - expected) > 1) return false;
    }
    return true;
  }

  std::unique_ptr<VentoraMachine> machine;
  fs::path work;
  std::vector<std::unique_ptr<Process>> processes;
  std::vector<pid_t> opened;  // applications the host opened
};

}  // namespace

TEST_F(HostGuide, TheGuidesCommandsMakeAHostThatHoldsTheFansAcrossARestartAndHandsThemBack) {
  const auto blocks = ZQTest::guideCommands(ZQ_HOST_GUIDE);
  std::size_t hosts = 0;
  for (const auto& block : blocks) hosts += block.who == "host";
  ASSERT_EQ(hosts, 1u) << "the guide starts its example host in exactly one block";

  // The user's fan application runs, as after logging in; it knows no host yet.
  auto& application = machine->startApplication();
  const fs::path bridge = machine->root() / "home/runtime/ZQ-Ventora-bridge-" ;
  ASSERT_TRUE(ZQTest::eventually([&] {
    return fs::exists(bridge.string() + std::to_string(HelperMachine::consoleUser) + ".socket");
  }, 60)) << application.errors();

  Process* host = nullptr;
  for (const auto& block : blocks) {
    if (block.who != "host") {
      run(block);
      if (HasFatalFailure()) return;
      continue;
    }
    // The guide's own steps admitted the host before it runs (it would open the application itself).
    const std::string admitted = "Admitted the host at " + (work / "Plovik.app").string();
    ASSERT_TRUE(ZQTest::eventually([&] { return application.errors().find(admitted) != std::string::npos; }, 60))
        << "the guide's steps did not admit the host; the application said:\n" << application.errors();
    host = &start(block);
    break;
  }
  ASSERT_TRUE(host);
  const auto said = [&](const std::string& name, double seconds = 120) {
    auto line = ZQTest::step(*host, name, seconds);
    EXPECT_TRUE(line) << "the host never said \"" << name << "\"; it said:\n" << host->output() << host->errors()
                      << "\nthe application said:\n" << application.errors();
    return line.value_or(ZQJson::object());
  };

  const auto report = said("report");
  EXPECT_EQ(report["fans"].size(), machine->machine().fans().size());
  EXPECT_FALSE(report["sensors"].empty());
  EXPECT_EQ(said("unknown operation")["key"], invalidRequest);
  EXPECT_EQ(said("manual without percentages")["key"], invalidRequest);
  said("at maximum");
  EXPECT_TRUE(ZQTest::eventually([&] { return machine->machine().allFansAtMaximum(); }, 5)) << "the maximum holds";
  ASSERT_TRUE(ZQTest::eventually([&] {
    for (const auto& line : host->lines())
      if (line.value("step", "") == "holding" && line.value("mode", "") == "manual") return true;
    return false;
  }, 60)) << host->output() << host->errors();
  EXPECT_TRUE(ZQTest::eventually([&] { return allFansAt(percent); }, 30)) << "the manual percentage holds";

  // The application restarts: it hands the fans back as it quits; the host opens it again, is admitted
  // again and takes the fans again.
  application.kill(SIGTERM);
  ASSERT_TRUE(application.wait(60)) << "the application did not quit";
  const auto again = said("reconnected", 180);
  const pid_t server = again.value("server", 0);
  if (server > 0) opened.push_back(server);
  EXPECT_NE(server, application.pid());
  EXPECT_TRUE(ZQTest::eventually([&] { return allFansAt(percent); }, 30)) << "the manual percentage holds again";

  // Told to stop, the host hands the fans back and ends well. (The shell may run it in its own place.)
  std::vector<pid_t> shell = ZQTest::descendants(host->pid());
  shell.push_back(host->pid());
  for (const pid_t pid : shell)
    if (ZQTest::commandOf(pid) == "Plovik") ::kill(pid, SIGTERM);
  const auto status = host->wait(60);
  ASSERT_TRUE(status) << "the host did not end:\n" << host->output() << host->errors();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << host->output() << host->errors();
  const auto restored = said("restore", 1);
  EXPECT_TRUE(restored.contains("step") && restored["error"].is_null()) << ZQJSON::dump(restored);
  EXPECT_TRUE(ZQTest::eventually([&] { return !machine->machine().anyFanForced(); }, 15)) << "the fans are back";
}
