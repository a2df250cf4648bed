/*
 * Starts and reaps helper processes, builds folders and bundles on disk, and waits on conditions
 * for tests. Programs are launched through one spawn helper, which both the long-lived child
 * object and the run-to-completion calls use; the latter collect output through a pipe before
 * reaping. The lock holder and the socket sender fork without exec, because their children only
 * need descriptors and a few system calls. Timed waiting for a child's exit rests on the same
 * polling loop that tests call directly.
 */
#include "ZQTestSupport.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "ZQBundle.h"
#include "ZQUnixSocket.h"

namespace fs = std::filesystem;
extern char** environ;

namespace ZQTest {

namespace {

// mkdtemp replaces the X's in place and creates the folder with mode 0700; the chmod lets programs
// run as another user enter it. An empty path means that creation failed.
fs::path makeUniqueFolder(const fs::path& parent) {
  fs::create_directories(parent);
  std::string pattern = (parent / "zq-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) return {};
  ::chmod(pattern.c_str(), 0755);
  return pattern;
}

// The result points into the given strings and ends with the null that exec expects, so the vector
// must outlive it and stay unchanged.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> result;
  for (auto& s : strings) result.push_back(s.data());
  result.push_back(nullptr);
  return result;
}

pid_t spawn(const fs::path& executable, const std::vector<std::string>& arguments,
            const std::vector<std::string>& environment, int stdoutFd, std::optional<uid_t> user = std::nullopt,
            int stderrFd = -1) {
  std::vector<std::string> argv{executable.string()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<std::string> envp;
  for (char** e = environ; *e; ++e) envp.emplace_back(*e);
  envp.insert(envp.end(), environment.begin(), environment.end());
  auto argvPointers = pointers(argv);
  auto envpPointers = pointers(envp);
  // posix_spawn cannot switch to a chosen user, hence the fork. The argument and environment
  // arrays are built beforehand so that the child need not allocate.
  if (user) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (stdoutFd >= 0) ::dup2(stdoutFd, STDOUT_FILENO);
      // Groups go first and the uid last, since giving up root also gives up the right to change
      // the others. Exit status 126 means the switch failed, 127 that the exec did.
      if (::setgroups(0, nullptr) != 0 || ::setgid(*user) != 0 || ::setuid(*user) != 0) ::_exit(126);
      ::execve(executable.c_str(), argvPointers.data(), envpPointers.data());
      ::_exit(127);
    }
    return pid;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdoutFd >= 0) posix_spawn_file_actions_adddup2(&actions, stdoutFd, STDOUT_FILENO);
  if (stderrFd >= 0) posix_spawn_file_actions_adddup2(&actions, stderrFd, STDERR_FILENO);
  pid_t pid = -1;
  if (posix_spawn(&pid, executable.c_str(), &actions, nullptr, argvPointers.data(), envpPointers.data()) != 0)
    pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

}  // namespace

TemporaryFolder::TemporaryFolder() : path_(makeUniqueFolder("/tmp")) {}
TemporaryFolder::TemporaryFolder(const fs::path& parent) : path_(makeUniqueFolder(parent)) {}
TemporaryFolder::~TemporaryFolder() {
  std::error_code error;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  if (!path_.empty()) fs::remove_all(path_, error);
}

fs::path safeParentFolder() {
  if (::geteuid() != 0) return {};
  const fs::path folder = fs::path(ZQ_TEST_APPS_DIR) / "scratch";
  std::error_code error;
  fs::create_directories(folder, error);
  ::chmod(folder.c_str(), 0755);
  // Checks the folder and each ancestor up to the root, whose parent is itself. One ancestor
  // writable by group or others, such as a /tmp of mode 1777, makes the answer empty even if the
  // folder itself is 0755.
  for (fs::path p = fs::canonical(folder, error); !error; p = p.parent_path()) {
    struct stat info {};
    if (::lstat(p.c_str(), &info) != 0 || info.st_uid != 0 || (info.st_mode & (S_IWGRP | S_IWOTH))) return {};
    if (p == p.parent_path()) return folder;
  }
  return {};
}

fs::path makeBundle(const fs::path& folder, const std::string& name, const BundleLayout& layout) {
  const fs::path bundle = folder / name;
  fs::create_directories(bundle / "Contents/MacOS");
  ZQJson info = layout.extraInfo;
  // Set after the extra keys are copied, so the layout's identifier and executable win over the
  // same keys there.
  info["CFBundleIdentifier"] = layout.identifier;
  info["CFBundleExecutable"] = layout.mainExecutable;
  ZQWritePropertyList(bundle / "Contents/Info.plist", info);
  for (const auto& [executable, source] : layout.executables) {
    const fs::path target = bundle / "Contents/MacOS" / executable;
    fs::copy_file(source, target, fs::copy_options::overwrite_existing);
    fs::permissions(target, fs::perms(0755));
  }
  for (const auto& [path, contents] : layout.files) {
    fs::create_directories((bundle / "Contents" / path).parent_path());
    std::ofstream(bundle / "Contents" / path, std::ios::binary) << contents;
  }
  return bundle;
}

ChildProcess::ChildProcess(const fs::path& executable, const std::vector<std::string>& arguments,
                           const std::vector<std::string>& environment, const fs::path& errors) {
  const int fd = errors.empty() ? -1 : ::open(errors.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  pid_ = spawn(executable, arguments, environment, -1, std::nullopt, fd);
  if (fd >= 0) ::close(fd);
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

void ChildProcess::kill(int signal) {
  if (pid_ > 0 && !reaped_) ::kill(pid_, signal);
}

std::optional<int> ChildProcess::wait(double timeoutSeconds) {
  if (pid_ <= 0) return std::nullopt;
  int status = 0;
  const bool exited = eventually([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, timeoutSeconds);
  if (!exited) return std::nullopt;
  // From here the pid may be reused by the system, so neither kill() nor the destructor may signal
  // it again.
  reaped_ = true;
  return status;
}

RunResult run(const fs::path& executable, const std::vector<std::string>& arguments,
              const std::vector<std::string>& environment) {
  // The uid -1 stands for "stay the current user" and selects the posix_spawn path.
  return runAs(static_cast<uid_t>(-1), executable, arguments, environment);
}

RunResult runAs(uid_t uid, const fs::path& executable, const std::vector<std::string>& arguments,
                const std::vector<std::string>& environment) {
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return {};
  ZQFileDescriptor readEnd(pipeFds[0]), writeEnd(pipeFds[1]);
  const pid_t pid = spawn(executable, arguments, environment, writeEnd.get(),
                          uid == static_cast<uid_t>(-1) ? std::nullopt : std::optional<uid_t>(uid));
  writeEnd.reset();  // the output ends when the child's copy closes
  RunResult result;
  char buffer[4096];
  // Reads to the end before waiting: a child with more output than the pipe holds would otherwise
  // block in write and never exit.
  for (ssize_t n; (n = ::read(readEnd.get(), buffer, sizeof buffer)) > 0;) result.output.append(buffer, n);
  readEnd.reset();
  int status = 0;
  // A child ended by a signal, or one that never started, leaves the status at -1.
  if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) result.status = WEXITSTATUS(status);
  return result;
}

LockHolder::LockHolder(const fs::path& path) {
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) return;
  pid_ = ::fork();
  if (pid_ == 0) {
    // Only async-signal-safe calls after fork.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // The lock belongs to the child's open file, so it lasts until that process dies. The byte is
    // written only after flock succeeds.
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
    const char held = '+';
    if (::write(ready[1], &held, 1) != 1) ::_exit(1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  pollfd waiting{ready[0], POLLIN, 0};
  char held = 0;
  // The parent has closed its own write end, so a child that fails early ends the pipe and read
  // returns 0 at once, instead of the poll lasting the full 10 seconds.
  holding_ = pid_ > 0 && ::poll(&waiting, 1, 10'000) == 1 && ::read(ready[0], &held, 1) == 1 && held == '+';
  ::close(ready[0]);
}

LockHolder::~LockHolder() { release(); }

void LockHolder::release() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  // Makes a second release, including the destructor's, do nothing.
  pid_ = -1;
  holding_ = false;
}

std::vector<std::string> readLines(const fs::path& path) {
  std::vector<std::string> lines;
  std::ifstream file(path);
  // A last line still without its line feed is returned too, so a reader may see it half written.
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  return lines;
}

bool sendFromChild(int fd, const std::string& bytes) {
  const pid_t child = ::fork();
  if (child < 0) return false;
  // _exit leaves without running the test process's exit handlers or flushing its copied stdio
  // buffers a second time.
  if (child == 0) {
    ::_exit(ZQSendAll(fd, bytes) ? 0 : 1);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool eventually(const std::function<bool()>& condition, double timeoutSeconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
  for (;;) {
    // Tested before the deadline, so the condition runs at least once even with a timeout of 0,
    // and once more after the last sleep.
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool blockedIn(pid_t thread, std::initializer_list<long> numbers) {
  // "<number> <arguments...>" while in a system call, "running" or "-1 ..." otherwise.
  std::ifstream file("/proc/self/task/" + std::to_string(thread) + "/syscall");
  long number = -1;
  // "running" does not parse as a number and gives false; on x86-64 a line starting with 202
  // matches SYS_futex. A thread that has gone has no file to read and also gives false.
  if (!(file >> number)) return false;
  return std::find(numbers.begin(), numbers.end(), number) != numbers.end();
}

}  // namespace ZQTest
