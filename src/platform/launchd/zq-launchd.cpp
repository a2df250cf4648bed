// zq-launchd: the launch-daemon manager.
//
// Keeps the registry of launch daemons that applications registered from their bundles, listens on
// each enabled daemon's Mach service sockets, and starts the daemon's program as root on the first
// connection, handing the listening sockets over (LISTEN_FDS/LISTEN_PID, from fd 3). One instance per
// daemon at a time; when it starts again after an end, or after a refused start, is ZQLaunchdSchedule's
// rule. A daemon that is unregistered, replaced, or outlived by the manager's own shutdown gets
// SIGTERM, then SIGKILL after its exit time-out.
//
// Nothing runs unless the program, its bundle and every folder above are owned by root and writable
// by nobody else, and the bundle's seal and the program's are valid: checked when a daemon is
// registered and again before every start. Each refusal is logged once, not at every retry, and kept
// in the registry for the daemon's application to read.
//
// Single-threaded: one poll loop serves the control socket, the service sockets, signals (through a
// signalfd) and the timers.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "SCDynamicStore.h"
#include "SecCode.h"
#include "SecStaticCode.h"
#include "ZQBundle.h"
#include "ZQDate.h"
#include "ZQFileIO.h"
#include "ZQLaunchdControl.h"
#include "ZQLaunchdRegistry.h"
#include "ZQLaunchdSchedule.h"
#include "ZQPlatformPaths.h"
#include "ZQProcessOutput.h"
#include "ZQUUID.h"
#include "ZQUnixSocket.h"

namespace fs = std::filesystem;

namespace {

void logLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
void logLine(const char* format, ...) {
  char buffer[2048];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(buffer, sizeof buffer, format, arguments);
  va_end(arguments);
  std::fprintf(stderr, "zq-launchd[%d]: %s\n", ::getpid(), buffer);
}

using Fd = ZQFileDescriptor;

bool readable(int fd) {
  pollfd entry{fd, POLLIN, 0};
  return ::poll(&entry, 1, 0) == 1 && (entry.revents & POLLIN);
}

enum class Policy { admin, automatic };

struct Listener {
  std::string name;
  fs::path path;
  Fd fd;
};

struct Service {
  explicit Service(const ZQLaunchdJob& job, bool endedNormally = false)
      : job(job), schedule(job, ZQSystemUptime, endedNormally) {}

  ZQLaunchdJob job;
  ZQLaunchdSchedule schedule;
  bool enabled = false;
  std::vector<Listener> listeners;  // open while enabled and registered
  pid_t pid = 0;
  std::optional<ZQLaunchdRefusal> refusal;  // why its last start was refused, and in what words
  std::string refusalText;
  std::optional<double> killAt;
  std::vector<int> repliesOnExit;  // control connections waiting for this instance to stop
};

// A control client gets this long to send its request. Each user may have this many connected at
// once, so that one user's idle connections cannot lock out another's; the total only guards the
// manager's descriptors.
constexpr double controlRequestTimeout = 10;
constexpr std::size_t maximumControlConnectionsPerUser = 8;
constexpr std::size_t maximumControlConnections = 512;

struct Connection {
  Fd fd;
  double openedAt = 0;
  pid_t pid = 0;
  uid_t uid = 0;
  std::optional<std::uint64_t> startTime;
  // Judged when the connection was accepted, before the greeting: the bundle whose sealed code the
  // caller ran then, for the console user or root only (others may not register or unregister).
  bool mayRegister = false;
  std::optional<fs::path> bundle;
  std::string greeting;  // the line the client must send back before its request
  bool greeted = false;
  std::string buffer;
  bool waiting = false;  // its answer waits for a daemon to stop
};

ZQJson errorAnswer(int code, const std::string& message) {
  return {{"error", {{"code", code}, {"message", message}}}};
}

class LaunchDaemon {
 public:
  explicit LaunchDaemon(Policy policy) : policy_(policy) {}

  int run() {
    if (!setUp()) return 1;
    while (!(shuttingDown_ && nothingRuns())) loopOnce();
    for (auto& [label, service] : services_) closeListeners(*service);
    ::unlink(ZQLaunchd::controlSocketPath().c_str());
    logLine("stopped");
    return 0;
  }

