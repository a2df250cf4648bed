/*
 * Accepts clients on a Unix stream socket and turns each into a server-side connection that a
 * delegate can take or refuse. Activation obtains the socket and starts one accept thread, which
 * looks at the peer's user, builds the connection, records it in the shared state and starts it.
 * The connection later calls back through two closures, one to be offered to the delegate and one
 * to be forgotten. Configuration and bookkeeping sit behind one mutex, which is released before
 * the user filter or the delegate runs. Invalidation stops the thread first, then ends the
 * recorded connections.
 */
#include "NSXPCListener.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <systemd/sd-daemon.h>

#include "XPCServer.h"
#include "ZQFileIO.h"
#include "ZQUnixSocket.h"

namespace fs = std::filesystem;

// Held by the listener and by the accept thread, so it outlives the listener until the loop
// returns. The thread holds no strong reference to the listener itself, so a running loop does not
// stop the listener from being destroyed.
struct NSXPCListener::State {
  std::string name;
  std::string path;
  std::shared_ptr<const NSXPCCodeSigning> signing;
  std::weak_ptr<NSXPCListener> listener;

  std::mutex mutex;  // guards the fields below
  std::optional<std::string> requirement;
  std::function<bool(uid_t)> userFilter;
  std::weak_ptr<NSXPCListenerDelegate> delegate;
  std::map<NSXPCConnection*, std::shared_ptr<NSXPCConnection>> connections;
  // Changed under the same lock as `connections`, so a user's number equals that user's entries
  // there; a user with none has no entry.
  std::map<uid_t, std::size_t> connectionsPerUser;  // of those in `connections`
  XPCThreadStarter startThread;
  bool active = false;
  bool invalidated = false;

  // The descriptors and `ownHash` are set before the accept thread starts, which is why the loop
  // reads them without the mutex.
  ZQFileDescriptor listenFD;
  bool boundHere = false;
  ZQFileDescriptor wake;
  std::thread thread;
  std::optional<std::string> ownHash;

  void acceptLoop(const std::shared_ptr<State>& self);
  void accepted(const std::shared_ptr<State>& self, ZQFileDescriptor fd);
  void forget(NSXPCConnection* connection, uid_t uid);
};

namespace {

// The socket the launch-daemon manager passed to this process for `name`, if any.
ZQFileDescriptor adoptedSocket(const std::string& name) {
  char** names = nullptr;
  // The 0 leaves the environment variables in place, so another listener in this process can still
  // look up its own socket. An error gives a negative count, and the loops below then do nothing.
  const int count = sd_listen_fds_with_names(0, &names);
  int chosen = -1;
  for (int i = 0; i < count; ++i) {
    const int fd = SD_LISTEN_FDS_START + i;
    const bool named = names && names[i] && name == names[i];
    // A single socket without a usable name is taken whatever the service is called; systemd
    // reports "unknown" when no names were given. With two or more sockets, only an exact name
    // match counts.
    const bool onlyOne = count == 1 && (!names || !names[i] || std::strcmp(names[i], "unknown") == 0);
    if (chosen < 0 && (named || onlyOne) && sd_is_socket_unix(fd, SOCK_STREAM, 1, nullptr, 0) > 0) chosen = fd;
  }
  // The array and each string in it belong to the caller.
  if (names) {
    for (int i = 0; i < count; ++i) std::free(names[i]);
    std::free(names);
  }
  if (chosen >= 0) ::fcntl(chosen, F_SETFD, FD_CLOEXEC);
  return ZQFileDescriptor(chosen);
}

ZQFileDescriptor bindSocket(const std::string& path) {
  if (path.empty() || !ZQUnixSocketAddress(path)) return {};

  const fs::path folder = fs::path(path).parent_path();
  if (!ZQCreateFolders(folder, 0755)) return {};
  ::chmod(folder.c_str(), 0755);

  // A leftover socket of an earlier run is replaced; anything else at the path is left alone.
  struct stat info {};
  // lstat judges the entry itself, so a symbolic link counts as something other than a socket and
  // stops the bind, even if it points to one.
  if (::lstat(path.c_str(), &info) == 0) {
    if (!S_ISSOCK(info.st_mode) || info.st_uid != ::geteuid()) return {};
    ::unlink(path.c_str());
  }
  // Mode 0666 lets every local user reach the socket; who gets in is decided per client after the
  // accept.
  auto fd = ZQListenUnixSocket(path, {.mode = 0666, .backlog = SOMAXCONN});
  return fd ? std::move(*fd) : ZQFileDescriptor();
}

}  // namespace

