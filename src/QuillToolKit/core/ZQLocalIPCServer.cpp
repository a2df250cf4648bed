#include <fcntl.h>
#include <pthread.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "ZQLocalIPC.h"
#include "ZQLocalWire.h"

namespace fs = std::filesystem;
using ZQLocalWire::Descriptor;

namespace {

constexpr std::size_t kMaxConnections = 8;
// Peers whose code is being checked at once; more wait in the listening queue, in order, so a burst
// of slow impostors delays a genuine client by one check at most instead of the sum of them.
constexpr int kMaxChecks = 8;
constexpr int kListenBacklog = 8;

// The box through which one reply travels from the handler to the connection's thread.
struct ReplyBox {
  std::mutex lock;
  std::condition_variable signal;
  std::optional<ZQBytes> value;
  bool abandoned = false;  // the server is being destroyed: stop waiting
};

[[noreturn]] void throwFileError(const char* what, const fs::path& path, int error) {
  throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

}  // namespace

namespace ZQLocalIPCDetail {

struct ServerState {
  ServerState(fs::path u, std::string r, ZQLocalIPCServer::Handler h, ZQLocalIPCServer::Disconnected d,
              ZQLocalIPCOptions o)
      : url(std::move(u)), handler(std::move(h)), disconnected(std::move(d)), options(std::move(o)),
        requirement(std::move(r)) {}

  const fs::path url;
  const ZQLocalIPCServer::Handler handler;
  const ZQLocalIPCServer::Disconnected disconnected;
  const ZQLocalIPCOptions options;

  // Written each time a peer check ends, so the accept thread may take the next connection.
  const Descriptor checkEnded{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};

  std::mutex lock;          // guards everything below
  std::string requirement;
  std::set<int> clients;    // descriptors of every loop; a loop removes and closes its own under the lock
  int checking = 0;         // loops still checking their peer
  std::size_t served = 0;   // loops whose peer was admitted
  // Bookkeeping for destruction: how many loops still run, and the replies they wait for.
  int activeLoops = 0;
  std::condition_variable loopEnded;
  std::set<std::shared_ptr<ReplyBox>> awaiting;
  bool abandoning = false;