 private:
  // ---- set-up ----

  bool setUp() {
    sigset_t handled;
    sigemptyset(&handled);
    for (int signal : {SIGCHLD, SIGTERM, SIGINT, SIGHUP}) sigaddset(&handled, signal);
    ::sigprocmask(SIG_BLOCK, &handled, nullptr);
    signals_ = Fd(::signalfd(-1, &handled, SFD_CLOEXEC | SFD_NONBLOCK));

    // Fixed modes whatever the umask we were started with: other users reach the sockets but may
    // never add or replace anything in these folders, nor in the folders made above them.
    for (const fs::path& folder : {ZQPlatform::runDirectory(), ZQLaunchd::machServiceDirectory(), ZQLaunchd::stateDirectory()}) {
      ZQCreateFolders(folder, 0755);
      ::chmod(folder.c_str(), 0755);
    }
    lock_ = Fd(::open(ZQLaunchd::lockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (!lock_ || ::flock(lock_.get(), LOCK_EX | LOCK_NB) != 0) {
      logLine("another zq-launchd serves %s", ZQPlatform::root().c_str());
      return false;
    }
    // A request counts only when the process that connected wrote it: credentials on every byte.
    control_ = listenOn(ZQLaunchd::controlSocketPath());
    if (!control_) {
      logLine("cannot listen on %s: %s", ZQLaunchd::controlSocketPath().c_str(), std::strerror(errno));
      return false;
    }
    std::string found;
    registry_ = ZQLaunchdRegistry::recover(found);
    if (!found.empty()) logLine("%s", found.c_str());
    for (const auto& [label, record] : registry_.services) {
      auto service = std::make_unique<Service>(record.job, record.endedNormally);
      service->enabled = record.state == ZQLaunchdState::enabled;
      service->refusal = record.refusal;
      if (service->enabled && !openListeners(*service)) {
        logLine("%s: cannot listen on its services", label.c_str());
      } else if (service->enabled && service->schedule.managerStarted()) {
        logLine("%s: kept alive; starting it", label.c_str());
      }
      services_.emplace(label, std::move(service));
    }
    logLine("serving %s (approval: %s)", ZQPlatform::root().c_str(), policy_ == Policy::admin ? "admin" : "automatic");
    return true;
  }

  // A listening socket at `path`, replacing whatever socket was left there; it carries credentials
  // from the start, so even what a client writes before it is accepted names its writer.
  static Fd listenOn(const fs::path& path) {
    if (!ZQUnixSocketAddress(path)) return Fd();
    ::unlink(path.c_str());
    auto fd = ZQListenUnixSocket(path, {.mode = 0666, .backlog = 128, .passCredentials = true});
    return fd ? std::move(*fd) : Fd();
  }

  // ---- the loop ----

  bool nothingRuns() const {
    for (const auto& [label, service] : services_)
      if (service->pid) return false;
    for (const auto& service : retired_)
      if (service->pid) return false;
    return true;
  }

  void loopOnce() {
    std::vector<pollfd> fds;
    std::vector<std::function<void()>> handlers;
    const auto watch = [&](int fd, std::function<void()> handler) {
      fds.push_back({fd, POLLIN, 0});
      handlers.push_back(std::move(handler));
    };
    watch(signals_.get(), [this] { handleSignals(); });
    if (!shuttingDown_) {
      watch(control_.get(), [this] { acceptControl(); });
      for (auto& [label, service] : services_) {
        if (service->pid || service->schedule.due() || !service->enabled) continue;
        for (auto& listener : service->listeners)
          watch(listener.fd.get(), [this, label = label] { demand(label); });
      }
    }
    for (auto& [fd, connection] : connections_)
      if (!connection.waiting) watch(fd, [this, fd = fd] { readControl(fd); });

    const double now = ZQSystemUptime();
    double next = INFINITY;
    forEachService([&](Service& service) {
      if (const auto due = service.schedule.due()) next = std::min(next, *due);
      if (service.killAt) next = std::min(next, *service.killAt);
    });
    for (const auto& [fd, connection] : connections_)
      if (!connection.waiting) next = std::min(next, connection.openedAt + controlRequestTimeout);
    const int timeout = std::isinf(next) ? -1 : static_cast<int>(std::ceil(std::max(0.0, next - now) * 1000));
    if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) {
      logLine("poll: %s", std::strerror(errno));
      return;
    }
    for (std::size_t i = 0; i < fds.size(); ++i)
      if (fds[i].revents) handlers[i]();
    fireTimers();
  }

  void forEachService(const std::function<void(Service&)>& body) {
    for (auto& [label, service] : services_) body(*service);
    for (auto& service : retired_) body(*service);
  }

  void fireTimers() {
    const double now = ZQSystemUptime();
    std::erase_if(connections_, [&](const auto& entry) {
      return !entry.second.waiting && entry.second.openedAt + controlRequestTimeout <= now;
    });
    forEachService([&](Service& service) {
      if (service.killAt && *service.killAt <= now && service.pid) {
        logLine("%s: pid %d did not exit in %d s; killing it", service.job.label.c_str(), service.pid,
                service.job.exitTimeout);
        ::kill(service.pid, SIGKILL);
        service.killAt.reset();
      }
    });
    for (auto& [label, service] : services_) {
      const auto due = service->schedule.due();
      if (!due || *due > now) continue;
      if (service->schedule.fire(hasWaitingConnections(*service)) && !service->pid && service->enabled && !shuttingDown_)
        start(*service);
    }
  }

  // ---- signals and children ----

  void handleSignals() {
    signalfd_siginfo info{};
    while (::read(signals_.get(), &info, sizeof info) == sizeof info) {
      if (info.ssi_signo == SIGCHLD) {
        reap();
      } else if (!shuttingDown_) {
        logLine("shutting down on signal %u", info.ssi_signo);
        shuttingDown_ = true;
        forEachService([this](Service& service) { stop(service); });
      }
    }
  }

  void reap() {
    int status = 0;
    for (pid_t pid; (pid = ::waitpid(-1, &status, WNOHANG)) > 0;) {
      if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
        logLine("pid %d exited with status %d", pid, WEXITSTATUS(status));
      else if (WIFSIGNALED(status))
        logLine("pid %d ended by signal %d", pid, WTERMSIG(status));
      for (auto& [label, service] : services_)
        if (service->pid == pid) exited(*service, status);
      for (auto it = retired_.begin(); it != retired_.end();) {
        if ((*it)->pid == pid) {
          exited(**it, status);
          it = retired_.erase(it);
        } else {
          ++it;
        }
      }
    }
  }

  // A daemon the manager stops (unregistered, replaced, or at shutdown) is no longer enabled or is
  // shutting down with the manager: only ends nobody asked for lead to a restart.
  void exited(Service& service, int status) {
    service.pid = 0;
    service.killAt.reset();
    for (int fd : service.repliesOnExit) answer(fd, ZQJson::object());
    service.repliesOnExit.clear();
    const bool normally = ZQLaunchdJob::endedNormally(status);
    const bool restarts = !shuttingDown_ && service.enabled;
    service.schedule.ended(normally, restarts, restarts && hasWaitingConnections(service));
    if (normally) saveRegistry();  // a start recorded the run as not ended
    if (restarts && service.job.keepsAliveAfter(status))
      logLine("%s: kept alive; starting it again", service.job.label.c_str());
  }

  void stop(Service& service) {
    service.schedule.stopped();
    if (!service.pid || service.killAt) return;
    ::kill(service.pid, SIGTERM);
    service.killAt = ZQSystemUptime() + service.job.exitTimeout;
  }

  // ---- starting ----

  static bool hasWaitingConnections(const Service& service) {
    for (const auto& listener : service.listeners)
      if (readable(listener.fd.get())) return true;
    return false;
  }

  void demand(const std::string& label) {
    const auto it = services_.find(label);
    if (it == services_.end() || it->second->pid || it->second->schedule.due()) return;  // already handled
    if (it->second->schedule.demanded()) start(*it->second);
  }

  struct Refusal {
    ZQLaunchdRefusal kind;
    std::string text;  // for the log
  };

  // Why the job may not run now, or none.
  static std::optional<Refusal> refusal(const ZQLaunchdJob& job) {
    if (auto reason = ZQLaunchdUnsafeReason(job.program)) {
      std::error_code error;
      const bool missing = !fs::exists(fs::symlink_status(job.program, error));
      return Refusal{missing ? ZQLaunchdRefusal::missing : ZQLaunchdRefusal::unsafe, "unsafe program path: " + *reason};
    }
    for (const fs::path& path : {job.bundle, job.program}) {
      const auto code = SecStaticCodeCreateWithPath(path);
      const SecStatus status = code ? SecStaticCodeCheckValidity(*code) : SecStatus::notCode;
      if (status != SecStatus::success)
        return Refusal{ZQLaunchdRefusal::signature, path.string() + ": " + SecStatusDescription(status)};
    }
    return std::nullopt;
  }

  void start(Service& service) {
    const auto refused = refusal(service.job);
    if (refused) {
      service.schedule.refused();
      // Said once, not at every retry.
      if (service.refusal != refused->kind || service.refusalText != refused->text) {
        logLine("%s: not started: %s", service.job.label.c_str(), refused->text.c_str());
        service.refusalText = refused->text;
        if (std::exchange(service.refusal, refused->kind) != refused->kind) saveRegistry();
      }
      // The clients that wait would wait for nothing: let them see the connection end.
      for (auto& listener : service.listeners)
        while (readable(listener.fd.get()) && Fd(::accept4(listener.fd.get(), nullptr, nullptr, SOCK_CLOEXEC))) {
        }
      return;
    }

    std::vector<std::string> environment = {"PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
                                            "LISTEN_FDS=" + std::to_string(service.listeners.size())};
    std::string names;
    for (const auto& listener : service.listeners) names += (names.empty() ? "" : ":") + listener.name;
    environment.push_back("LISTEN_FDNAMES=" + names);
    for (char** variable = environ; *variable; ++variable) {
      const std::string_view text = *variable;
      if (text.starts_with("ZQ_") || text.starts_with("ASAN_OPTIONS=") || text.starts_with("UBSAN_OPTIONS=") ||
          text.starts_with("LSAN_OPTIONS="))
        environment.emplace_back(text);
    }
    std::vector<int> sockets;
    for (const auto& listener : service.listeners) sockets.push_back(listener.fd.get());
    const std::string program = service.job.program.string();
    const pid_t parent = ::getpid();

    const pid_t pid = ::fork();
    if (pid < 0) {
      logLine("%s: fork: %s", service.job.label.c_str(), std::strerror(errno));
      return;
    }
    if (pid == 0) runChild(program, sockets, environment, parent);
    service.schedule.started();
    service.pid = pid;
    logLine("%s: started %s as pid %d", service.job.label.c_str(), program.c_str(), pid);
    // Saved before the run can end: should the manager end first, the run did not end normally.
    service.refusal.reset();
    service.refusalText.clear();
    saveRegistry();
  }

  // In the child: a clean process, as a daemon expects to start.
  [[noreturn]] static void runChild(const std::string& program, const std::vector<int>& sockets,
                                    std::vector<std::string> environment, pid_t parent) {
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int signal = 1; signal < NSIG; ++signal) ::signal(signal, SIG_DFL);
    // Should the manager die, its daemons are told to finish (and hand back what they hold).
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(0);
    ::setsid();
    if (::chdir("/") != 0) ::_exit(127);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, STDIN_FILENO);
    ::dup2(STDERR_FILENO, STDOUT_FILENO);
    // Move the sockets above any fd they could collide with, then down to 3, 4, ...
    const int first = 3, count = static_cast<int>(sockets.size());
    std::vector<int> moved;
    for (int fd : sockets) moved.push_back(::fcntl(fd, F_DUPFD, first + count + 16));
    for (int i = 0; i < count; ++i) ::dup2(moved[i], first + i);
    ::close_range(first + count, ~0U, 0);
    environment.push_back("LISTEN_PID=" + std::to_string(::getpid()));
    std::vector<char*> envp;
    for (auto& variable : environment) envp.push_back(variable.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    ::execve(program.c_str(), argv, envp.data());
    ::_exit(127);
  }

