/*
 * Runs the simulated Mac, the launch-daemon manager and test clients as child processes inside one
 * temporary root, and reads from /proc what a process costs. Process covers a single fork and exec
 * with its output redirected to files; HelperMachine starts the controller, then the manager, then
 * registers the daemon through a client. The programs learn of the shared root through
 * ZQ_PLATFORM_ROOT in their environment. Readiness is polled, because a socket file can outlive
 * the process that made it. Shutdown runs the other way round, with the controller last.
 */
#include "ZQHelperMachine.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "ZQFileIO.h"
#include "ZQLaunchdJob.h"

namespace fs = std::filesystem;

namespace ZQTest {

// The child has no way to report an error directly: wait() shows exit code 126 when changing the
// user failed and 127 when the program could not be run.
Process::Process(const fs::path& executable, const std::vector<std::string>& arguments,
                 const std::vector<std::string>& environment, const fs::path& output, uid_t uid, Input input,
                 Output outputKind)
    : output_(output) {
  // Everything the child needs is made before fork: after it, only async-signal-safe calls.
  std::vector<std::string> argumentStrings{executable.string()};
  argumentStrings.insert(argumentStrings.end(), arguments.begin(), arguments.end());
  std::vector<std::string> environmentStrings = environment;
  // These arrays point into the strings above, so those must not change any more. execve needs a
  // null pointer at the end of both.
  std::vector<char*> argv, envp;
  for (auto& argument : argumentStrings) argv.push_back(argument.data());
  argv.push_back(nullptr);
  for (auto& variable : environmentStrings) envp.push_back(variable.data());
  envp.push_back(nullptr);
  int out = -1, err = -1;
  if (outputKind == Output::closedPipe) {
    int closed[2] = {-1, -1};
    if (::pipe2(closed, O_CLOEXEC) != 0) throw std::runtime_error("no pipe for the standard output");
    ::close(closed[0]);  // the reader ends first
    // With the reading end closed, the child's first write to its output or error stream fails
    // with a broken pipe.
    out = closed[1];
    err = ::dup(closed[1]);
  } else {
    out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    err = ::open((output.string() + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  }
  // O_CLOEXEC closes the child's spare copy of the writing end at exec. If the child kept it, it
  // would hold its own input open and never see the end of it. The copies dup2 makes do not carry
  // the flag.
  int pipeFds[2] = {-1, -1};
  if (input == Input::pipe) {
    // A child that ends while we write to it must fail the write, not end the test.
    ::signal(SIGPIPE, SIG_IGN);
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("no pipe for the standard input");
  }
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(out, STDOUT_FILENO);
    ::dup2(err, STDERR_FILENO);
    if (pipeFds[0] >= 0) ::dup2(pipeFds[0], STDIN_FILENO);
    // The order matters: changing groups needs root, so the user id goes last. The same number
    // serves as group id.
    if (uid != 0 && (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0)) ::_exit(126);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out);
  ::close(err);
  // Once the parent has let go of the reading end, a write after the child has ended fails instead
  // of filling a pipe nobody reads.
  if (pipeFds[0] >= 0) ::close(pipeFds[0]);
  // Stays -1 without an input pipe; write() and the destructor test for that.
  input_ = pipeFds[1];
}

Process::~Process() {
  if (input_ >= 0) ::close(input_);
  // The check on pid_ matters: after a failed fork it is -1, and kill(-1) would signal every
  // process this one may signal.
  if (!reaped_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    wait(10);
  }
}

void Process::kill(int signal) const { ::kill(pid_, signal); }

// Polls every 10 ms and looks at least once, even with zero seconds. A child can be reaped only
// once, so its status is kept for later calls. The value is the raw wait status, not the exit
// code.
std::optional<int> Process::wait(double seconds) {
  if (reaped_) return status_;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  do {
    if (::waitpid(pid_, &status_, WNOHANG) == pid_) {
      reaped_ = true;
      return status_;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  } while (std::chrono::steady_clock::now() < deadline);
  return std::nullopt;
}

// Blank lines are skipped and reading stops at the first line that does not parse, so the result
// covers the output only up to that point.
std::vector<ZQJson> Process::lines() const {
  std::vector<ZQJson> result;
  std::ifstream file(output_);
  for (std::string line; std::getline(file, line);) {
    if (line.empty()) continue;
    try {
      result.push_back(ZQJSON::parse(line));
    } catch (const std::exception&) {
      break;  // a line still being written
    }
  }
  return result;
}

std::string Process::errors() const { return ZQReadFile(output_.string() + ".err").value_or(""); }

std::string Process::output() const { return ZQReadFile(output_).value_or(""); }

// A pipe may take only part of the bytes, so the loop goes on with the rest and retries after an
// interrupting signal. It blocks while the pipe is full. Without an input pipe the result is
// false, even for no bytes.
bool Process::write(std::string_view bytes) {
  while (input_ >= 0 && !bytes.empty()) {
    const ssize_t written = ::write(input_, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return input_ >= 0;
}

std::optional<std::string> HelperMachine::unsupportedReason(const fs::path& application) {
  if (::geteuid() != 0) return "the helper and the launch-daemon manager run as root";
  std::error_code error;
  // Resolves links and at the same time proves that the helper exists; the check after it then
  // judges the real path.
  const auto helper = fs::canonical(application / "Contents/MacOS/ZQFanControlHelper", error);
  if (error) return "the test application is missing";
  if (auto reason = ZQLaunchdUnsafeReason(helper)) return "the build tree does not qualify for running programs as root: " + *reason;
  return std::nullopt;
}

HelperMachine::HelperMachine(fs::path application, fs::path vsmcd, fs::path vsmcctl, fs::path launchd, bool registerDaemon)
    : application_(std::move(application)), vsmcd_(std::move(vsmcd)), vsmcctl_(std::move(vsmcctl)) {
  // Clients run as other users and must reach the sockets.
  fs::permissions(root(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                              fs::perms::others_exec);
  // The settings are written before any daemon starts, so they are in place whenever one reads
  // them.
  fs::create_directories(root() / "etc/zq");
  std::ofstream(root() / "etc/zq/launchd.conf") << "policy = automatic\n";
  std::ofstream(root() / "etc/zq/console-user") << consoleUser << "\n";

  // If a later step throws, this class's destructor does not run, but the members already built
  // are destroyed: each Process kills its child, and root_ goes after them because it is declared
  // before them.
  startController();
  launchd_ = std::move(launchd);
  startManager();
  if (!registerDaemon) return;
  const auto registered = run(clientExecutable(), {"register"}, environment());
  if (registered.output != "1\n") throw std::runtime_error("registration gave status " + registered.output);
}

void HelperMachine::startManager() {
  // A log of its own for each manager keeps the wait below from finding the "serving" line of an
  // earlier one, and lets managerLog() join them in order.
  const fs::path log = root() / ("launchd-" + std::to_string(managers_++) + ".log");
  // The new process starts before the assignment destroys the old Process object, so the earlier
  // manager should have ended before this is called.
  manager_ = std::make_unique<Process>(launchd_, std::vector<std::string>{}, environment(), log);
  // A socket left by a killed manager is there at once: its log says when the new one serves.
  if (!eventually([&] { return ZQReadFile(log.string() + ".err").value_or("").find(": serving ") != std::string::npos; }))
    throw std::runtime_error("the launch-daemon manager did not start: " + managerLog());
}

void HelperMachine::startController() {
  // A restart reuses this log name and truncates what the earlier controller wrote. The wait below
  // runs the control tool only once the socket file exists, and only a successful dump counts as
  // an answer.
  controller_ = std::make_unique<Process>(vsmcd_, std::vector<std::string>{}, environment(), root() / "vsmcd.log");
  // A socket left by a killed controller is there at once: wait until the new one answers on it.
  if (!eventually([&] { return fs::exists(root() / "run/zq/vsmc.sock") && control({"dump", "--json"}).status == 0; }, 30))
    throw std::runtime_error("the simulated Mac did not start: " + controller_->errors());
}

// Waiting after the kill makes sure the old controller is gone before a new one takes over the
// same socket path.
void HelperMachine::restartController() {
  controller_->kill(SIGKILL);
  controller_->wait(10);
  startController();
}

RunResult HelperMachine::control(const std::vector<std::string>& arguments) const {
  return run(vsmcctl_, arguments, environment());
}

// Clients are killed first, then the manager gets up to 30 seconds to end in order while the
// controller still answers. The controller is only signalled here; its Process object kills and
// reaps it when the members are destroyed, before the root folder goes.
HelperMachine::~HelperMachine() {
  clients_.clear();
  if (manager_) {
    manager_->kill(SIGTERM);
    manager_->wait(30);
  }
  if (controller_) controller_->kill(SIGTERM);
}

// This is the child's whole environment, not an addition to the inherited one. Sanitizer options
// are passed on when set, so that instrumented programs run with the same settings.
std::vector<std::string> HelperMachine::environment() const {
  std::vector<std::string> variables = {"ZQ_PLATFORM_ROOT=" + root().string()};
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
    if (const char* value = std::getenv(name)) variables.push_back(std::string(name) + "=" + value);
  return variables;
}

// Returns without waiting for the client. Clients are dropped only in the destructor, so the count
// gives each a new output name, and the returned reference survives growth of the vector because
// that holds pointers.
Process& HelperMachine::startClient(const std::vector<std::string>& steps, uid_t uid, const fs::path& executable) {
  const auto output = root() / ("client-" + std::to_string(clients_.size()) + ".out");
  clients_.push_back(std::make_unique<Process>(executable.empty() ? clientExecutable() : executable, steps, environment(),
                                               output, uid));
  return *clients_.back();
}

std::vector<ZQJson> HelperMachine::fans() const {
  const auto dump = control({"dump", "--json"});
  const auto json = ZQJSON::parse(dump.output);
  // The fans may sit under "state" or at the top level; both shapes are accepted. A dump without
  // them throws.
  const ZQJson& state = json.contains("state") ? json["state"] : json;
  return state.at("fans").get<std::vector<ZQJson>>();
}

bool HelperMachine::anyFanForced() const {
  for (const auto& fan : fans())
    if (fan["forced"].get<bool>()) return true;
  return false;
}

// Holds as soon as no fan speaks against it, so an empty list of fans also gives true.
bool HelperMachine::allFansAtMaximum() const {
  for (const auto& fan : fans())
    if (!fan["forced"].get<bool>() || fan["target"] != fan["maximum"]) return false;
  return true;
}

std::optional<pid_t> HelperMachine::helperPID() const {
  // Other machines may run the same helper at the same time: ours is the one in our platform root.
  const auto helper = fs::canonical(application_ / "Contents/MacOS/ZQFanControlHelper");
  const std::string ours = "ZQ_PLATFORM_ROOT=" + root().string();
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::error_code error;
    const auto exe = fs::read_symlink(entry.path() / "exe", error);
    // Entries that are not processes, and processes that have just ended, have no readable exe
    // link and are passed over.
    if (error || exe != helper) continue;
    const auto environment = ZQReadFile(entry.path() / "environ").value_or("");
    // The environment is a run of entries separated by NUL bytes. Whole entries are compared, so a
    // root of /tmp/a does not match a process whose root is /tmp/ab. The min() covers a last entry
    // without a closing NUL.
    for (std::size_t start = 0; start < environment.size();) {
      const auto end = std::min(environment.find('\0', start), environment.size());
      if (environment.compare(start, end - start, ours) == 0) return static_cast<pid_t>(std::stol(entry.path().filename()));
      start = end + 1;
    }
  }
  return std::nullopt;
}

std::string HelperMachine::managerLog() const {
  std::string log;
  for (int i = 0; i < managers_; ++i) log += ZQReadFile(root() / ("launchd-" + std::to_string(i) + ".log.err")).value_or("");
  return log;
}

// Reading the plist each time means that a changed interval reaches the tests without an edit
// here.
double HelperMachine::helperThrottleInterval() const {
  const auto job = ZQLaunchdJob::load(application_, "com.quillmere.Ventora.control.plist");
  if (!job) throw std::runtime_error(job.error().message);
  return job->throttleInterval;
}

std::optional<ProcessCost> processCost(pid_t pid) {
  const fs::path process = "/proc/" + std::to_string(pid);
  const auto stat = ZQReadFile(process / "stat");
  if (!stat) return std::nullopt;
  ProcessCost cost;
  // Fields after the command's closing parenthesis; utime and stime are the 14th and 15th.
  std::istringstream fields(stat->substr(stat->rfind(')') + 2));
  // The search for the last parenthesis matters because a command name may itself contain spaces
  // and parentheses. What follows begins with the third field, hence the count from 3.
  std::string field;
  long long utime = 0, stime = 0;
  for (int index = 3; fields >> field && index <= 15; ++index) {
    if (index == 14) utime = std::stoll(field);
    if (index == 15) stime = std::stoll(field);
  }
  // The kernel counts in clock ticks: at 100 ticks per second, 250 ticks are 2.5 seconds.
  cost.cpuSeconds = double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
  std::error_code error;
  // If the process has gone by now, the error code makes this an empty range instead of an
  // exception.
  for (const auto& task : fs::directory_iterator(process / "task", error)) {
    std::istringstream status(ZQReadFile(task.path() / "status").value_or(""));
    // The main thread's id equals the pid of the process.
    const bool main = task.path().filename() == std::to_string(pid);
    for (std::string line; std::getline(status, line);) {
      // Matching at the start of the line keeps the nonvoluntary line out of this branch. 24 and
      // 27 are the lengths of the two labels.
      if (line.starts_with("voluntary_ctxt_switches:")) {
        const long long switches = std::stoll(line.substr(24));
        cost.voluntarySwitches += switches;
        if (main) cost.mainThreadVoluntarySwitches += switches;
      } else if (line.starts_with("nonvoluntary_ctxt_switches:")) {
        cost.involuntarySwitches += std::stoll(line.substr(27));
      }
    }
  }
  // Both labels below are 14 characters long and their values are in kB, so 512 becomes 524288
  // bytes. If the file cannot be read, the sum stays 0.
  std::istringstream rollup(ZQReadFile(process / "smaps_rollup").value_or(""));
  for (std::string line; std::getline(rollup, line);)
    if (line.starts_with("Private_Dirty:") || line.starts_with("Private_Clean:"))
      cost.privateBytes += std::stoll(line.substr(14)) * 1024;
  std::istringstream status(ZQReadFile(process / "status").value_or(""));
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) cost.peakResidentBytes = std::stoll(line.substr(6)) * 1024;
  return cost;
}

// On Linux, writing 5 to clear_refs sets the peak, which processCost() reads as VmHWM, back to the
// current resident size. The unnamed stream closes at the end of the statement, so the reset is
// done before this returns.
void resetPeakResident(pid_t pid) {
  std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";
}

}  // namespace ZQTest
