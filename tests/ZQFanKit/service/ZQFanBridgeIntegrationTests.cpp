// A host driving the fans through the bridge, as on a machine: the simulated Mac, the launch-daemon
// manager, the real helper, the fan application (the service driver in its tool bundle, opened by the
// host) and hosts (the driver in the host's bundle), all as the console user. Needs root; skips
// otherwise.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ZQFanLanguage.h"
#include "ZQFanLocalization.h"
#include "ZQHelperMachine.h"
#include "ZQLocalIPC.h"
#include "ZQProtocolDocument.h"
#include "ZQJSONCoding.h"

namespace fs = std::filesystem;

namespace {

using ZQTest::HelperMachine;
using ZQTest::Process;

class BridgeOnAMachine : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const auto reason = HelperMachine::unsupportedReason(ZQ_BRIDGE_FAN_APP)) GTEST_SKIP() << *reason;
    try {
      machine.emplace(ZQ_BRIDGE_FAN_APP, ZQ_VSMCD, ZQ_VSMCCTL, ZQ_LAUNCHD);
    } catch (const std::exception& error) {
      FAIL() << error.what();
    }
    // Both builds are sealed by the build's identity, which this machine trusts.
    ASSERT_EQ(ZQTest::run(ZQ_CODESIGN, {"trust", "--root", root().string(), ZQ_DEVELOPMENT_IDENTITY}).status, 0);
    for (const char* folder : {"home", "home/config", "runtime"}) {
      fs::create_directories(root() / folder);
      ASSERT_EQ(::chown((root() / folder).c_str(), HelperMachine::consoleUser, HelperMachine::consoleUser), 0);
    }
    ASSERT_EQ(::chmod((root() / "runtime").c_str(), 0700), 0);
  }

  void TearDown() override {
    hosts.clear();
    // The fan application was opened detached: nobody reaps it but its pid is in its first line.
    for (const auto& line : fanApplication())
      if (line.value("step", "") == "bridge") ::kill(line["pid"].get<pid_t>(), SIGKILL);
  }

  const fs::path& root() const { return machine->root(); }

  std::vector<std::string> hostEnvironment() const {
    auto environment = machine->environment();
    for (const auto& [name, value] : {std::pair{"HOME", root() / "home"}, std::pair{"XDG_CONFIG_HOME", root() / "home/config"},
                                      std::pair{"XDG_RUNTIME_DIR", root() / "runtime"},
                                      std::pair{"ZQ_FAN_APP_OUTPUT", root() / "home/fan-application.out"}})
      environment.push_back(std::string(name) + "=" + value.string());
    return environment;
  }

  Process& host(const std::vector<std::string>& steps, const fs::path& bundle = ZQ_BRIDGE_HOST_APP) {
    std::vector<std::string> arguments = {"--remote", ZQ_BRIDGE_FAN_APP};
    arguments.insert(arguments.end(), steps.begin(), steps.end());
    const auto output = root() / ("host-" + std::to_string(hosts.size()) + ".out");
    hosts.push_back(std::make_unique<Process>(bundle / "Contents/MacOS/Plovik", arguments,
                                              hostEnvironment(), output, HelperMachine::consoleUser));
    return *hosts.back();
  }

  // The build of the host at `bundle`, as a byte pipe to the bridge socket where the protocol
  // document says it is.
  Process& speaker(const fs::path& bundle) {
    const fs::path socket = root() / "runtime" / ("ZQ-Ventora-bridge-" + std::to_string(HelperMachine::consoleUser) + ".socket");
    const auto output = root() / ("speaker-" + std::to_string(hosts.size()) + ".out");
    hosts.push_back(std::make_unique<Process>(bundle / "Contents/MacOS/Plovik", std::vector<std::string>{"--pipe", socket.string()},
                                              hostEnvironment(), output, HelperMachine::consoleUser, Process::Input::pipe));
    return *hosts.back();
  }

  std::vector<ZQJson> fanApplication() const {
    std::vector<ZQJson> lines;
    if (!machine) return lines;
    std::ifstream in(root() / "home/fan-application.out");
    for (std::string line; std::getline(in, line);) {
      try {
        lines.push_back(ZQJSON::parse(line));
      } catch (const std::exception&) {
      }
    }
    return lines;
  }
  int fanApplicationSteps(const std::string& name) const {
    int count = 0;
    for (const auto& line : fanApplication()) count += line.value("step", "") == name;
    return count;
  }

  ZQJson step(const Process& driver, const std::string& name, double seconds = 60) {
    ZQJson found;
    const bool seen = ZQTest::eventually(
        [&] {
          for (const auto& line : driver.lines())
            if (line.value("step", "") == name) return found = line, true;
          return false;
        },
        seconds);
    EXPECT_TRUE(seen) << name << " never came; host errors:\n" << driver.errors() << "\nfan application:\n"
                      << ZQJson(fanApplication()).dump();
    return found;
  }

  bool fansWhere(const std::function<bool(const ZQJson&)>& accept) const {
    const auto fans = machine->fans();
    return !fans.empty() && std::all_of(fans.begin(), fans.end(), accept);
  }
  static bool forced(const ZQJson& fan) { return fan["forced"].get<bool>(); }
  static bool atMaximum(const ZQJson& fan) { return forced(fan) && fan["target"] == fan["maximum"]; }
  // Waits until the system has every fan back; the seconds that took.
  double handedBack() {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(ZQTest::eventually([&] { return fansWhere([](const ZQJson& fan) { return !forced(fan); }); }, 60))
        << "the fans are still forced";
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }

  std::optional<HelperMachine> machine;
  std::vector<std::unique_ptr<Process>> hosts;  // go before the machine
};