  // ---- listeners ----

  bool openListeners(Service& service) {
    closeListeners(service);
    ZQCreateFolders(ZQLaunchd::machServiceDirectory(), 0755);
    for (const auto& name : service.job.machServices) {
      const fs::path path = ZQLaunchd::machServiceSocketPath(name);
      // Clients that connect before the daemon runs must already be set up to carry their
      // credentials: the daemon takes only messages written by the process it checked.
      Fd fd = listenOn(path);
      if (!fd) {
        logLine("%s: cannot listen on %s: %s", service.job.label.c_str(), path.c_str(), std::strerror(errno));
        closeListeners(service);
        return false;
      }
      service.listeners.push_back({name, path, std::move(fd)});
    }
    return true;
  }

  void closeListeners(Service& service) {
    for (auto& listener : service.listeners) ::unlink(listener.path.c_str());
    service.listeners.clear();
  }

  // ---- the control socket ----

  void acceptControl() {
    Fd fd(::accept4(control_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!fd || connections_.size() >= maximumControlConnections) return;
    const auto peer = ZQSocketPeerOf(fd.get());
    if (!peer) return;
    const auto sameUser = std::count_if(connections_.begin(), connections_.end(),
                                        [&](const auto& entry) { return entry.second.uid == peer->uid; });
    if (static_cast<std::size_t>(sameUser) >= maximumControlConnectionsPerUser) return;
    Connection connection;
    connection.openedAt = ZQSystemUptime();
    connection.pid = peer->pid;
    connection.uid = peer->uid;
    connection.startTime = ZQProcessStartTime(peer->pid);
    connection.mayRegister = peer->uid == 0 || peer->uid == SCDynamicStoreCopyConsoleUser();
    if (connection.mayRegister) connection.bundle = callerBundle(connection);
    // The check is done: anything the client wrote before it may have been written by other code,
    // which then exec'd the code we found. A client speaks only after our greeting, and answers it.
    if (!ZQSocketQuiet(fd.get())) return;
    try {
      connection.greeting = ZQJSON::dump({{"hello", ZQUUID::random().uuidString()}}) + "\n";
    } catch (const std::exception&) {
      return;
    }
    if (!ZQSendAll(fd.get(), connection.greeting, MSG_DONTWAIT)) return;
    const int key = fd.get();
    connection.fd = std::move(fd);
    connections_.emplace(key, std::move(connection));
  }

  void readControl(int fd) {
    Connection& connection = connections_.at(fd);
    char buffer[4096];
    // The caller's bundle is judged by the process that connected: a request written by any other
    // (a child that inherited the socket) ends the connection unanswered.
    const ssize_t n = ZQReceiveFrom(fd, buffer, sizeof buffer, 0, {connection.pid, connection.uid});
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n <= 0) {
      connections_.erase(fd);
      return;
    }
    connection.buffer.append(buffer, static_cast<std::size_t>(n));
    if (!connection.greeted) {
      // The first line echoes the greeting; nothing is served before it.
      const std::size_t size = std::min(connection.buffer.size(), connection.greeting.size());
      if (connection.buffer.compare(0, size, connection.greeting, 0, size) != 0) {
        connections_.erase(fd);
        return;
      }
      if (size < connection.greeting.size()) return;
      connection.buffer.erase(0, size);
      connection.greeted = true;
    }
    const std::size_t end = connection.buffer.find('\n');
    if (end == std::string::npos) {
      if (connection.buffer.size() > ZQLaunchdMaximumMessage) connections_.erase(fd);
      return;
    }
    ZQJson request;
    try {
      request = ZQJSON::parse(std::string_view(connection.buffer).substr(0, end));
      const std::string op = ZQJSON::requiredString(request, "op");
      if ((op == "register" || op == "unregister") && !connection.mayRegister)
        return answer(fd, errorAnswer(SMAppServiceErrorNotPermitted,
                                      "Only the console user or an administrator (root) can register or unregister daemons."));
      if (op == "register") return answer(fd, registerJob(connection, ZQJSON::requiredString(request, "plist")));
      if (op == "unregister") return unregisterJob(fd, ZQJSON::requiredString(request, "plist"));
      if (op == "approve")
        return answer(fd, approve(connection, ZQJSON::optionalString(request, "bundle"), ZQJSON::optionalString(request, "label")));
      if (op == "list") return answer(fd, list());
      answer(fd, errorAnswer(SMAppServiceErrorInternalFailure, "Unknown request " + op + "."));
    } catch (const std::exception&) {
      answer(fd, errorAnswer(SMAppServiceErrorInternalFailure, "Invalid request."));
    }
  }