std::shared_ptr<NSXPCListener> NSXPCListener::makeWithMachServiceName(std::string name,
                                                                      std::shared_ptr<const NSXPCCodeSigning> signing) {
  std::shared_ptr<NSXPCListener> listener(new NSXPCListener());
  listener->state_ = std::make_shared<State>();
  // The path is derived before `name` is moved from on the next line.
  listener->state_->path = NSXPCConnection::servicePath(name);
  listener->state_->name = std::move(name);
  listener->state_->signing = signing ? std::move(signing) : NSXPCCodeSigning::platform();
  listener->state_->listener = listener;
  return listener;
}

NSXPCListener::~NSXPCListener() { invalidate(); }

void NSXPCListener::setConnectionCodeSigningRequirement(std::string requirement) {
  std::lock_guard lock(state_->mutex);
  state_->requirement = std::move(requirement);
}

void NSXPCListener::setUserFilter(std::function<bool(uid_t)> admits) {
  std::lock_guard lock(state_->mutex);
  state_->userFilter = std::move(admits);
}

void NSXPCListener::setDelegate(std::weak_ptr<NSXPCListenerDelegate> delegate) {
  std::lock_guard lock(state_->mutex);
  state_->delegate = std::move(delegate);
}

void NSXPCListener::setConnectionThreadStarter(std::function<std::thread(std::function<void()>)> starter) {
  std::lock_guard lock(state_->mutex);
  state_->startThread = std::move(starter);
}

bool NSXPCListener::activate() {
  auto state = state_;
  {
    std::lock_guard lock(state->mutex);
    // A repeated call on an active listener returns true and leaves the socket and thread as they
    // are.
    if (state->active || state->invalidated) return state->active;
  }
  ZQFileDescriptor fd = adoptedSocket(state->name);
  const bool boundHere = !fd;
  if (boundHere) fd = bindSocket(state->path);
  if (!fd) return false;
  // A socket file made here goes again with any failure below.
  const auto fail = [&] {
    fd.reset();
    // An adopted socket's file belongs to the manager that made it, so only a file bound here is
    // removed.
    if (boundHere) ::unlink(state->path.c_str());
    return false;
  };
  // Before the first accept: what clients wrote while they waited carries their credentials too.
  if (!ZQSocketPassCredentials(fd.get())) return fail();
  // Without it the accept loop could never be told to stop.
  ZQFileDescriptor wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake) return fail();
  state->ownHash = state->signing->ownCodeDirectoryHash();
  std::lock_guard lock(state->mutex);
  state->listenFD = std::move(fd);
  state->wake = std::move(wake);
  try {
    state->thread = std::thread([state] { state->acceptLoop(state); });
  } catch (const std::system_error&) {
    state->wake.reset();
    // The descriptor has already moved into the state, so it is taken back for `fail` to close.
    fd = std::move(state->listenFD);
    return fail();
  }
  state->boundHere = boundHere;
  state->active = true;
  return true;
}

void NSXPCListener::invalidate() {
  auto state = state_;
  std::map<NSXPCConnection*, std::shared_ptr<NSXPCConnection>> connections;
  {
    std::lock_guard lock(state->mutex);
    if (state->invalidated) return;
    state->invalidated = true;
    connections.swap(state->connections);
    state->connectionsPerUser.clear();
  }
  // The mutex is not held while joining: the accept thread may be inside `accepted`, waiting for
  // that same mutex, and the join would never return.
  if (state->thread.joinable()) {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto ignored = ::write(state->wake.get(), &one, sizeof one);
    // A thread cannot join itself, which is the case when the listener is invalidated from the
    // user filter.
    if (state->thread.get_id() == std::this_thread::get_id()) state->thread.detach();
    else state->thread.join();
  }
  if (state->listenFD) {
    state->listenFD.reset();
    if (state->boundHere) ::unlink(state->path.c_str());
  }
  state->wake.reset();
  // Done without the lock, since a connection that calls `forget` while ending needs it. Such a
  // call finds the map already emptied and returns.
  for (auto& [key, connection] : connections) connection->invalidate();
  connections.clear();  // each connection's thread ends with it
  // Declared after `connections`, the lock is released first, so whatever the swap brought out is
  // destroyed with the mutex free.
  std::lock_guard lock(state->mutex);
  connections.swap(state->connections);  // any that arrived meanwhile
}

