#include "ZQFanHelper.h"

#include <unistd.h>

#include <csignal>
#include <random>
#include <string_view>

#include "OSLog.h"
#include "ZQFanHelperIdentity.h"
#include "ZQFanLocalization.h"
#include "ZQJSONCoding.h"
#include "ZQSMCValue.h"

namespace {

constexpr std::string_view daemonGoneText = "控制服务已退出。";

const OSLog& helperLog() {
  static const OSLog log("com.quillmere.Ventora", "FanControl");
  return log;
}

ZQFanHelperDaemon::PeerID randomPeerID() {
  static std::mutex mutex;
  static std::random_device device;  // the kernel's random source
  std::lock_guard lock(mutex);
  ZQFanHelperDaemon::PeerID id;
  for (std::size_t i = 0; i < id.size(); i += 4) {
    const auto word = device();
    for (std::size_t j = 0; j < 4; ++j) id[i + j] = static_cast<std::uint8_t>(word >> (8 * j));
  }
  return id;
}

std::string message(ZQFanError::Kind kind) { return ZQFanError(kind).errorDescription(); }

}  // namespace

// The object exported on one connection: forwards each call, with the peer's identifier, to the
// daemon, or drops it (no reply at all) when the daemon is gone; the caller's own time-out ends it.
class ZQFanHelperPeer final : public ZQFanHelperProtocol {
 public:
  ZQFanHelperPeer(std::weak_ptr<ZQFanHelperDaemon> daemon, ZQFanHelperDaemon::PeerID id) : daemon_(std::move(daemon)), id_(id) {}

  void apply(std::vector<std::uint8_t> request, TextReply reply) override {
    if (auto daemon = daemon_.lock()) daemon->apply(std::move(request), id_, std::move(reply));
  }
  void heartbeat(HeartbeatReply reply) override {
    if (auto daemon = daemon_.lock()) daemon->heartbeat(id_, std::move(reply));
  }
  void restore(TextReply reply) override {
    if (auto daemon = daemon_.lock()) daemon->restore(id_, std::move(reply));
  }

 private:
  std::weak_ptr<ZQFanHelperDaemon> daemon_;
  ZQFanHelperDaemon::PeerID id_;
};

ZQFanHelperDaemon::ZQFanHelperDaemon(std::unique_ptr<ZQFanControlSession> session, ZQFanHelperEnvironment environment)
    : environment_(std::move(environment)), session_(std::move(session)) {}

ZQFanHelperDaemon::~ZQFanHelperDaemon() = default;

ZQFanHelperDaemon::Running::~Running() {
  termination.reset();
  if (listener) listener->invalidate();
}

// MARK: - Start-up

void ZQFanHelperDaemon::run() { run(ZQFanHelperEnvironment::standard()); }

void ZQFanHelperDaemon::run(ZQFanHelperEnvironment environment) {
  auto running = start(std::move(environment));
  if (!running) return;
  dispatchMain();
}

std::optional<ZQFanHelperDaemon::Running> ZQFanHelperDaemon::start(ZQFanHelperEnvironment environment) {
  const OSLog& log = helperLog();
  const uid_t euid = environment.effectiveUserID();
  os_log(log, "Fan helper starting; pid=%{public}d euid=%{public}u", ::getpid(), euid);
  const auto rejected = [&] {
    os_log_error(log, "Fan helper rejected startup: missing root privilege or containing-app signature");
  };
  if (euid != 0) {
    rejected();
    return std::nullopt;
  }

  // The controller first: opening it hands back what a helper that died left forced, before the
  // application's seal is hashed (which takes long for a large bundle) and before any client is
  // waited for. A helper killed soon after it starts has then done what it was started for.
  std::shared_ptr<ZQFanHardwareControl> hardware;
  try {
    hardware = environment.openHardware();
    if (!hardware) throw ZQFanError(ZQFanError::unavailable);
  } catch (const ZQFanHandBackPending& error) {
    // An exit with status 0 would be the end of it: the manager keeps alive only a helper that failed.
    os_log_error(log, "Fan helper cannot open AppleSMC: %{public}s", error.what());
    os_log_error(log, "Fan helper stopping with the fans not handed back; exit status %{public}d", unfinishedHandBackStatus);
    environment.exitProcess(unfinishedHandBackStatus);
    return std::nullopt;
  } catch (const std::exception& error) {
    os_log_error(log, "Fan helper cannot open AppleSMC: %{public}s", ZQErrorMessage(error));
    return std::nullopt;
  }

  const auto requirement = environment.applicationRequirement();
  if (!requirement) {
    rejected();
    return std::nullopt;
  }

  auto codeSigning = environment.codeSigning;
  Running running;
  running.daemon = std::make_shared<ZQFanHelperDaemon>(std::make_unique<ZQFanControlSession>(std::move(hardware)),
                                                       std::move(environment));
  running.listener = NSXPCListener::makeWithMachServiceName(std::string(ZQFanHelperIdentity::name), std::move(codeSigning));
  // Only this exact build of the application may connect; others are refused before the delegate.
  running.listener->setConnectionCodeSigningRequirement(*requirement);
  // Other users are refused before their code is looked at: checking it would cost us, not them.
  running.listener->setUserFilter([weak = std::weak_ptr<ZQFanHelperDaemon>(running.daemon)](uid_t uid) {
    const auto daemon = weak.lock();
    if (!daemon || !daemon->admitsUser(uid)) return false;
    daemon->contacted();  // while its code is checked, the client is not a peer yet
    return true;
  });
  running.listener->setDelegate(running.daemon);

  // From here on SIGTERM no longer ends the process by itself: the fans go back first. Installed
  // before anyone can connect, so no request is ever served while SIGTERM would still kill outright.
  std::weak_ptr<ZQFanHelperDaemon> weak = running.daemon;
  running.termination = std::make_unique<DispatchSourceSignal>(running.daemon->queue_, SIGTERM, [weak] {
    if (auto daemon = weak.lock()) daemon->terminate();
  });
  running.termination->resume();

  running.daemon->startTimer();
  running.listener->activate();
  return running;
}