  void answer(int fd, const ZQJson& reply) {
    const auto it = connections_.find(fd);
    if (it == connections_.end()) return;
    const std::string line = ZQJSON::dump(reply) + "\n";
    // A short answer fits the socket buffer; a client that does not read it loses it.
    (void)ZQSendAll(fd, line, MSG_DONTWAIT);
    connections_.erase(it);
  }

  // The bundle whose sealed code the caller runs.
  static std::optional<fs::path> callerBundle(const Connection& connection) {
    SecSigningInformation information;
    if (SecCodeCopyGuestInformation(connection.pid, connection.startTime, information) != SecStatus::success)
      return std::nullopt;
    const auto bundle = ZQBundle::containing(information.executable);
    if (!bundle) return std::nullopt;
    std::error_code error;
    const fs::path path = fs::canonical(bundle->bundlePath(), error);
    return error ? std::nullopt : std::optional(path);
  }

  ZQJson registerJob(const Connection& connection, const std::string& plistName) {
    if (shuttingDown_) return errorAnswer(SMAppServiceErrorInternalFailure, "The launch-daemon manager is shutting down.");
    const auto& bundle = connection.bundle;
    if (!bundle)
      return errorAnswer(SMAppServiceErrorNotPermitted, "The caller does not run validly sealed code from an application bundle.");
    const auto job = ZQLaunchdJob::load(*bundle, plistName);
    if (!job)
      return errorAnswer(job.error().kind == ZQLaunchdJobError::Kind::notFound ? SMAppServiceErrorPlistNotFound
                                                                               : SMAppServiceErrorInvalidPlist,
                         job.error().message);
    if (const auto reason = ZQLaunchdUnsafeReason(job->program))
      return errorAnswer(SMAppServiceErrorUnsafeProgram, "The daemon cannot run as root from here: " + *reason + ".");
    if (const auto refused = refusal(*job))
      return errorAnswer(SMAppServiceErrorInvalidSignature, "The code signature is not valid: " + refused->text + ".");
    for (const auto& [label, other] : services_) {
      if (label == job->label) continue;
      for (const auto& name : job->machServices)
        if (std::find(other->job.machServices.begin(), other->job.machServices.end(), name) != other->job.machServices.end())
          return errorAnswer(SMAppServiceErrorServiceConflict, "The service " + name + " is already provided by " + label + ".");
    }

    const bool approved = policy_ == Policy::automatic || registry_.approvals.contains({job->label, job->bundle.string()});
    const auto existing = services_.find(job->label);
    if (existing != services_.end() && existing->second->job == *job) {
      Service& service = *existing->second;
      if (!service.enabled && approved) enable(service);
    } else {
      if (existing != services_.end()) retire(existing);
      auto service = std::make_unique<Service>(*job);
      Service& added = *service;
      services_.emplace(job->label, std::move(service));
      if (approved) enable(added);
      logLine("%s: registered from %s%s", job->label.c_str(), job->bundle.c_str(), approved ? "" : ", awaiting approval");
    }
    const Service& service = *services_.at(job->label);
    if (service.enabled && service.listeners.empty()) {
      retire(services_.find(job->label));
      saveRegistry();
      return errorAnswer(SMAppServiceErrorInternalFailure, "The daemon's service sockets cannot be created.");
    }
    registry_.lost = false;
    saveRegistry();
    return {{"status", service.enabled ? 1 : 2}};
  }