TEST_F(BridgeOnAMachine, AHostDrivesTheFansAndASecondOneIsRefusedUntilTheFirstIsGone) {
  auto& first = host({"refresh", "observe", "select:maximum", "hold"});
  const auto selected = step(first, "select:maximum");
  EXPECT_EQ(selected["mode"], "maximum") << selected;
  EXPECT_TRUE(selected["error"].is_null()) << selected;
  EXPECT_EQ(selected["helperStatus"], 1) << "the fan application's helper, as its report says";
  EXPECT_TRUE(ZQTest::eventually([&] { return fansWhere(atMaximum); }, 60)) << "the fans run at their maximum";

  // Another copy of the host reaches the running fan application (no second one starts), is
  // admitted, and is refused control while the first one holds it.
  const fs::path takeOver = root() / "home/take-over";
  auto& second = host({"refresh", "select:maximum", "await:" + takeOver.string(), "select:maximum", "hold"});
  const auto refused = step(second, "select:maximum");
  EXPECT_EQ(refused["mode"], "system") << refused;
  EXPECT_TRUE(refused["error"].is_string()) << refused;
  EXPECT_EQ(fanApplicationSteps("bridge"), 1) << "one instance of the fan application";
  EXPECT_EQ(fanApplicationSteps("admitted"), 2);
  EXPECT_TRUE(fansWhere(atMaximum)) << "the first host keeps the fans";

  // Killing the owning host ends its connection: the fans go back to the system.
  first.kill(SIGKILL);
  const double seconds = handedBack();
  std::printf("fans handed back %.3f s after the host was killed\n", seconds);
  RecordProperty("handBackSeconds", std::to_string(seconds));

  // Nobody owns the fans any more: the second host's next request is served.
  std::ofstream(takeOver) << "go\n";
  EXPECT_TRUE(ZQTest::eventually([&] {
    for (const auto& line : second.lines())
      if (line.value("step", "") == "select:maximum" && line["mode"] == "maximum") return true;
    return false;
  }, 60)) << "the second host never got the fans; its errors:\n" << second.errors();
  EXPECT_TRUE(ZQTest::eventually([&] { return fansWhere(atMaximum); }, 60)) << "the fans run at their maximum again";
}

TEST_F(BridgeOnAMachine, AHostTheApplicationDoesNotAdmitIsToldWhy) {
  // The host's build sealed ad hoc: no trusted signer, so the fan application does not admit it.
  const fs::path copy = root() / "home/Plovik.app";
  fs::copy(ZQ_BRIDGE_HOST_APP, copy, fs::copy_options::recursive);
  ASSERT_EQ(ZQTest::run(ZQ_CODESIGN, {"sign", "--adhoc", copy.string()}).status, 0);
  auto& refused = host({"refresh", "select:maximum"}, copy);
  const auto selected = step(refused, "select:maximum");
  EXPECT_EQ(selected["mode"], "system") << selected;
  EXPECT_EQ(fanApplicationSteps("refused"), 1);
  for (const auto& line : fanApplication()) {
    if (line.value("step", "") == "refused") {
      EXPECT_EQ(line.value("reason", ""), "it is not sealed by a trusted identity") << "what the application logs";
    }
  }
  // The error names the refusal, in whatever language the host shows it.
  const std::string error = selected.value("error", "");
  const auto& languages = ZQFanLanguage::allCases();
  EXPECT_TRUE(std::any_of(languages.begin(), languages.end(), [&](ZQFanLanguage language) {
    ZQFanLocalization::setLanguage(language);
    return error.find(ZQFanLocalization::localizedSource(ZQLocalIPCError(ZQLocalIPCError::refused).what())) !=
           std::string::npos;
  })) << selected << "\nfan application:\n" << ZQJson(fanApplication()).dump();
  ZQFanLocalization::setLanguage(ZQFanLanguage::system);
  EXPECT_TRUE(fansWhere([](const ZQJson& fan) { return !forced(fan); }));
}