void ZQFanHelperDaemon::startTimer() {
  std::weak_ptr<ZQFanHelperDaemon> weak = weak_from_this();
  timer_ = std::make_unique<DispatchSourceTimer>(queue_, tickInterval, tickInterval, [weak] {
    if (auto daemon = weak.lock()) daemon->tick();
  });
  timer_->resume();
}

// When the session ends control on its own (watchdog, a failed re-application, readings it cannot
// trust), the fans are the system's again and nobody owns them: the next request is served. The
// former owner keeps hearing why on its heartbeats until it acts again or leaves.
void ZQFanHelperDaemon::tick() {
  const double now = environment_.uptime();
  if (terminatingSince_) return retryTermination(now);
  const bool controlled = session_->request().has_value();
  session_->tick(now);
  if (controlled && !session_->request() && owner_) {
    released_ = Released{*owner_, session_->lastError()};
    owner_.reset();
  }
  endWhenIdle(now);
}

void ZQFanHelperDaemon::contacted() {
  queue_.async([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->idleSince_.reset();
  });
}

// A helper nobody connects to (one the manager started to hand back what a dead one left, or one
// whose clients were all refused) ends like one whose last client left: once the fans are back.
void ZQFanHelperDaemon::endWhenIdle(double now) {
  if (!peers_.empty()) {
    idleSince_.reset();
    return;
  }
  if (!idleSince_) idleSince_ = now;
  if (now - *idleSince_ < idleInterval) return;
  try {
    session_->restore();
  } catch (...) {
    idleSince_ = now - idleInterval + 1;  // tried again a second later
    return;
  }
  environment_.exitProcess(0);
}

void ZQFanHelperDaemon::terminate() {
  if (terminatingSince_) return;
  try {
    session_->restore();
  } catch (const std::exception& error) {
    // Whoever stops us gets no normal end while fans stay forced: the manager starts a helper again.
    os_log_error(helperLog(), "Fan helper stopping could not hand the fans back (%{public}s); retrying",
                 ZQErrorMessage(error));
    owner_.reset();
    terminatingSince_ = lastTerminationTry_ = environment_.uptime();
    return;
  }
  environment_.exitProcess(0);
}

void ZQFanHelperDaemon::retryTermination(double now) {
  if (now - lastTerminationTry_ < ZQFanControlSession::holdInterval) return;
  lastTerminationTry_ = now;
  try {
    session_->restore();
  } catch (...) {
    if (now - *terminatingSince_ < terminationRetryInterval) return;
    os_log_error(helperLog(), "Fan helper stopping with the fans not handed back; exit status %{public}d",
                 unfinishedHandBackStatus);
    return environment_.exitProcess(unfinishedHandBackStatus);
  }
  os_log(helperLog(), "Fan helper stopping handed the fans back");
  environment_.exitProcess(0);
}

// MARK: - Connections

bool ZQFanHelperDaemon::admitsUser(uid_t uid) const {
  const uid_t console = environment_.consoleUser ? environment_.consoleUser() : 0;
  return console != 0 && uid == console;  // nobody at the console, or root, admits nobody
}