  void enable(Service& service) {
    service.enabled = openListeners(service);
  }

  // Takes a service out of the registry and stops its running instance. Returns the service while
  // that instance still has to exit, else none.
  Service* retire(std::map<std::string, std::unique_ptr<Service>>::iterator it) {
    std::unique_ptr<Service> service = std::move(it->second);
    services_.erase(it);
    closeListeners(*service);
    service->enabled = false;
    stop(*service);
    if (!service->pid) return nullptr;
    retired_.push_back(std::move(service));
    return retired_.back().get();
  }

  void unregisterJob(int fd, const std::string& plistName) {
    const auto bundle = connections_.at(fd).bundle;
    if (!bundle)
      return answer(fd, errorAnswer(SMAppServiceErrorNotPermitted, "The caller does not run validly sealed code from an application bundle."));
    const auto it = std::find_if(services_.begin(), services_.end(), [&](const auto& entry) {
      return entry.second->job.bundle == *bundle && entry.second->job.plistName == plistName;
    });
    if (it == services_.end()) return answer(fd, ZQJson::object());
    logLine("%s: unregistered", it->first.c_str());
    Service* service = retire(it);
    saveRegistry();
    if (!service) return answer(fd, ZQJson::object());
    connections_.at(fd).waiting = true;
    service->repliesOnExit.push_back(fd);
  }