TEST_F(BridgeOnAMachine, TheDocumentsWorkedExchangesAreWhatTheBridgeSays) {
  // The host opens the fan application, which admits it; then the host's build speaks the
  // document's bytes itself.
  auto& opener = host({"refresh"});
  const auto opened = step(opener, "refresh");
  ASSERT_TRUE(opened["error"].is_null()) << opened;
  ASSERT_EQ(fanApplicationSteps("admitted"), 1);

  // The greeting's nonce is new on every connection: the one the server sends stands where the
  // document shows its example.
  std::string nonce;
  const auto learnNonce = [&](const std::string& documented, const std::string& received) {
    std::map<std::string, std::string> values;
    if (documented.starts_with("hello:")) values[documented.substr(6)] = nonce = received.substr(std::min<std::size_t>(6, received.size()));
    return values;
  };
  const auto play = [&](Process& client, const char* name) {
    ZQTest::FrameReader frames([&] { return client.output(); });
    return ZQTest::playExchange(ZQTest::workedExchange(ZQ_PROTOCOL_DOCUMENT, name),
                                [&](const std::string& bytes) { return client.write(bytes); },
                                [&] { return frames.next(); }, learnNonce);
  };

  auto& admitted = speaker(ZQ_BRIDGE_HOST_APP);
  EXPECT_EQ(play(admitted, "bridge"), "") << admitted.errors() << "\nfan application:\n" << ZQJson(fanApplication()).dump();
  ASSERT_EQ(nonce.size(), 36u);
  for (std::size_t i = 0; i < nonce.size(); ++i)
    EXPECT_TRUE(i == 8 || i == 13 || i == 18 || i == 23 ? nonce[i] == '-' : std::isxdigit(nonce[i]) && !std::islower(nonce[i]))
        << nonce;

  // The host's build sealed again, ad hoc: not the build the fan application admitted.
  const fs::path copy = root() / "home/Resealed.app";
  fs::copy(ZQ_BRIDGE_HOST_APP, copy, fs::copy_options::recursive);
  ASSERT_EQ(ZQTest::run(ZQ_CODESIGN, {"sign", "--adhoc", copy.string()}).status, 0);
  auto& refused = speaker(copy);
  EXPECT_EQ(play(refused, "bridge-refused"), "") << refused.errors();
  const auto ended = refused.wait(30);
  EXPECT_TRUE(ended && WIFEXITED(*ended) && WEXITSTATUS(*ended) == 0) << "the server closes the connection";
}

TEST_F(BridgeOnAMachine, AHostThatFallsSilentLosesTheFansToTheWatchdog) {
  auto& owner = host({"refresh", "observe", "select:maximum", "hold"});
  ASSERT_EQ(step(owner, "select:maximum")["mode"], "maximum");
  ASSERT_TRUE(ZQTest::eventually([&] { return fansWhere(forced); }, 60));
  owner.kill(SIGSTOP);
  const auto stopped = std::chrono::steady_clock::now();
  // The bridge waits for 10 s of silence: fans handed back within half of that were not the watchdog's.
  constexpr double ownerSilenceLimit = 10;
  EXPECT_FALSE(ZQTest::eventually([&] { return fansWhere([](const ZQJson& fan) { return !forced(fan); }); }, ownerSilenceLimit / 2))
      << "the fans went back before the host was silent for " << ownerSilenceLimit << " s";
  handedBack();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - stopped).count();
  std::printf("fans handed back %.3f s after the host stopped\n", seconds);
  RecordProperty("watchdogSeconds", std::to_string(seconds));
  owner.kill(SIGCONT);
}

}  // namespace