bool ZQFanHelperDaemon::shouldAcceptNewConnection(NSXPCListener&, const std::shared_ptr<NSXPCConnection>& connection) {
  if (!admitsUser(connection->effectiveUserIdentifier())) return false;

  const PeerID id = randomPeerID();
  queue_.sync([&] { peers_.insert(id); });

  connection->setExportedInterface(ZQFanHelperProtocol::interface());
  connection->setExportedObject<ZQFanHelperProtocol>(std::make_shared<ZQFanHelperPeer>(weak_from_this(), id));
  std::weak_ptr<ZQFanHelperDaemon> weak = weak_from_this();
  const auto gone = [weak, id] {
    if (auto daemon = weak.lock()) daemon->disconnected(id);
  };
  connection->setInvalidationHandler(gone);
  connection->setInterruptionHandler(gone);
  connection->resume();
  return true;
}

// MARK: - Requests, on the queue

void ZQFanHelperDaemon::apply(std::vector<std::uint8_t> data, PeerID id, ZQFanHelperProtocol::TextReply reply) {
  queue_.async([weak = weak_from_this(), data = std::move(data), id, reply = std::move(reply)] {
    auto self = weak.lock();
    if (!self || self->terminatingSince_) return reply(ZQFanLocalization::string(daemonGoneText));
    if (self->owner_ && *self->owner_ != id) return reply(message(ZQFanError::conflict));
    if (data.size() > maximumRequestSize) return reply(message(ZQFanError::invalidRequest));
    ZQFanControlRequest request;
    try {
      request = ZQFanControlRequest::fromJSON(ZQJSON::parse(std::string_view(reinterpret_cast<const char*>(data.data()), data.size())));
    } catch (const std::exception&) {
      return reply(message(ZQFanError::invalidRequest));
    }

    self->owner_ = id;  // before anything is applied: a failed apply still makes the caller owner
    if (self->released_ && self->released_->peer == id) self->released_.reset();
    try {
      self->session_->apply(request, self->environment_.uptime());
    } catch (const ZQSMCFailure& failure) {
      os_log_error(helperLog(), "Fan command failed: %{public}s", failure.diagnosticDescription());
      return reply(failure.errorDescription());
    } catch (const std::exception& error) {
      os_log_error(helperLog(), "Fan command failed: %{public}s", ZQErrorMessage(error));
      return reply(ZQErrorMessage(error));
    } catch (...) {
      const std::string text = message(ZQFanError::unavailable);
      os_log_error(helperLog(), "Fan command failed: %{public}s", text);
      return reply(text);
    }
    self->session_->heartbeat(self->environment_.uptime());
    reply(std::nullopt);
  });
}

void ZQFanHelperDaemon::heartbeat(PeerID id, ZQFanHelperProtocol::HeartbeatReply reply) {
  queue_.async([weak = weak_from_this(), id, reply = std::move(reply)] {
    auto self = weak.lock();
    if (!self) return reply(std::nullopt, ZQFanLocalization::string(daemonGoneText));
    if (self->owner_ != id) {
      const bool released = self->released_ && self->released_->peer == id;
      return reply(std::string(ZQFanMode(ZQFanMode::system).rawValue()), released ? self->released_->reason : std::nullopt);
    }
    self->session_->heartbeat(self->environment_.uptime());
    const auto& request = self->session_->request();
    const ZQFanMode mode = request ? request->mode : ZQFanMode(ZQFanMode::system);
    reply(std::string(mode.rawValue()), self->session_->lastError());
  });
}

void ZQFanHelperDaemon::restore(PeerID id, ZQFanHelperProtocol::TextReply reply) {
  queue_.async([weak = weak_from_this(), id, reply = std::move(reply)] {
    auto self = weak.lock();
    if (!self) return reply(ZQFanLocalization::string(daemonGoneText));
    if (self->owner_ && *self->owner_ != id) return reply(message(ZQFanError::conflict));
    try {
      self->session_->restore();
    } catch (const std::exception& error) {
      return reply(ZQErrorMessage(error));  // the owner stays
    } catch (...) {
      return reply(message(ZQFanError::unavailable));
    }
    self->owner_.reset();
    if (self->released_ && self->released_->peer == id) self->released_.reset();
    reply(std::nullopt);
  });
}

void ZQFanHelperDaemon::disconnected(PeerID id) {
  queue_.async([weak = weak_from_this(), id] {
    auto self = weak.lock();
    if (!self) return;
    self->peers_.erase(id);
    if (self->released_ && self->released_->peer == id) self->released_.reset();
    if (self->owner_ == id) {
      try {
        self->session_->restore();
      } catch (...) {
        // The session's tick retries the release every second.
      }
      self->owner_.reset();
    }
    if (!self->peers_.empty()) return;
    try {
      self->session_->restore();
    } catch (...) {
      return;  // keep serving: the tick retries, and the next connection is served normally
    }
    self->environment_.exitProcess(0);
  });
}
