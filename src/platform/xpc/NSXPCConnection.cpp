/*
 * Runs either end of a message connection over a Unix socket: an object holds client_ or server_
 * state, and callbacks of its channel drive it. On the calling side, messages wait in queued until
 * the server's hello has been checked, then go out in order, with their handlers kept in pending
 * by id. On the listening side, admit checks the peer and sends a hello carrying a nonce, and
 * serverFrame passes requests to the exported object once the client has echoed that nonce. mutex_
 * guards the shared state; user handlers are taken out under it and run after it is released.
 * clientClosed and serverClosed settle what is left when the channel ends.
 */
#include "NSXPCConnection.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <vector>

#include "XPCChannel.h"
#include "XPCServer.h"
#include "XPCWire.h"
#include "ZQPlatformPaths.h"
#include "ZQUUID.h"

namespace fs = std::filesystem;

// MARK: - Details of each side

struct NSXPCConnection::Client {
  // Moves forward only: startClient sets connecting, a valid hello sets ready, and clientClosed or
  // the destructor sets ended. Messages sent while idle or connecting are queued.
  enum class Phase { idle, connecting, ready, ended };
  // The two possible outcomes of one message. The entry leaves the map when either is taken, so
  // the other cannot run as well.
  struct Pending {
    std::function<void(const XPCArguments&)> reply;
    std::function<void(NSXPCConnectionError)> error;
  };
  std::string path;
  std::shared_ptr<const NSXPCCodeSigning> signing;
  std::optional<std::string> requirement;
  Phase phase = Phase::idle;
  // Stays true after the phase becomes ended, so clientClosed can tell a lost connection from one
  // that was never established.
  bool wasReady = false;
  uid_t peerUID = 0;
  pid_t peerPID = 0;
  // An id is used up even when its message cannot be encoded. Gaps do no harm, since replies are
  // matched by lookup and not by sequence.
  std::uint64_t nextID = 1;
  std::map<std::uint64_t, Pending> pending;
  std::vector<std::string> queued;  // payloads waiting for the server's announcement
  // Set before the channel is closed, so clientClosed reports this reason and not a general one;
  // later messages fail with it too.
  std::optional<NSXPCConnectionError> failure;
};

struct NSXPCReply::State {
  // Weak, so a reply that the exported object keeps for later does not keep the connection alive.
  std::weak_ptr<NSXPCConnection> connection;
  std::uint64_t id = 0;
  std::atomic<bool> used{false};
};

void NSXPCReply::operator()(XPCArguments arguments) const {
  // exchange returns the previous value, so when several threads answer the same message only the
  // first gets past here.
  if (!state_ || state_->used.exchange(true)) return;
  if (auto connection = state_->connection.lock()) connection->sendReply(state_->id, arguments);
}

// Holds the connection strongly, so a proxy keeps it alive. The error handler is copied into each
// message, and one handler can therefore run once for every message that fails.
class XPCClientSender final : public NSXPCRemoteSender {
 public:
  XPCClientSender(std::shared_ptr<NSXPCConnection> connection, std::function<void(NSXPCConnectionError)> error)
      : connection_(std::move(connection)), error_(std::move(error)) {}
  void send(std::string selector, XPCArguments arguments, std::function<void(const XPCArguments&)> reply) override {
    connection_->sendMessage(std::move(selector), std::move(arguments), std::move(reply), error_);
  }
  void fail(NSXPCConnectionError error) override {
    if (error_) error_(error);
  }

 private:
  std::shared_ptr<NSXPCConnection> connection_;
  std::function<void(NSXPCConnectionError)> error_;
};

