#pragma once
// Fixtures shared by the tests: temporary folders, application bundles made on the fly, child
// processes that are always reaped.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ZQJSONCoding.h"

namespace ZQTest {

// A fresh folder, removed with everything in it when the object goes.
class TemporaryFolder {
 public:
  // Under /tmp.
  TemporaryFolder();
  // Under `parent` (created when needed, 0755).
  explicit TemporaryFolder(const std::filesystem::path& parent);
  ~TemporaryFolder();
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// A folder beside the sealed test applications, for bundles that must sit in folders owned by root and
// writable by nobody else (the launch-daemon manager refuses anything else). Empty when that folder
// does not qualify or we are not root; such tests skip.
std::filesystem::path safeParentFolder();

struct BundleLayout {
  std::string identifier = "com.quillmere.Test";
  std::string mainExecutable = "Test";
  std::map<std::string, std::filesystem::path> executables;  // name in Contents/MacOS -> file to copy
  std::map<std::string, std::string> files;                  // path relative to Contents -> contents
  ZQJson extraInfo = ZQJson::object();                       // more Info.plist keys
};

// Writes <folder>/<name>: Contents/Info.plist, the executables (mode 0755) and the files.
std::filesystem::path makeBundle(const std::filesystem::path& folder, const std::string& name, const BundleLayout& layout);

// A child process started with posix_spawn, its standard error appended to `errors` when one is named;
// killed (SIGKILL) and reaped when the object goes.
class ChildProcess {
 public:
  ChildProcess(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
               const std::vector<std::string>& environment = {}, const std::filesystem::path& errors = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  pid_t pid() const { return pid_; }
  // Waits for the exit and returns the wait status; none after `timeoutSeconds`.
  std::optional<int> wait(double timeoutSeconds = 30);
  void kill(int signal);

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
};

// Another process holding an exclusive advisory lock (flock) on a file or folder until release() or the
// object goes, as a process of the same user stopped in a debugger while it holds the lock would.
class LockHolder {
 public:
  // Returns once the lock is held (holding() false when it could not be taken within 10 s).
  explicit LockHolder(const std::filesystem::path& path);
  ~LockHolder();
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;
  bool holding() const { return holding_; }
  pid_t pid() const { return pid_; }
  // Ends the holder (SIGKILL) and reaps it: the lock is free once this returns.
  void release();

 private:
  pid_t pid_ = -1;
  bool holding_ = false;
};

// Runs a program to completion, returning its exit status (or -1) and its standard output.
struct RunResult {
  int status = -1;
  std::string output;
};
RunResult run(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
              const std::vector<std::string>& environment = {});
// The same as another user (uid and gid `uid`, no supplementary groups); needs root.
RunResult runAs(uid_t uid, const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                const std::vector<std::string>& environment = {});

// Writes `bytes` to the socket `fd` from a child process that shares it, as a process that forked after
// connecting would; returns whether the child sent them all, once it has ended.
bool sendFromChild(int fd, const std::string& bytes);

// The lines of a text file written so far (none when it does not exist yet).
std::vector<std::string> readLines(const std::filesystem::path& path);

// Polls `condition` every 10 ms until it holds or `timeoutSeconds` pass.
bool eventually(const std::function<bool()>& condition, double timeoutSeconds = 10);

// Whether the thread `thread` (a gettid() of this process) is blocked in one of the system calls
// `numbers` (SYS_...) right now: how a test knows another thread waits, rather than hoping it does.
bool blockedIn(pid_t thread, std::initializer_list<long> numbers);

}  // namespace ZQTest
