/*
 * Opens URLs with an application, either by handing them to its running instance over a Unix
 * socket or by starting its executable. `NSWorkspaceOpenURLs` tries `handOver` first and falls
 * back to `startDetached`. On the receiving side, `claim` takes a lock file, listens on the socket
 * and runs `serve` on its own thread. Both sides derive the socket path from the bundle identifier
 * and the effective user, and each checks that its peer runs as the same user. A message is one
 * URL per line, ended by closing the sending direction and answered with '+'.
 */
#include "NSWorkspaceOpen.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

#include "ZQBundle.h"
#include "ZQPlatformPaths.h"
#include "ZQUnixSocket.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr std::size_t maximumMessage = 65536;
// Once this has passed without an answer, the sender treats the hand-over as failed.
constexpr int acknowledgeMilliseconds = 5000;

// The identifier becomes part of a file name, so a slash must not get through: "org.example.app"
// passes, "a/b" and an empty string do not. The cast is needed because `isalnum` is undefined for
// negative char values.
bool plainName(std::string_view text) {
  if (text.empty() || text.size() > 64) return false;
  for (const char c : text)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_') return false;
  return true;
}

// Missing credentials count as a different user.
bool sameUser(int fd) {
  const auto peer = ZQSocketPeerCredentials(fd);
  return peer && peer->uid == ::geteuid();
}

// Starts `executable` with `arguments` in a session of its own, as a grandchild that the init process
// adopts: the caller never has to reap it and its end never reaches the caller. Everything the
// children need is prepared before forking, since only async-signal-safe calls may follow.
std::optional<std::string> startDetached(const fs::path& executable, const std::vector<std::string>& arguments) {
  // `storage` must be complete before pointers into it are taken, since growing it could move the
  // strings and leave `argv` dangling.
  std::vector<std::string> storage;
  storage.push_back(executable.string());
  storage.insert(storage.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& argument : storage) argv.push_back(argument.data());
  argv.push_back(nullptr);

  int report[2];
  // Close-on-exec makes the pipe a signal: a successful exec closes the write end, while a failure
  // sends the errno through it first.
  if (::pipe2(report, O_CLOEXEC) != 0) return std::string("cannot start: ") + std::strerror(errno);
  ZQFileDescriptor readEnd(report[0]), writeEnd(report[1]);
  const pid_t child = ::fork();
  if (child < 0) return std::string("cannot start: ") + std::strerror(errno);
  if (child == 0) {
    ::setsid();
    // The middle process exits right after this fork, which orphans the grandchild and keeps the
    // caller's `waitpid` short.
    const pid_t grandchild = ::fork();
    if (grandchild == 0) {
      // An opened application is attached to nothing of the opener's: no terminal, no blocked signals.
      const int null = ::open("/dev/null", O_RDWR);
      if (null >= 0) {
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        // If descriptors 0 to 2 were not all open, `null` may be one of them itself and must then
        // stay open.
        if (null > 2) ::close(null);
      }
      // The signal mask survives an exec, so it has to be cleared here.
      sigset_t none;
      ::sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      ::execve(argv[0], argv.data(), environ);
      // Saved first because `write` may change errno.
      const int error = errno;
      (void)!::write(writeEnd.get(), &error, sizeof(error));
      ::_exit(127);
    }
    if (grandchild < 0) {
      const int error = errno;
      (void)!::write(writeEnd.get(), &error, sizeof(error));
    }
    ::_exit(0);
  }
  int status = 0;
  // Reaps the middle process, trying again when a signal interrupts the wait.
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  writeEnd.reset();  // only the grandchild's copy may keep the pipe open now
  int error = 0;
  ssize_t n;
  // Blocks until the grandchild has either replaced itself, which gives 0 bytes, or reported an
  // errno, which gives a whole int.
  while ((n = ::read(readEnd.get(), &error, sizeof(error))) < 0 && errno == EINTR) {
  }
  // The pipe closes on a successful exec without a word.
  if (n == sizeof(error)) return "cannot start " + executable.string() + ": " + std::strerror(error);
  return std::nullopt;
}

}  // namespace

void NSWorkspaceOpenURLs(std::vector<std::string> urls, fs::path applicationURL,
                         NSWorkspaceOpenConfiguration configuration,
                         std::function<void(std::optional<std::string> error)> completion) {
  // The work blocks on sockets and processes, so it gets a thread of its own. `completion` is
  // called on that thread, not the caller's.
  std::thread([urls = std::move(urls), applicationURL = std::move(applicationURL),
               configuration = std::move(configuration), completion = std::move(completion)] {
    const auto bundle = ZQBundle::at(applicationURL);
    const auto identifier = bundle ? bundle->bundleIdentifier() : std::nullopt;
    const auto executable = bundle ? bundle->executablePath() : std::nullopt;
    if (!bundle || !identifier || !executable) {
      completion("the application " + applicationURL.string() + " cannot be opened");
      return;
    }
    // Newline separates URLs in the hand-over message, so one inside a URL would split it in two
    // on the other side.
    for (const auto& url : urls)
      for (const char c : url)
        if (static_cast<unsigned char>(c) < 0x20) {
          completion(std::string("a URL holds a control character"));
          return;
        }
    if (ZQApplicationInstance::handOver(*identifier, urls)) {
      completion(std::nullopt);
      return;
    }
    // Copied because the lambda's captures are const. These arguments reach only a newly started
    // process; a running instance gets the URLs alone.
    auto arguments = configuration.arguments;
    arguments.insert(arguments.end(), urls.begin(), urls.end());
    completion(startDetached(*executable, arguments));
  }).detach();
}

