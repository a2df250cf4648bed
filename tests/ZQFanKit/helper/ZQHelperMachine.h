#pragma once
// A machine for the helper, inside a temporary platform root: the simulated Mac, the launch-daemon
// manager (approving automatically) with the helper's test application registered, and uid 65534 at
// the console. Clients are the application's main executable, run as any user; the helper starts
// when the first one connects. Shared by the integration tests and the benchmark. Needs root.

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ZQFanControlSession.h"
#include "ZQJSONCoding.h"
#include "ZQTestSupport.h"

namespace ZQTest {

// A program run as `uid`, standard output to `output` and standard error beside it (".err");
// killed and reaped when the object goes. With `input`, its standard input is a pipe that `write`
// fills; otherwise it has none. With Output::closedPipe, its standard output and error are instead
// one pipe whose reader has ended before the program starts (nothing of it is kept).
class Process {
 public:
  enum class Input { none, pipe };
  enum class Output { files, closedPipe };
  Process(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
          const std::vector<std::string>& environment, const std::filesystem::path& output, uid_t uid = 0,
          Input input = Input::none, Output outputKind = Output::files);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  void kill(int signal) const;
  // The wait status; none when it has not ended within `seconds`.
  std::optional<int> wait(double seconds = 30);
  // Standard output read as JSON lines, so far.
  std::vector<ZQJson> lines() const;
  // Standard output so far, byte for byte.
  std::string output() const;
  std::string errors() const;
  // Writes to its standard input; false once it no longer reads it.
  bool write(std::string_view bytes);

 private:
  std::filesystem::path output_;
  int input_ = -1;
  pid_t pid_ = -1;
  int status_ = 0;
  bool reaped_ = false;
};

// The CPU seconds (user and system, every thread) a process used so far, its context switches, its
// private memory and its peak resident memory in bytes; none when it is gone.
struct ProcessCost {
  double cpuSeconds = 0;
  long long voluntarySwitches = 0;  // every thread
  long long involuntarySwitches = 0;  // every thread
  long long mainThreadVoluntarySwitches = 0;
  long long privateBytes = 0;
  long long peakResidentBytes = 0;  // since it started, or since resetPeakResident
};
std::optional<ProcessCost> processCost(pid_t pid);
// Starts the process's peak resident memory afresh from what it holds now.
void resetPeakResident(pid_t pid);

class HelperMachine {
 public:
  static constexpr uid_t consoleUser = 65534;

  // Why this machine cannot run here (not root, or a build tree the manager refuses); none if it can.
  static std::optional<std::string> unsupportedReason(const std::filesystem::path& application);

  // Starts everything and, unless told not to (an application that registers its daemon itself),
  // registers the daemon with the test client; throws std::runtime_error saying what failed.
  HelperMachine(std::filesystem::path application, std::filesystem::path vsmcd, std::filesystem::path vsmcctl,
                std::filesystem::path launchd, bool registerDaemon = true);
  ~HelperMachine();

  const std::filesystem::path& root() const { return root_.path(); }
  const std::filesystem::path& application() const { return application_; }
  std::filesystem::path clientExecutable() const { return application_ / "Contents/MacOS/ZQHelperTestClient"; }
  std::vector<std::string> environment() const;

  // Starts a client with `steps` as `uid` (the application's own executable unless another is given).
  Process& startClient(const std::vector<std::string>& steps, uid_t uid = consoleUser,
                       const std::filesystem::path& executable = {});

  // The simulated Mac's process (to stop it for a while); restartController() kills it and starts a
  // fresh one on the same socket, its fans with the system again.
  Process& controller() { return *controller_; }
  void restartController();
  // The launch-daemon manager's process (to stop or kill it); startManager() starts another once it
  // has ended, and returns when it serves. Its log follows the earlier ones' in managerLog().
  Process& manager() { return *manager_; }
  void startManager();
  // Runs zq-vsmcctl with `arguments` as root.
  RunResult control(const std::vector<std::string>& arguments) const;
  // Where the helper notes the fans it has taken over.
  std::filesystem::path takeoverRecord() const { return root() / "var/lib/zq/fan-control/takeover.json"; }

  // The simulated fans: id, forced, actual, minimum, maximum, target.
  std::vector<ZQJson> fans() const;
  bool anyFanForced() const;
  // Every fan forced, with its target at its maximum.
  bool allFansAtMaximum() const;
  // The pid of the helper running on this machine.
  std::optional<pid_t> helperPID() const;
  // What every manager of this machine logged, in the order they ran.
  std::string managerLog() const;
  // The seconds the manager lets pass between two starts of the helper: its plist's ThrottleInterval.
  double helperThrottleInterval() const;
  // How long, beyond that interval, tests let a killed helper's successor take to hand the fans back:
  // the manager checks the bundle's seal before it starts the helper and the helper checks it again,
  // which in a sanitizer build on a busy machine takes well over the second a release build needs.
  static constexpr double restartAllowance = 5;
  // How long tests let a hand-back "at once" (its owner's connection closed) take: half the helper's
  // watchdog, so that fans left for the watchdog to hand back fail them.
  static constexpr double handBackAtOnce = ZQFanControlSession::heartbeatTimeout / 2;

 private:
  void startController();

  std::filesystem::path application_, vsmcd_, vsmcctl_, launchd_;
  TemporaryFolder root_;
  std::unique_ptr<Process> controller_, manager_;
  int managers_ = 0;
  std::vector<std::unique_ptr<Process>> clients_;
};

}  // namespace ZQTest