void NSXPCListener::State::acceptLoop(const std::shared_ptr<State>& self) {
  while (ZQWaitReadable(listenFD.get(), wake.get()) == ZQSocketWait::readable) {
    ZQFileDescriptor fd(::accept4(listenFD.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!fd) {
      // These concern one attempt only, such as a client that left before it was accepted, so the
      // loop goes straight back to waiting.
      if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // Out of resources: wait a little instead of spinning on a socket that stays readable.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        continue;
      }
      return;
    }
    accepted(self, std::move(fd));
  }
}

void NSXPCListener::State::accepted(const std::shared_ptr<State>& self, ZQFileDescriptor fd) {
  const auto peer = ZQSocketPeerOf(fd.get());
  bool refused = !peer || !ZQSocketPassCredentials(fd.get());
  std::function<bool(uid_t)> admits;
  if (!refused) {
    std::lock_guard lock(mutex);
    const auto user = connectionsPerUser.find(peer->uid);
    // With a maximum of 16, a user holding 15 connections gets another and one holding 16 is
    // refused. Only the accept thread adds connections, so between this check and the increment
    // below the number can fall but not rise.
    refused = user != connectionsPerUser.end() && user->second >= maximumConnectionsPerUser;
    admits = userFilter;
  }
  // Runs on a copy taken under the lock, so a filter may call the listener's setters without
  // deadlocking.
  if (!refused && admits) refused = !admits(peer->uid);
  if (refused) return;
  auto server = std::make_unique<NSXPCConnection::Server>();
  server->fd = std::move(fd);
  server->pid = peer->pid;
  server->uid = peer->uid;
  // Read now, as close to the connect as we can: a pid reused later shows another start time.
  server->startTime = signing->processStartTime(peer->pid);
  server->signing = signing;
  server->announcedHash = ownHash;
  // The state owns the connections, so a strong reference in their callbacks would form a cycle.
  // Once the state is gone, an offer is refused and a forget does nothing.
  std::weak_ptr<State> weak = self;
  server->offer = [weak](const std::shared_ptr<NSXPCConnection>& connection) {
    auto state = weak.lock();
    if (!state) return false;
    std::shared_ptr<NSXPCListenerDelegate> delegate;
    std::shared_ptr<NSXPCListener> listener;
    {
      std::lock_guard lock(state->mutex);
      delegate = state->delegate.lock();
      listener = state->listener.lock();
    }
    // Both pointers were locked above, so neither object can vanish during the call. No delegate,
    // or no listener any more, means refusal.
    return delegate && listener && delegate->shouldAcceptNewConnection(*listener, connection);
  };
  server->forget = [weak, uid = peer->uid](NSXPCConnection* connection) {
    if (auto state = weak.lock()) state->forget(connection, uid);
  };
  {
    std::lock_guard lock(mutex);
    // Read per client, so a requirement set later applies to clients accepted after it, not to
    // this one.
    server->requirement = requirement;
    server->startThread = startThread;
  }
  auto connection = NSXPCConnection::makeAccepted(std::move(server));
  {
    std::lock_guard lock(mutex);
    // Tested under the lock that guards the insertion; otherwise a connection could enter the map
    // after `invalidate` had emptied it and nobody would end it.
    if (invalidated) return;  // the socket closes with `connection`
    connections[connection.get()] = connection;
    ++connectionsPerUser[peer->uid];
  }
  // Recorded before it starts, because a running connection may ask to be forgotten at once, and
  // that must find its entry. A failed start takes the entry and the count back.
  if (!connection->startAccepted()) forget(connection.get(), peer->uid);
}

void NSXPCListener::State::forget(NSXPCConnection* connection, uid_t uid) {
  std::shared_ptr<NSXPCConnection> last;
  {
    std::lock_guard lock(mutex);
    const auto found = connections.find(connection);
    // A second call for the same connection stops here, so the user's count drops once per
    // connection. The pointer serves only as a key and is not dereferenced.
    if (found == connections.end()) return;
    last = std::move(found->second);
    connections.erase(found);
    const auto user = connectionsPerUser.find(uid);
    // From 2 connections, the first call leaves 1 and the second reaches 0 and removes the user,
    // so the map does not grow with every uid ever seen.
    if (user != connectionsPerUser.end() && --user->second == 0) connectionsPerUser.erase(user);
  }
  // `last` goes here, outside the lock.
}
