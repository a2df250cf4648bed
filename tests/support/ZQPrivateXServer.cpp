#include "ZQPrivateXServer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <vector>

namespace fs = std::filesystem;

namespace ZQTest {

namespace {

constexpr int firstDisplay = 140;
constexpr int lastDisplay = 399;
constexpr int readyTimeoutMs = 30000;

// Starts Xvfb on display `number`; the display it reports once it listens, or none when it could not
// take that one (it has ended then).
std::optional<std::string> start(int number, const std::vector<std::string>& arguments, const fs::path& log, pid_t& pid) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("cannot make a pipe for Xvfb");
  std::vector<std::string> words = {"Xvfb", ":" + std::to_string(number), "-displayfd", std::to_string(ends[1])};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const std::string output = log.empty() ? "/dev/null" : log.string();

  pid = ::fork();
  if (pid < 0) {
    ::close(ends[0]);
    ::close(ends[1]);
    throw std::runtime_error("cannot start Xvfb");
  }
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    ::fcntl(ends[1], F_SETFD, 0);
    const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (out >= 0) {
      ::dup2(out, STDOUT_FILENO);
      ::dup2(out, STDERR_FILENO);
    }
    ::execv(PrivateXServer::program, argv.data());
    ::_exit(127);
  }
  ::close(ends[1]);
  // The server writes the number and then a newline: read up to the newline, or it dies writing
  // into a closed pipe.
  std::string reported;
  pollfd ready{ends[0], POLLIN, 0};
  char c = 0;
  while (::poll(&ready, 1, readyTimeoutMs) == 1 && ::read(ends[0], &c, 1) == 1 && c != '\n') reported += c;
  ::close(ends[0]);
  if (c == '\n' && !reported.empty()) return ":" + reported;
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  pid = -1;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> PrivateXServer::unsupportedReason() {
  if (::access(program, X_OK) != 0) return std::string(program) + " is not installed (scripts/setup installs it)";
  return std::nullopt;
}

PrivateXServer::PrivateXServer(int width, int height, const fs::path& log) {
  // -noreset: by default the server resets when its last client leaves and drops every client still
  // in its connection setup then, so a program starting while a short-lived client (a window query,
  // say) ends would fail to reach it.
  const std::vector<std::string> arguments = {
      "-screen", "0", std::to_string(width) + "x" + std::to_string(height) + "x24", "-nolisten", "tcp", "-noreset"};
  for (int number = firstDisplay; number <= lastDisplay; ++number) {
    const std::string name = std::to_string(number);
    // Tests that run at once must not start two servers on one number: the one that loses the
    // display's lock can take the socket file of the one that won with it as it ends, and nobody
    // reaches that server by its file any more. So a number is first claimed among the tests.
    const int claim = ::open(("/tmp/.zq-test-X" + name + ".claim").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (claim < 0) continue;
    if (::flock(claim, LOCK_EX | LOCK_NB) != 0) {
      ::close(claim);
      continue;
    }
    std::error_code unknown;
    if (!fs::exists("/tmp/.X11-unix/X" + name, unknown) && !fs::exists("/tmp/.X" + name + "-lock", unknown)) {
      std::optional<std::string> display;
      try {
        display = start(number, arguments, log, pid_);
      } catch (...) {
        ::close(claim);
        throw;
      }
      if (display) {
        display_ = std::move(*display);
        claim_ = claim;
        return;
      }
    }
    ::close(claim);
  }
  throw std::runtime_error("no Xvfb display could be started");
}

PrivateXServer::~PrivateXServer() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  if (claim_ >= 0) ::close(claim_);
}

}  // namespace ZQTest