  ZQJson approve(const Connection& connection, const std::optional<std::string>& bundle, const std::optional<std::string>& label) {
    if (connection.uid != 0) return errorAnswer(SMAppServiceErrorNotPermitted, "Only an administrator (root) can approve daemons.");
    ZQJson approved = ZQJson::array();
    std::error_code error;
    const fs::path bundlePath = bundle ? fs::weakly_canonical(*bundle, error) : fs::path();
    for (auto& [name, service] : services_) {
      if (service->enabled || (bundle && service->job.bundle != bundlePath) || (label && name != *label)) continue;
      registry_.approvals.emplace(name, service->job.bundle.string());
      enable(*service);
      if (service->enabled) approved.push_back(name);
    }
    saveRegistry();
    return {{"approved", approved}};
  }

  ZQJson list() const {
    ZQJson services = ZQJson::array();
    for (const auto& [label, service] : services_)
      services.push_back({{"label", label},
                          {"bundle", service->job.bundle.string()},
                          {"program", service->job.program.string()},
                          {"state", service->enabled ? "enabled" : "requiresApproval"},
                          {"pid", service->pid}});
    return {{"services", services}};
  }

  void saveRegistry() {
    registry_.services.clear();
    for (const auto& [label, service] : services_)
      registry_.services[label] = {service->job, service->enabled ? ZQLaunchdState::enabled : ZQLaunchdState::requiresApproval,
                                   service->schedule.endedNormally(), service->refusal};
    if (!registry_.save()) logLine("cannot write the registry %s", ZQLaunchd::registryPath().c_str());
  }

