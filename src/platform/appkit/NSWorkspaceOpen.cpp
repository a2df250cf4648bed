#include "NSWorkspaceOpen.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

#include "ZQBundle.h"
#include "ZQPlatformPaths.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr std::size_t maximumMessage = 65536;
constexpr int acknowledgeMilliseconds = 5000;

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

bool plainName(std::string_view text) {
  if (text.empty() || text.size() > 64) return false;
  for (const char c : text)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_') return false;
  return true;
}

std::optional<sockaddr_un> addressOf(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.size() >= sizeof(address.sun_path)) return std::nullopt;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

bool sameUser(int fd) {
  ucred peer{};
  socklen_t length = sizeof(peer);
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == ::geteuid();
}

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Starts `executable` with `arguments` in a session of its own, as a grandchild that the init process
// adopts: the caller never has to reap it and its end never reaches the caller. Everything the
// children need is prepared before forking, since only async-signal-safe calls may follow.
std::optional<std::string> startDetached(const fs::path& executable, const std::vector<std::string>& arguments) {
  std::vector<std::string> storage;
  storage.push_back(executable.string());
  storage.insert(storage.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& argument : storage) argv.push_back(argument.data());
  argv.push_back(nullptr);

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return std::string("cannot start: ") + std::strerror(errno);
  Descriptor readEnd(report[0]), writeEnd(report[1]);
  const pid_t child = ::fork();
  if (child < 0) return std::string("cannot start: ") + std::strerror(errno);
  if (child == 0) {
    ::setsid();
    const pid_t grandchild = ::fork();
    if (grandchild == 0) {
      // An opened application is attached to nothing of the opener's: no terminal, no blocked signals.
      const int null = ::open("/dev/null", O_RDWR);
      if (null >= 0) {
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        if (null > 2) ::close(null);
      }
      sigset_t none;
      ::sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      ::execve(argv[0], argv.data(), environ);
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
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  ::close(writeEnd.release());  // only the grandchild's copy may keep the pipe open now
  int error = 0;
  ssize_t n;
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
  std::thread([urls = std::move(urls), applicationURL = std::move(applicationURL),
               configuration = std::move(configuration), completion = std::move(completion)] {
    const auto bundle = ZQBundle::at(applicationURL);
    const auto identifier = bundle ? bundle->bundleIdentifier() : std::nullopt;
    const auto executable = bundle ? bundle->executablePath() : std::nullopt;
    if (!bundle || !identifier || !executable) {
      completion("the application " + applicationURL.string() + " cannot be opened");
      return;
    }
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
    return std::nullopt;
  }
}

bool ZQApplicationInstance::handOver(const std::string& bundleIdentifier, const std::vector<std::string>& urls) {
  const auto path = socketPath(bundleIdentifier);
  const auto address = path ? addressOf(*path) : std::nullopt;
  if (!address) return false;
  Descriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return false;
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0) return false;
  if (!sameUser(fd.get())) return false;
  std::string message;
  for (const auto& url : urls) message += url + "\n";
  if (!writeAll(fd.get(), message) || ::shutdown(fd.get(), SHUT_WR) != 0) return false;
  pollfd waiting{fd.get(), POLLIN, 0};
  if (::poll(&waiting, 1, acknowledgeMilliseconds) != 1) return false;
  char acknowledged = 0;
  return ::read(fd.get(), &acknowledged, 1) == 1 && acknowledged == '+';
}

bool ZQApplicationInstance::claim(const std::string& bundleIdentifier, URLHandler handler) {
  const auto path = socketPath(bundleIdentifier);
  const auto address = path ? addressOf(*path) : std::nullopt;
  if (!address || lock_ >= 0) return false;
  // The lock decides who the instance is; the socket is only how it is reached.
  Descriptor lock(::open((path->string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lock.get() < 0 || ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) return false;
  ::unlink(path->c_str());  // a socket left by an instance that is gone
  Descriptor listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (listener.get() < 0 || ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0 ||
      ::chmod(path->c_str(), 0600) != 0 || ::listen(listener.get(), 8) != 0)
    return false;
  if (::pipe2(wake_, O_CLOEXEC) != 0) return false;
  lock_ = lock.release();
  listener_ = listener.release();
  socket_ = *path;
  handler_ = std::move(handler);
  thread_ = std::thread([this] { serve(); });
  return true;
}

ZQApplicationInstance::~ZQApplicationInstance() {
  if (thread_.joinable()) {
    (void)!::write(wake_[1], "x", 1);
    thread_.join();
  }
  if (listener_ >= 0) {
    ::unlink(socket_.c_str());
    ::close(listener_);
  }
  for (const int fd : {wake_[0], wake_[1], lock_})
    if (fd >= 0) ::close(fd);
}

void ZQApplicationInstance::serve() {
  for (;;) {
    pollfd events[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(events, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (events[1].revents) return;
    Descriptor peer(::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC));
    if (peer.get() < 0 || !sameUser(peer.get())) continue;
    timeval limit{2, 0};
    ::setsockopt(peer.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    std::string message;
    char buffer[4096];
    ssize_t n = 0;
    while (message.size() <= maximumMessage && (n = ::read(peer.get(), buffer, sizeof(buffer))) > 0)
      message.append(buffer, static_cast<std::size_t>(n));
    if (n != 0 || message.size() > maximumMessage) continue;  // cut short or too long: not taken
    std::vector<std::string> urls;
    for (std::size_t start = 0, end; (end = message.find('\n', start)) != std::string::npos; start = end + 1)
      if (end > start) urls.push_back(message.substr(start, end - start));
    handler_(std::move(urls));
    (void)writeAll(peer.get(), "+");
  }
}