namespace {

// Only root can have made the socket: its folder and every folder above it belong to root, and none
// is writable by others (except sticky folders such as /tmp, where nobody can replace root's entries).
bool inRootOwnedFolder(const fs::path& socketPath) {
  std::error_code error;
  // Resolves symbolic links first, so the walk below sees the real folders. A folder that does not
  // exist counts as not owned by root.
  const fs::path folder = fs::canonical(socketPath.parent_path(), error);
  if (error) return false;
  bool first = true;
  // Climbs from the folder to the root: /run/zq/xpc, /run/zq, /run, then /, whose parent is itself
  // and ends the loop.
  for (fs::path p = folder;; p = p.parent_path()) {
    struct stat info {};
    if (::lstat(p.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != 0) return false;
    const bool writableByOthers = (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    // Mode 0755 passes anywhere and 0775 nowhere. Mode 1777 passes for a folder higher up but not
    // for the socket's own folder, because the sticky bit stops others from replacing entries but
    // not from adding a socket of their own.
    if (writableByOthers && (first || !(info.st_mode & S_ISVTX))) return false;
    first = false;
    if (p == p.parent_path()) return true;
  }
}

// Calls a handler of the connection's user; one that throws must not keep the others from running.
template <class Handler, class... Arguments>
void callSafely(const Handler& handler, Arguments&&... arguments) {
  if (!handler) return;
  try {
    handler(std::forward<Arguments>(arguments)...);
  } catch (...) {
  }
}

}  // namespace

// MARK: - Common

std::string NSXPCConnection::servicePath(const std::string& name) {
  // A slash would lead out of the service folder, and an embedded NUL would cut the path short in
  // a system call. A name such as "helper" gives xpc/helper.socket under the run directory.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos)
    return {};
  return (ZQPlatform::runDirectory() / "xpc" / (name + ".socket")).string();
}

// The weak pointers in the channel's callbacks have expired by now, so clientClosed and
// serverClosed can no longer be reached; the handlers they would have run must be collected here.
NSXPCConnection::~NSXPCConnection() {
  // Whoever drops the last reference, every outstanding message still gets its error handler and the
  // invalidation handler runs once, on the connection's thread.
  std::function<void()> last;
  {
    std::lock_guard lock(mutex_);
    invalidated_ = true;
    if (client_ && client_->phase != Client::Phase::ended) {
      client_->phase = Client::Phase::ended;
      std::vector<std::function<void(NSXPCConnectionError)>> errors;
      for (auto& [id, pending] : client_->pending) errors.push_back(std::move(pending.error));
      client_->pending.clear();
      // The closure owns the handlers and refers to no member, because it may run after this
      // object is gone.
      last = [errors = std::move(errors), invalidation = std::move(invalidationHandler_)] {
        for (const auto& error : errors) callSafely(error, NSXPCConnectionError::invalid);
        callSafely(invalidation);
      };
    } else if (server_ && server_->admitted) {
      // Only an admitted connection has an invalidation handler to run; a refused one ends
      // silently.
      server_->admitted = false;
      last = std::move(invalidationHandler_);
    }
    interruptionHandler_ = nullptr;
  }
  // A connection that never connected has no thread yet, so a channel without a socket is made
  // just to run the handlers.
  if (last && !channel_) channel_ = std::make_unique<XPCChannel>(ZQFileDescriptor(), XPCChannel::Callbacks{});
  if (channel_) {
    // Posted before close, so the handlers are already waiting when the shutdown begins.
    if (last) channel_->post(std::move(last));
    channel_->close();
    channel_.reset();
  }
}

uid_t NSXPCConnection::effectiveUserIdentifier() const {
  std::lock_guard lock(mutex_);
  if (server_) return server_->uid;
  return client_ ? client_->peerUID : 0;
}

pid_t NSXPCConnection::processIdentifier() const {
  std::lock_guard lock(mutex_);
  if (server_) return server_->pid;
  return client_ ? client_->peerPID : 0;
}

void NSXPCConnection::setExportedInterface(std::shared_ptr<const NSXPCInterface> interface) {
  std::lock_guard lock(mutex_);
  exportedInterface_ = std::move(interface);
}

// The pointer loses its type here, so the type is stored beside it; serverFrame compares that with
// the interface's protocol before using the object.
void NSXPCConnection::setExportedObject(std::shared_ptr<void> object, std::type_index type) {
  std::lock_guard lock(mutex_);
  exportedObject_ = std::move(object);
  exportedType_ = type;
}

void NSXPCConnection::setRemoteObjectInterface(std::shared_ptr<const NSXPCInterface> interface) {
  std::lock_guard lock(mutex_);
  remoteInterface_ = std::move(interface);
}

// Has an effect on the calling side only. Set it before the first message goes out after resume:
// it is read once when the socket connects and again when the hello arrives.
void NSXPCConnection::setCodeSigningRequirement(std::string requirement) {
  std::lock_guard lock(mutex_);
  if (client_) client_->requirement = std::move(requirement);
}

void NSXPCConnection::setInvalidationHandler(std::function<void()> handler) {
  std::lock_guard lock(mutex_);
  // After invalidate a new handler is ignored, while the one set earlier still waits to be run by
  // the closing callback.
  if (!invalidated_) invalidationHandler_ = std::move(handler);
}

void NSXPCConnection::setInterruptionHandler(std::function<void()> handler) {
  std::lock_guard lock(mutex_);
  if (!invalidated_) interruptionHandler_ = std::move(handler);
}

void NSXPCConnection::resume() {
  std::lock_guard lock(mutex_);
  if (resumed_ || invalidated_) return;
  resumed_ = true;
  if (server_ && channel_) channel_->startReading();
  // With nothing queued no connection is made yet; the first sendMessage then starts it.
  if (client_ && !client_->queued.empty() && !channel_) startClient();
}

void NSXPCConnection::startClient() {
  // Called with the lock held, once there is something to send after resume.
  {
    client_->phase = Client::Phase::connecting;
    // The connection owns the channel and the channel owns these callbacks, so a strong pointer
    // here would form a cycle and neither would be freed.
    std::weak_ptr<NSXPCConnection> weak = weak_from_this();
    channel_ = std::make_unique<XPCChannel>(ZQFileDescriptor(), XPCChannel::Callbacks{
        [weak]() -> ZQFileDescriptor {
          auto self = weak.lock();
          if (!self) return {};
          std::string path;
          {
            // Held only to copy the path. Connecting may take time, and callers of sendMessage
            // would wait on the lock meanwhile.
            std::lock_guard lock(self->mutex_);
            path = self->client_->path;
          }
          auto fd = ZQConnectUnixSocket(path);
          const auto peer = fd ? ZQSocketPeerCredentials(fd->get()) : std::nullopt;
          std::lock_guard lock(self->mutex_);
          if (!peer) {
            self->client_->failure = NSXPCConnectionError::invalid;
            return {};
          }
          self->client_->peerUID = peer->uid;
          self->client_->peerPID = peer->pid;
          // Checked before a single byte is exchanged. The user id tells who runs the server and
          // the folder tells who could have put the socket there; without a requirement neither is
          // examined.
          if (self->client_->requirement && (peer->uid != 0 || !inRootOwnedFolder(path))) {
            self->client_->failure = NSXPCConnectionError::codeSigningRequirementFailure;
            return {};
          }
          return std::move(*fd);
        },
        nullptr,
        [weak](std::string payload) {
          if (auto self = weak.lock()) self->clientFrame(payload);
        },
        [weak] {
          if (auto self = weak.lock()) self->clientClosed();
        }});
    channel_->startReading();
  }
}

void NSXPCConnection::invalidate() {
  std::lock_guard lock(mutex_);
  if (invalidated_) return;
  // Set before the channel closes, so clientClosed sees a deliberate end and reports invalid,
  // without running the interruption handler.
  invalidated_ = true;
  if (!channel_) {
    // Never connected: the handlers still run once, on a thread of the connection's own.
    std::weak_ptr<NSXPCConnection> weak = weak_from_this();
    channel_ = std::make_unique<XPCChannel>(ZQFileDescriptor(), XPCChannel::Callbacks{nullptr, nullptr, nullptr, [weak] {
                                                if (auto self = weak.lock()) {
                                                  if (self->client_) self->clientClosed();
                                                  else self->serverClosed();
                                                }
                                              }});
    return;
  }
  channel_->close();
}

// MARK: - Calling side

std::shared_ptr<NSXPCConnection> NSXPCConnection::makeWithMachServiceName(std::string name, unsigned,
                                                                         std::shared_ptr<const NSXPCCodeSigning> signing) {
  // The constructor is private, so make_shared cannot be used.
  std::shared_ptr<NSXPCConnection> connection(new NSXPCConnection());
  connection->client_ = std::make_unique<Client>();
  connection->client_->path = servicePath(name);
  connection->client_->signing = signing ? std::move(signing) : NSXPCCodeSigning::platform();
  return connection;
}

std::shared_ptr<void> NSXPCConnection::makeProxy(std::type_index type, std::function<void(NSXPCConnectionError)> handler) {
  std::shared_ptr<const NSXPCInterface> interface;
  {
    std::lock_guard lock(mutex_);
    interface = remoteInterface_;
  }
  // The protocol must match exactly, because remoteObjectProxyWithErrorHandler casts the returned
  // void pointer to P without a further check.
  if (!client_ || !interface || interface->protocolType() != type || !interface->proxyFactory()) return nullptr;
  return interface->proxyFactory()(std::make_shared<XPCClientSender>(shared_from_this(), std::move(handler)));
}

void NSXPCConnection::sendMessage(std::string selector, XPCArguments arguments,
                                  std::function<void(const XPCArguments&)> reply,
                                  std::function<void(NSXPCConnectionError)> error) {
  std::optional<std::string> payload;
  std::lock_guard lock(mutex_);
  const std::uint64_t id = client_->nextID++;
  try {
    // Encoded before anything is recorded, so a message that cannot travel leaves no entry in
    // pending.
    payload = XPCWire::encodeRequest(id, selector, arguments);
  } catch (const std::exception&) {
    payload.reset();  // a string that is not UTF-8 cannot travel
  }
  if (!payload || invalidated_ || client_->phase == Client::Phase::ended) {
    // A message that could not be encoded reports invalid. Otherwise the recorded reason is
    // repeated: after a failed signing check, later messages get codeSigningRequirementFailure as
    // well.
    const auto reason = payload ? client_->failure.value_or(NSXPCConnectionError::invalid) : NSXPCConnectionError::invalid;
    if (!channel_) channel_ = std::make_unique<XPCChannel>(ZQFileDescriptor(), XPCChannel::Callbacks{});
    // Posted and not called, since the lock is held here and the handler must not run inside the
    // caller's own call.
    channel_->post([error = std::move(error), reason] {
      if (error) error(reason);
    });
    return;
  }
  client_->pending[id] = {std::move(reply), std::move(error)};
  if (client_->phase == Client::Phase::ready) {
    channel_->send(std::move(*payload));
    return;
  }
  client_->queued.push_back(std::move(*payload));
  // While a channel exists the message just waits in the queue, so several messages sent during
  // connecting share one attempt.
  if (resumed_ && !channel_) startClient();
}

void NSXPCConnection::clientFrame(const std::string& payload) {
  // Filled under the lock and run after it, so a reply handler can use the connection without
  // holding up other threads.
  std::vector<std::pair<std::function<void(const XPCArguments&)>, XPCArguments>> replies;
  {
    std::lock_guard lock(mutex_);
    auto message = XPCWire::decode(payload);
    if (!message) {
      channel_->close();
      return;
    }
    if (client_->phase == Client::Phase::connecting) {
      const auto* hello = std::get_if<XPCWire::Hello>(&*message);
      if (!hello) {
        channel_->close();
        return;
      }
      // With a requirement, a hello without a hash is refused just like one with the wrong hash.
      if (client_->requirement &&
          (!hello->cdhash || !client_->signing->codeDirectoryHashSatisfies(*hello->cdhash, *client_->requirement))) {
        client_->failure = NSXPCConnectionError::codeSigningRequirementFailure;
        channel_->close();
        return;
      }
      if (!hello->nonce) {
        channel_->close();
        return;
      }
      client_->phase = Client::Phase::ready;
      client_->wasReady = true;
      // The echo must go ahead of the queued messages, because serverFrame closes the connection
      // if the first frame is not a hello with its nonce. The lock is held throughout, so no new
      // message can slip in between.
      channel_->send(XPCWire::encodeHello(std::nullopt, hello->nonce));
      for (auto& queued : client_->queued) channel_->send(std::move(queued));
      client_->queued.clear();
      return;
    }
    const auto* reply = std::get_if<XPCWire::Reply>(&*message);
    // Once ready, only replies are expected; a second hello or a request ends the connection.
    if (!reply || client_->phase != Client::Phase::ready) {
      channel_->close();
      return;
    }
    const auto found = client_->pending.find(reply->id);
    if (found == client_->pending.end()) return;  // not ours to answer: ignored
    replies.emplace_back(std::move(found->second.reply), reply->arguments);
    // Removed with the first reply. If the server answers id 7 twice, the second answer finds no
    // entry and is ignored.
    client_->pending.erase(found);
  }
  for (auto& [handler, arguments] : replies) callSafely(handler, arguments);
}

void NSXPCConnection::clientClosed() {
  std::vector<std::function<void(NSXPCConnectionError)>> errors;
  std::function<void()> interruption, invalidation;
  NSXPCConnectionError reason;
  {
    std::lock_guard lock(mutex_);
    // The handlers have been taken already, so a second close does nothing.
    if (client_->phase == Client::Phase::ended) return;
    const bool lost = client_->wasReady && !invalidated_ && !client_->failure;
    // A socket that drops after the hello gives interrupted, a failed connect or a call to
    // invalidate gives invalid, and a failed signing check keeps its own reason.
    reason = client_->failure.value_or(lost ? NSXPCConnectionError::interrupted : NSXPCConnectionError::invalid);
    client_->failure = reason;
    client_->phase = Client::Phase::ended;
    invalidated_ = true;
    // The map is ordered by id, so the error handlers run in the order the messages were sent.
    for (auto& [id, pending] : client_->pending) errors.push_back(std::move(pending.error));
    client_->pending.clear();
    client_->queued.clear();
    if (lost) interruption = std::move(interruptionHandler_);
    invalidation = std::move(invalidationHandler_);
    interruptionHandler_ = nullptr;
    invalidationHandler_ = nullptr;
    // If the exported object or a handler holds this connection, letting go of it here breaks the
    // cycle.
    exportedObject_.reset();
  }
  for (const auto& error : errors) callSafely(error, reason);
  callSafely(interruption);
  callSafely(invalidation);
}

// MARK: - Listening side

std::shared_ptr<NSXPCConnection> NSXPCConnection::makeAccepted(std::unique_ptr<Server> server) {
  std::shared_ptr<NSXPCConnection> connection(new NSXPCConnection());
  connection->server_ = std::move(server);
  return connection;
}

bool NSXPCConnection::startAccepted() {
  // Held until channel_ is assigned. The channel's thread may call admit at once, and admit takes
  // this lock before it reads channel_.
  std::lock_guard lock(mutex_);
  std::weak_ptr<NSXPCConnection> weak = weak_from_this();
  try {
    // Every frame must come from the process whose code was checked, not from one sharing its socket.
    channel_ = std::make_unique<XPCChannel>(
        std::move(server_->fd),
        XPCChannel::Callbacks{nullptr,
                              [weak] {
                                if (auto self = weak.lock()) self->admit();
                              },
                              [weak](std::string payload) {
                                if (auto self = weak.lock()) self->serverFrame(payload);
                              },
                              [weak] {
                                if (auto self = weak.lock()) self->serverClosed();
                              }},
        ZQSocketPeer{server_->pid, server_->uid}, server_->startThread);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

void NSXPCConnection::admit() {
  // These pointers stay valid without the lock: the callback that calls admit holds a shared
  // pointer to the connection, and neither object is replaced while it lives.
  XPCChannel* channel;
  Server* server;
  {
    std::lock_guard lock(mutex_);
    channel = channel_.get();
    server = server_.get();
  }
  // Without a requirement any peer passes. With one, a client whose start time could not be read
  // is refused.
  const bool passes = !server->requirement ||
                      (server->startTime && server->signing->processSatisfies(server->pid, *server->startTime, *server->requirement));
  // Bytes already waiting were written before the check, perhaps by other code that then exec'd the
  // code we found: the client speaks only after our announcement, so they refuse the connection.
  std::optional<std::string> nonce;
  if (passes && channel->quiet()) {
    try {
      // The client can only learn this value from the announcement, so echoing it shows that its
      // first frame was written after the check above. If no nonce can be made, the connection is
      // refused.
      nonce = ZQUUID::random().uuidString();
    } catch (const std::exception&) {
      nonce.reset();
    }
  }
  // The delegate runs without our lock: it may wait for a queue that is replying on this connection.
  bool accepted = false;
  if (nonce && server->offer) {
    try {
      accepted = server->offer(shared_from_this());
    } catch (...) {
      accepted = false;  // a delegate that fails refuses
    }
  }
  if (!accepted) {
    channel->close();  // refused: no handler runs
    return;
  }
  {
    std::lock_guard lock(mutex_);
    // Stored before the hello is sent, so the value is in place when serverFrame compares the
    // client's answer.
    server->nonce = nonce;
    if (!invalidated_) server_->admitted = true;
  }
  channel->send(XPCWire::encodeHello(server->announcedHash, nonce));
}

void NSXPCConnection::serverFrame(const std::string& payload) {
  auto message = XPCWire::decode(payload);
  const auto* request = message ? std::get_if<XPCWire::Request>(&*message) : nullptr;
  // Copied under the lock and used after it, so the object outlives the call even if another
  // thread replaces it meanwhile, and the method may reply or invalidate freely.
  std::shared_ptr<const NSXPCInterface> interface;
  std::shared_ptr<void> object;
  std::optional<std::type_index> type;
  {
    std::lock_guard lock(mutex_);
    if (!server_->greeted) {
      // The first frame answers the announcement; nothing else is served before it.
      const auto* hello = message ? std::get_if<XPCWire::Hello>(&*message) : nullptr;
      if (!hello || !hello->nonce || !server_->nonce || *hello->nonce != *server_->nonce) {
        channel_->close();
        return;
      }
      server_->greeted = true;
      return;
    }
    // After the greeting only requests are accepted; a second hello or a reply ends the
    // connection.
    if (!request) {
      channel_->close();
      return;
    }
    // The client must still be the code it was when admitted (it may have exec'd something else).
    if (server_->requirement &&
        !server_->signing->processSatisfies(server_->pid, server_->startTime.value_or(0), *server_->requirement)) {
      channel_->close();
      return;
    }
    interface = exportedInterface_;
    object = exportedObject_;
    type = exportedType_;
  }
  // A message that cannot be delivered is dropped without an answer and the connection stays open,
  // so on the calling side it remains pending until the connection ends.
  if (!interface || !object || type != interface->protocolType()) return;
  const auto* method = interface->method(request->selector);
  if (!method) return;
  // Carries the request's id, so the method can answer later and from another thread. One that
  // never answers leaves the caller waiting until the connection ends.
  auto state = std::make_shared<NSXPCReply::State>();
  state->connection = weak_from_this();
  state->id = request->id;
  (*method)(object.get(), request->arguments, NSXPCReply(std::move(state)));
}

void NSXPCConnection::sendReply(std::uint64_t id, const XPCArguments& arguments) {
  std::string payload;
  try {
    payload = XPCWire::encodeReply(id, arguments);
  } catch (const std::exception&) {
    return;  // a string that is not UTF-8 cannot travel
  }
  std::lock_guard lock(mutex_);
  // A late answer, given after the connection has ended, is dropped quietly.
  if (invalidated_ || !channel_) return;
  channel_->send(std::move(payload));
}

void NSXPCConnection::serverClosed() {
  std::function<void()> invalidation;
  std::function<void(NSXPCConnection*)> forget;
  {
    std::lock_guard lock(mutex_);
    invalidated_ = true;
    if (server_->admitted) invalidation = std::move(invalidationHandler_);
    // Cleared so that the destructor does not run the invalidation handler again.
    server_->admitted = false;
    invalidationHandler_ = nullptr;
    interruptionHandler_ = nullptr;
    exportedObject_.reset();
    exportedInterface_.reset();
    forget = std::move(server_->forget);
    // Lets go of whatever the callback captured; a closed connection is not offered again.
    server_->offer = nullptr;
  }
  callSafely(invalidation);
  // Comes after the invalidation handler and outside the lock. The calling callback still holds a
  // shared pointer, so this object survives even if forget drops another reference to it.
  if (forget) forget(this);
}