  Policy policy_;
  Fd signals_, lock_, control_;
  bool shuttingDown_ = false;
  ZQLaunchdRegistry registry_;
  std::map<std::string, std::unique_ptr<Service>> services_;
  std::vector<std::unique_ptr<Service>> retired_;
  std::map<int, Connection> connections_;
};

// <platform root>/etc/zq/launchd.conf: "policy = admin" (the default) or "policy = automatic";
// blank lines and lines starting with '#' are ignored.
std::optional<Policy> readPolicy() {
  // A missing or unreadable file leaves the stricter default.
  std::istringstream file(ZQReadFile(ZQLaunchd::configPath(), 64 * 1024).value_or(""));
  Policy policy = Policy::admin;
  std::string line;
  while (std::getline(file, line)) {
    const auto trim = [](std::string text) {
      const auto first = text.find_first_not_of(" \t\r");
      const auto last = text.find_last_not_of(" \t\r");
      return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
    };
    line = trim(line);
    if (line.empty() || line.front() == '#') continue;
    const auto equals = line.find('=');
    const std::string key = trim(line.substr(0, equals));
    const std::string value = equals == std::string::npos ? std::string() : trim(line.substr(equals + 1));
    if (key == "policy" && (value == "admin" || value == "automatic")) {
      policy = value == "admin" ? Policy::admin : Policy::automatic;
    } else {
      logLine("%s: cannot understand \"%s\"", ZQLaunchd::configPath().c_str(), line.c_str());
      return std::nullopt;
    }
  }
  return policy;
}

}  // namespace

int main(int argc, char**) {
  ZQIgnoreClosedOutput();
  if (argc != 1) {
    std::fputs("usage: zq-launchd (the platform root is $ZQ_PLATFORM_ROOT, else /)\n", stderr);
    return 2;
  }
  const auto policy = readPolicy();
  if (!policy) return 1;
  return LaunchDaemon(*policy).run();
}