  std::string currentRequirement() {
    std::lock_guard guard(lock);
    return requirement;
  }
};

// The accept side: a thread that watches the listening socket and runs each accept pass, and an event
// descriptor that cancels it. The thread owns the listening descriptor and closes it when it ends.
struct ServerSource {
  Descriptor cancel;
  std::thread thread;
};

}  // namespace ZQLocalIPCDetail

using ZQLocalIPCDetail::ServerSource;
using ZQLocalIPCDetail::ServerState;

namespace {

void cancelSource(ServerSource& source) {
  const std::uint64_t one = 1;
  while (::write(source.cancel.get(), &one, sizeof one) < 0 && errno == EINTR) {
  }
  source.thread.join();  // the accept thread closes the listening descriptor as it ends
}

thread_local const void* servingState = nullptr;  // the server whose connection this thread serves

void serve(const std::shared_ptr<ServerState>& state, int fd, ZQUUID id);

void acceptPass(const std::shared_ptr<ServerState>& state, int listening) {
  for (;;) {
    {
      std::lock_guard guard(state->lock);
      if (state->checking >= kMaxChecks) return;  // the rest wait until a check ends
    }
    Descriptor connection(::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC));
    if (!connection) return;  // nothing more pending (or a failure): the pass ends
    ZQLocalWire::applyConnectionOptions(connection.get(), state->options.timeouts.socket);
    // Another user is refused here, at no cost; the code check, which may take long, runs on the
    // connection's own thread.
    const auto peer = ZQSocketPeerOf(connection.get());
    if (!peer || peer->uid != ::geteuid()) continue;
    {
      std::lock_guard guard(state->lock);
      state->clients.insert(connection.get());
      ++state->activeLoops;
      ++state->checking;
    }
    const int fd = connection.get();
    try {
      std::thread(serve, state, fd, ZQUUID::random()).detach();
      (void)connection.release();  // the connection's thread closes it
    } catch (...) {
      // No thread for it: refused like any other.
      std::lock_guard guard(state->lock);
      state->clients.erase(fd);
      connection.reset();
      --state->checking;
      --state->activeLoops;
      state->loopEnded.notify_all();
    }
  }
}

void acceptLoop(std::weak_ptr<ServerState> weakState, Descriptor listening, int cancel) {
  pthread_setname_np(pthread_self(), "LocalIPC.Server");
  for (;;) {
    int checkEnded = -1;
    bool room = false;
    {
      auto state = weakState.lock();
      if (!state) return;
      std::lock_guard guard(state->lock);
      checkEnded = state->checkEnded.get();
      room = state->checking < kMaxChecks;
    }
    pollfd watched[3] = {{cancel, POLLIN, 0}, {checkEnded, POLLIN, 0}, {room ? listening.get() : -1, POLLIN, 0}};
    if (::poll(watched, 3, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (watched[0].revents) return;  // cancelled: `listening` closes here
    if (watched[1].revents) {
      std::uint64_t count;
      [[maybe_unused]] const auto ignored = ::read(checkEnded, &count, sizeof count);
    }
    if (watched[2].revents) {
      auto state = weakState.lock();
      if (!state) return;
      acceptPass(state, listening.get());
    }
  }
}

// Ends the peer check of a loop: admitted or not, the next connection may now be checked.
void endCheck(ServerState& state) {
  --state.checking;
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto ignored = ::write(state.checkEnded.get(), &one, sizeof one);
}

void serve(const std::shared_ptr<ServerState>& state, int fd, ZQUUID id) {
  pthread_setname_np(pthread_self(), "LocalIPC.Conn");
  servingState = state.get();
  ZQFileDescriptor connection(fd);
  std::optional<ZQPeerProcess> peer;
  bool checking = true, admitted = false;
  try {
    try {
      ZQLocalWire::authenticate(fd, state->currentRequirement(), state->options.runningCodeCheck, peer);
    } catch (const ZQLocalIPCError& error) {
      // A peer whose code did not pass is told so before the connection ends.
      if (error.code() == ZQLocalIPCError::permission) ZQLocalWire::refuse(fd);
      throw;
    }
    {
      std::lock_guard guard(state->lock);
      endCheck(*state);
      checking = false;
      admitted = state->served < kMaxConnections;
      if (admitted) ++state->served;
    }
    // Only the checked process may speak on the connection, not one that shares its socket; and
    // nothing it wrote before the check counts (it may have been other code before an exec).
    const ZQSocketPeer from = ZQLocalWire::sender(*peer);
    if (admitted) ZQLocalWire::greet(fd, from);
    ZQBytes request = admitted ? ZQLocalWire::readFrame(fd, from) : ZQBytes{};
    while (admitted) {
      ZQLocalWire::authenticate(fd, state->currentRequirement(), state->options.runningCodeCheck, peer);
      auto box = std::make_shared<ReplyBox>();
      {
        std::lock_guard guard(state->lock);
        if (state->abandoning) break;
        state->awaiting.insert(box);
      }
      // The box leaves the awaited set however this request ends, a throwing handler included.
      struct Awaited {
        ServerState& state;
        const std::shared_ptr<ReplyBox>& box;
        ~Awaited() {
          std::lock_guard guard(state.lock);
          state.awaiting.erase(box);
        }
      } awaited{*state, box};
      state->handler(std::move(request), id, [box](ZQBytes reply) {
        {
          std::lock_guard guard(box->lock);
          box->value = std::move(reply);
        }
        box->signal.notify_all();
      });
      std::optional<ZQBytes> reply;
      {
        std::unique_lock guard(box->lock);
        // steady_clock is CLOCK_MONOTONIC here: like the system's dispatch clock it stops during sleep.
        const auto deadline = std::chrono::steady_clock::now() + state->options.timeouts.reply;
        box->signal.wait_until(guard, deadline, [&] { return box->value.has_value() || box->abandoned; });
        if (!box->abandoned) reply = std::move(box->value);
      }
      if (!reply) break;  // no answer in time: the connection ends without one
      ZQLocalWire::writeFrame(*reply, fd);
      request = ZQLocalWire::readFrame(fd, from);
    }
  } catch (...) {
    // A broken, silent or refused connection, an invalid frame or reply, or a failing handler: each
    // simply ends the connection.
  }
  {
    std::lock_guard guard(state->lock);
    if (checking) endCheck(*state);
    if (admitted) --state->served;
    state->clients.erase(fd);
    connection.reset();
  }
  if (admitted) {
    try {
      if (state->disconnected) state->disconnected(id);
    } catch (...) {
    }
  }
  std::lock_guard guard(state->lock);
  --state->activeLoops;
  state->loopEnded.notify_all();
}

}  // namespace

ZQLocalIPCServer::ZQLocalIPCServer(fs::path url, std::string requirement, Handler handler,
                                   Disconnected disconnected, ZQLocalIPCOptions options)
    : state_(std::make_shared<ServerState>(std::move(url), std::move(requirement), std::move(handler),
                                     std::move(disconnected), std::move(options))) {}

ZQLocalIPCServer::~ZQLocalIPCServer() {
  stop();
  std::unique_lock guard(state_->lock);
  state_->abandoning = true;
  for (const auto& box : state_->awaiting) {
    std::lock_guard boxGuard(box->lock);
    box->abandoned = true;
    box->signal.notify_all();
  }
  // A server destroyed from one of its own connection threads waits for the others only.
  const int self = servingState == state_.get() ? 1 : 0;
  state_->loopEnded.wait(guard, [&] { return state_->activeLoops <= self; });
}

const fs::path& ZQLocalIPCServer::url() const { return state_->url; }

void ZQLocalIPCServer::setRequirement(std::string requirement) {
  std::lock_guard guard(state_->lock);
  state_->requirement = std::move(requirement);
}

void ZQLocalIPCServer::start() {
  const fs::path& url = state_->url;
  struct stat info {};
  if (::stat(url.c_str(), &info) == 0) {
    try {
      ZQLocalWire::connect(url, state_->options.timeouts.socket);
      throw ZQLocalIPCError(ZQLocalIPCError::alreadyRunning);
    } catch (const ZQLocalIPCError& error) {
      if (error.code() == ZQLocalIPCError::alreadyRunning) throw;
    }
    // Nobody answers: the file is stale. Take it over only when it is a socket of this user.
    if (::lstat(url.c_str(), &info) != 0) throwFileError("cannot read the socket file's attributes", url, errno);
    if (!S_ISSOCK(info.st_mode) || info.st_uid != ::geteuid()) throw ZQLocalIPCError(ZQLocalIPCError::permission);
    if (::unlink(url.c_str()) != 0) throwFileError("cannot remove the stale socket file", url, errno);
  }

  if (!state_->checkEnded) throw ZQLocalIPCError(ZQLocalIPCError::unavailable);
  ZQLocalWire::address(url.string());
  // Credential passing before anyone connects: what a client writes before it is accepted carries
  // the writer too.
  auto listening = ZQListenUnixSocket(url, {.mode = 0600, .backlog = kListenBacklog, .nonBlocking = true, .passCredentials = true});
  if (!listening && listening.error().kind == ZQSocketError::Kind::permissions)
    throwFileError("cannot set the socket file's permissions", url, listening.error().code);
  if (!listening) throw ZQLocalIPCError(ZQLocalIPCError::unavailable);

  auto source = std::make_unique<ServerSource>();
  source->cancel = Descriptor(::eventfd(0, EFD_CLOEXEC));
  if (!source->cancel) throw ZQLocalIPCError(ZQLocalIPCError::unavailable);
  source->thread = std::thread(acceptLoop, std::weak_ptr<ServerState>(state_), std::move(*listening), source->cancel.get());
  if (source_) cancelSource(*source_);  // an earlier listener stops accepting; its file is gone already
  source_ = std::move(source);
}

void ZQLocalIPCServer::stop() {
  if (!source_) return;
  cancelSource(*source_);
  source_.reset();
  {
    std::lock_guard guard(state_->lock);
    for (const int fd : state_->clients) ::shutdown(fd, SHUT_RDWR);
  }
  ::unlink(state_->url.c_str());
}
