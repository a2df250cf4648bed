// The helper end to end, as on a machine: the simulated Mac, the launch-daemon manager with the
// sealed test application registered and approved, the helper started on the first connection, and
// clients that are the application's main executable running as the console user (uid 65534).

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "ZQFanError.h"
#include "ZQFanHelperIdentity.h"
#include "ZQFanLocalization.h"
#include "ZQFileIO.h"
#include "ZQJSONCoding.h"
#include "ZQLaunchdJob.h"
#include "ZQTestSupport.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr uid_t consoleUID = 65534;

// A program run as `uid`, its standard output and error going to files; killed and reaped when the
// object goes.
class Process {
 public:
  Process(const fs::path& executable, const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
          const fs::path& output, uid_t uid = 0)
      : output_(output) {
    std::vector<std::string> argumentStrings{executable.string()};
    argumentStrings.insert(argumentStrings.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv, envp;
    for (auto& argument : argumentStrings) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<std::string> environmentStrings = environment;
    for (auto& variable : environmentStrings) envp.push_back(variable.data());
    envp.push_back(nullptr);
    const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int err = ::open((output.string() + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out, STDOUT_FILENO);
      ::dup2(err, STDERR_FILENO);
      if (uid != 0 && (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0)) ::_exit(126);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(out);
    ::close(err);
  }
  ~Process() {
    if (!reaped_) {
      ::kill(pid_, SIGKILL);
      wait(10);
    }
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  void kill(int signal) const { ::kill(pid_, signal); }
  std::optional<int> wait(double seconds = 30) {
    if (reaped_) return status_;
    for (int i = 0; i < seconds * 100; ++i) {
      if (::waitpid(pid_, &status_, WNOHANG) == pid_) {
        reaped_ = true;
        return status_;
      }
      std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
  }
  // The JSON lines written so far.
  std::vector<ZQJson> lines() const {
    std::vector<ZQJson> result;
    std::ifstream file(output_);
    for (std::string line; std::getline(file, line);)
      if (!line.empty()) result.push_back(ZQJSON::parse(line));
    return result;
  }
  std::string errors() const { return ZQReadFile(output_.string() + ".err").value_or(""); }

 private:
  fs::path output_;
  pid_t pid_ = -1;
  int status_ = 0;
  bool reaped_ = false;
};

// The message of a reply, whatever language the helper answered in, as its catalog source text.
std::string source(const ZQJson& text) { return text.is_string() ? ZQFanLocalization::localizedSource(text.get<std::string>()) : "<none>"; }
std::string source(ZQFanError::Kind kind) { return std::string(ZQFanError::sourceText(kind)); }

class HelperMachine : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the helper and the launch-daemon manager run as root";
    if (const auto reason = ZQLaunchdUnsafeReason(fs::canonical(app / "Contents/MacOS/ZQFanControlHelper")))
      GTEST_SKIP() << "the build tree does not qualify for running programs as root: " << *reason;
    fs::permissions(root.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);  // clients are other users
    fs::create_directories(root / "etc/zq");
    std::ofstream(root / "etc/zq/launchd.conf") << "policy = automatic\n";
    std::ofstream(root / "etc/zq/console-user") << consoleUID << "\n";

    controller.emplace(ZQ_VSMCD, std::vector<std::string>{}, environment(), root / "vsmcd.log");
    ASSERT_TRUE(ZQTest::eventually([&] { return fs::exists(root / "run/zq/vsmc.sock"); }));
    manager.emplace(ZQ_LAUNCHD, std::vector<std::string>{}, environment(), root / "launchd.log");
    ASSERT_TRUE(ZQTest::eventually([&] { return fs::exists(root / "run/zq/launchd.socket"); }));
    const auto registered = ZQTest::run(client, {"register"}, environment());
    ASSERT_EQ(registered.output, "1\n") << "the daemon is registered and enabled";
    EXPECT_FALSE(helperPID()) << "nothing starts the helper before a client connects";
  }

  void TearDown() override {
    clients.clear();
    if (manager) {
      manager->kill(SIGTERM);
      EXPECT_TRUE(manager->wait(30));
    }
    if (controller) controller->kill(SIGTERM);
  }

  std::vector<std::string> environment() const {
    std::vector<std::string> variables = {"ZQ_PLATFORM_ROOT=" + root.path().string()};
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
      if (const char* value = std::getenv(name)) variables.push_back(std::string(name) + "=" + value);
    return variables;
  }

  // A client running `steps` as `uid` (the application's own executable unless told otherwise).
  Process& start(const std::vector<std::string>& steps, uid_t uid = consoleUID, const fs::path& executable = {}) {
    const auto output = root / ("client-" + std::to_string(clients.size()) + ".out");
    clients.push_back(std::make_unique<Process>(executable.empty() ? client : executable, steps, environment(), output, uid));
    return *clients.back();
  }
  // Waits for the client's `count`th line.
  ZQJson line(const Process& process, std::size_t count = 1, double seconds = 30) {
    EXPECT_TRUE(ZQTest::eventually([&] { return process.lines().size() >= count; }, seconds)) << process.errors();
    const auto lines = process.lines();
    return lines.size() >= count ? lines[count - 1] : ZQJson();
  }

  // The simulated fans: id, forced, actual, minimum, maximum, target.
  std::vector<ZQJson> fans() const {
    const auto dump = ZQTest::run(ZQ_VSMCCTL, {"dump", "--json"}, environment());
    const auto json = ZQJSON::parse(dump.output);
    const ZQJson& state = json.contains("state") ? json["state"] : json;
    return state["fans"].get<std::vector<ZQJson>>();
  }
  bool anyForced() const {
    for (const auto& fan : fans())
      if (fan["forced"].get<bool>()) return true;
    return false;
  }
  bool allAtMaximum() const {
    for (const auto& fan : fans())
      if (!fan["forced"].get<bool>() || fan["target"] != fan["maximum"]) return false;
    return true;
  }

  // The running helper's pid, found by its executable.
  std::optional<pid_t> helperPID() const {
    const auto helper = fs::canonical(app / "Contents/MacOS/ZQFanControlHelper");
    for (const auto& entry : fs::directory_iterator("/proc")) {
      std::error_code error;
      const auto exe = fs::read_symlink(entry.path() / "exe", error);
      if (!error && exe == helper) return static_cast<pid_t>(std::stol(entry.path().filename()));
    }
    return std::nullopt;
  }
  std::string managerLog() const { return ZQReadFile(root / "launchd.log.err").value_or(""); }

  const fs::path app = ZQ_HELPER_TEST_APP;
  const fs::path client = app / "Contents/MacOS/ZQHelperTestClient";
  ZQTest::TemporaryFolder root;
  std::optional<Process> controller, manager;
  std::vector<std::unique_ptr<Process>> clients;
};

}  // namespace

TEST_F(HelperMachine, TheConsoleUsersApplicationTakesTheFansAndTheyComeBackWhenItDies) {
  auto& owner = start({"apply:maximum", "hold"});
  EXPECT_TRUE(line(owner)["reply"].is_null()) << line(owner);
  ASSERT_TRUE(helperPID()) << "the first connection started the helper";
  EXPECT_TRUE(ZQTest::eventually([&] { return allAtMaximum(); }, 30)) << "the fans ramp to their maximum";

  auto& other = start({"apply:manual:50", "heartbeat"});
  EXPECT_EQ(source(line(other)["reply"]), source(ZQFanError::conflict));
  EXPECT_EQ(line(other, 2)["mode"], "system");
  ASSERT_TRUE(other.wait(30));

  owner.kill(SIGKILL);
  EXPECT_TRUE(ZQTest::eventually([&] { return !anyForced(); }, 5)) << "handed back at once";
  EXPECT_TRUE(ZQTest::eventually([&] { return !helperPID(); }, 10)) << "the helper leaves with its last client";
  EXPECT_TRUE(ZQTest::eventually([&] { return managerLog().find("exited with status 0") != std::string::npos; }, 5))
      << managerLog();
}

TEST_F(HelperMachine, AnOwnerThatStopsBeatingLosesControlAfterTenSeconds) {
  auto& owner = start({"apply:custom", "hold"});
  ASSERT_TRUE(line(owner)["reply"].is_null()) << line(owner);
  ASSERT_TRUE(ZQTest::eventually([&] { return anyForced(); }, 10));
  const auto before = owner.lines().size();
  owner.kill(SIGSTOP);
  std::this_thread::sleep_for(9s);
  EXPECT_TRUE(anyForced()) << "still controlled within ten seconds";
  EXPECT_TRUE(ZQTest::eventually([&] { return !anyForced(); }, 5)) << "released by the watchdog";
  owner.kill(SIGCONT);
  const auto heartbeat = line(owner, before + 1);
  EXPECT_EQ(heartbeat["mode"], "system");
  EXPECT_EQ(source(heartbeat["error"]), "风扇控制连接中断，已交还系统调速。");
}

TEST_F(HelperMachine, OnlyTheConsoleUsersSignedApplicationIsAdmitted) {
  const auto requirement = ZQFanHelperIdentity::serverRequirement(app);
  ASSERT_TRUE(requirement);
  // A copy whose executable was changed after sealing, in a folder only root can write.
  ZQTest::TemporaryFolder folder(ZQTest::safeParentFolder());
  const auto modified = folder / "Modified.app";
  fs::copy(app, modified, fs::copy_options::recursive);
  std::ofstream(modified / "Contents/MacOS/ZQHelperTestClient", std::ios::app) << '\0';

  struct Case {
    const char* what;
    uid_t uid;
    fs::path executable;
  };
  const Case cases[] = {
      {"another user", 1000, client},
      {"root", 0, client},
      {"an unsigned copy", consoleUID, ZQ_HELPER_TEST_CLIENT},
      {"a modified copy", consoleUID, modified / "Contents/MacOS/ZQHelperTestClient"},
  };
  for (const auto& c : cases) {
    auto& refused = start({"--helper=" + *requirement, "apply:maximum"}, c.uid, c.executable);
    EXPECT_TRUE(line(refused).contains("failed")) << c.what << ": " << line(refused);
  }
  EXPECT_FALSE(anyForced());

  auto& admitted = start({"apply:maximum"});
  EXPECT_TRUE(line(admitted)["reply"].is_null()) << line(admitted);
}

TEST_F(HelperMachine, ARequestOverSixteenKilobytesIsInvalid) {
  auto& client = start({"apply:size:16385", "apply:size:16384", "restore"});
  EXPECT_EQ(source(line(client)["reply"]), source(ZQFanError::invalidRequest));
  EXPECT_TRUE(line(client, 2)["reply"].is_null()) << line(client, 2);
  EXPECT_TRUE(line(client, 3)["reply"].is_null()) << line(client, 3);
  EXPECT_TRUE(ZQTest::eventually([&] { return !anyForced(); }, 5));
}