// MARK: The running instance

std::optional<fs::path> ZQApplicationInstance::socketPath(const std::string& bundleIdentifier) {
  if (!plainName(bundleIdentifier)) return std::nullopt;
  try {
    return ZQPlatform::userTemporaryDirectory() /
           ("ZQ-app-" + bundleIdentifier + "-" + std::to_string(::geteuid()) + ".socket");
  } catch (const std::exception&) {
    // Without a temporary directory there is no path: `handOver` then returns false, and so does
    // `claim`.
    return std::nullopt;
  }
}

bool ZQApplicationInstance::handOver(const std::string& bundleIdentifier, const std::vector<std::string>& urls) {
  const auto path = socketPath(bundleIdentifier);
  if (!path) return false;
  const auto fd = ZQConnectUnixSocket(*path);
  if (!fd || !sameUser(fd->get())) return false;
  std::string message;
  // With no URLs the message is empty, yet it is still delivered and acknowledged, so the running
  // instance's handler gets an empty list.
  for (const auto& url : urls) message += url + "\n";
  // Closing the sending direction is what tells `serve` that the message is complete; the other
  // direction stays open for the answer.
  if (!ZQSendAll(fd->get(), message) || ::shutdown(fd->get(), SHUT_WR) != 0) return false;
  pollfd waiting{fd->get(), POLLIN, 0};
  // A timeout gives 0 and an error -1; both mean not handed over.
  if (::poll(&waiting, 1, acknowledgeMilliseconds) != 1) return false;
  char acknowledged = 0;
  return ::read(fd->get(), &acknowledged, 1) == 1 && acknowledged == '+';
}

bool ZQApplicationInstance::claim(const std::string& bundleIdentifier, URLHandler handler) {
  const auto path = socketPath(bundleIdentifier);
  // An object that already holds a lock cannot claim again.
  if (!path || !ZQUnixSocketAddress(*path) || lock_) return false;
  // The lock decides who the instance is; the socket is only how it is reached.
  ZQFileDescriptor lock(::open((path->string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  // Does not wait: a lock held elsewhere means another instance is running. The kernel drops the
  // lock when its holder ends, so a lock file left on disk blocks nobody. The early returns below
  // release it through the local descriptor.
  if (lock.get() < 0 || ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) return false;
  ::unlink(path->c_str());  // a socket left by an instance that is gone
  auto listener = ZQListenUnixSocket(*path, {.mode = 0600, .backlog = 8});
  if (!listener) return false;
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) return false;
  // Writing to this pipe is how the destructor ends the thread's wait.
  wakeRead_.reset(wake[0]);
  wakeWrite_.reset(wake[1]);
  lock_ = std::move(lock);
  listener_ = std::move(*listener);
  socket_ = *path;
  handler_ = std::move(handler);
  // Started last, because `serve` reads the members set above. The handler runs on this thread and
  // must not destroy the instance, which would make the thread join itself.
  thread_ = std::thread([this] { serve(); });
  return true;
}

ZQApplicationInstance::~ZQApplicationInstance() {
  if (thread_.joinable()) {
    (void)!::write(wakeWrite_.get(), "x", 1);
    // Joined before the listener closes, since `serve` still uses it. A handler in progress is
    // waited for.
    thread_.join();
  }
  // The lock is still held at this point, so the path removed cannot be the socket of a successor.
  if (listener_) {
    ::unlink(socket_.c_str());
    listener_.reset();
  }
}

// Handles one peer at a time until the wake pipe or an error ends the wait.
void ZQApplicationInstance::serve() {
  while (ZQWaitReadable(listener_.get(), wakeRead_.get()) == ZQSocketWait::readable) {
    ZQFileDescriptor peer(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!peer || !sameUser(peer.get())) continue;
    // Keeps a peer that falls silent from blocking the loop; the read then fails and the message
    // is dropped.
    ZQSetSocketTimeout(peer.get(), std::chrono::seconds(2), ZQSocketDirection::receive);
    std::string message;
    char buffer[4096];
    ssize_t n = 0;
    // The size is checked before each read, so the buffer may pass the limit by up to 4096 bytes,
    // to 69632 at most, before the loop stops and the message is refused.
    while (message.size() <= maximumMessage && (n = ::read(peer.get(), buffer, sizeof(buffer))) > 0)
      message.append(buffer, static_cast<std::size_t>(n));
    if (n != 0 || message.size() > maximumMessage) continue;  // cut short or too long: not taken
    std::vector<std::string> urls;
    // Empty lines are skipped and text after the last newline is ignored: "a\n\nb\nc" gives "a"
    // and "b".
    for (std::size_t start = 0, end; (end = message.find('\n', start)) != std::string::npos; start = end + 1)
      if (end > start) urls.push_back(message.substr(start, end - start));
    // The '+' goes out only after the handler returns, so the handler should return well within
    // the time the sender waits.
    handler_(std::move(urls));
    (void)ZQSendAll(peer.get(), std::string_view("+"));
  }
}
