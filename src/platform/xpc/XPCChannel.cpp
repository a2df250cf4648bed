#include "XPCChannel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace {
// More unsent bytes than this means the peer stopped reading; the channel closes rather than grow.
constexpr std::size_t maxUnsent = 8 * 1024 * 1024;

// Runs a callback of the channel's owner; its failure stays its own and never ends the thread (which
// would end the process).
template <class Function>
void guarded(Function&& function) {
  try {
    function();
  } catch (...) {
  }
}
}  // namespace

struct XPCChannel::Core {
  int fd = -1;
  int wake = -1;
  Callbacks callbacks;
  std::optional<ZQSocketPeer> sender;
  std::thread thread;

  std::mutex mutex;  // guards the fields below
  std::string outgoing;
  std::deque<std::function<void()>> tasks;
  bool reading = false;
  bool closeRequested = false;
  bool stopRequested = false;

  bool closed = false;  // written on the thread under the mutex, so the thread may read it freely

  // Thread-only.
  std::string incoming;

  // The last owner closes the wake-up descriptor: that is the thread itself when the channel was
  // destroyed on it (a connection dropped from its own close callback).
  ~Core() {
    if (wake >= 0) ::close(wake);
  }

  void signal() {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto ignored = ::write(wake, &one, sizeof one);
  }

  void finish() {
    if (closed) return;
    {
      std::lock_guard lock(mutex);
      closed = true;
      outgoing.clear();
      if (fd >= 0) {
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
        fd = -1;
      }
    }
    if (callbacks.onClose) guarded(callbacks.onClose);
    callbacks.onFrame = nullptr;
    callbacks.onClose = nullptr;
  }

  // Reads what is available; false when the socket ended or broke a rule.
  bool readAvailable() {
    char buffer[64 * 1024];
    for (;;) {
      const ssize_t n = sender ? ZQReceiveFrom(fd, buffer, sizeof buffer, MSG_DONTWAIT, *sender)
                               : ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n == 0) return false;
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK;
      }
      incoming.append(buffer, static_cast<std::size_t>(n));
      while (incoming.size() >= 4) {
        const auto* h = reinterpret_cast<const unsigned char*>(incoming.data());
        const std::size_t length = (std::size_t(h[0]) << 24) | (std::size_t(h[1]) << 16) | (std::size_t(h[2]) << 8) | h[3];
        if (length == 0 || length > maxFrame) return false;
        if (incoming.size() < 4 + length) break;
        std::string payload = incoming.substr(4, length);
        incoming.erase(0, 4 + length);
        if (callbacks.onFrame) guarded([&] { callbacks.onFrame(std::move(payload)); });
        if (closed) return true;
        {
          std::lock_guard lock(mutex);
          if (closeRequested || stopRequested) return true;
        }
      }
      if (static_cast<std::size_t>(n) < sizeof buffer) return true;
    }
  }

  bool writeAvailable() {
    std::lock_guard lock(mutex);
    while (!outgoing.empty()) {
      const ssize_t n = ::send(fd, outgoing.data(), outgoing.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK;
      }
      outgoing.erase(0, static_cast<std::size_t>(n));
    }
    return true;
  }

  void run() {
    if (fd < 0 && callbacks.connect) {
      int connected = -1;
      guarded([&] { connected = callbacks.connect(); });
      std::lock_guard lock(mutex);
      fd = connected;
    }
    callbacks.connect = nullptr;
    if (fd >= 0 && callbacks.start) guarded(callbacks.start);
    for (;;) {
      std::deque<std::function<void()>> ready;
      bool wantRead = false, wantWrite = false, stop = false, closeNow = false;
      {
        std::lock_guard lock(mutex);
        ready.swap(tasks);
        stop = stopRequested;
        closeNow = closeRequested || outgoing.size() > maxUnsent;
        wantRead = reading;
        wantWrite = !outgoing.empty();
      }
      if (!stop && (closeNow || fd < 0)) finish();
      for (auto& task : ready) guarded(task);
      if (stop) {
        // Tasks posted before the stop still run: they may be the last word owed to someone.
        std::unique_lock lock(mutex);
        if (tasks.empty()) break;
        continue;
      }
      if (!ready.empty()) continue;  // a task may have queued more work or asked to close

      pollfd fds[2] = {{wake, POLLIN, 0}, {-1, 0, 0}};
      nfds_t count = 1;
      if (!closed) {
        fds[1] = {fd, static_cast<short>((wantRead ? POLLIN : 0) | (wantWrite ? POLLOUT : 0)), 0};
        count = 2;
      }
      if (::poll(fds, count, -1) < 0) {
        if (errno == EINTR) continue;
        finish();
        continue;
      }
      if (fds[0].revents & POLLIN) {
        std::uint64_t value;
        [[maybe_unused]] auto ignored = ::read(wake, &value, sizeof value);
      }
      if (count == 2 && fds[1].revents) {
        bool ok = true;
        if (fds[1].revents & POLLOUT) ok = writeAvailable();
        if (ok && wantRead && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) ok = readAvailable();
        if (ok && !wantRead && (fds[1].revents & (POLLHUP | POLLERR))) ok = false;
        if (!ok) finish();
      }
    }
    // Stopped: whatever the callbacks hold is released here, on the thread, not later elsewhere.
    callbacks = Callbacks{};
    std::lock_guard lock(mutex);
    if (fd >= 0) ::close(fd);
    fd = -1;
    tasks.clear();
  }
};

XPCChannel::XPCChannel(int fd, Callbacks callbacks, std::optional<ZQSocketPeer> sender, const XPCThreadStarter& start)
    : core_(std::make_shared<Core>()) {
  core_->fd = fd;
  core_->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  core_->callbacks = std::move(callbacks);
  core_->sender = sender;
  std::function<void()> body = [core = core_] { core->run(); };
  try {
    core_->thread = start ? start(std::move(body)) : std::thread(std::move(body));
  } catch (...) {
    core_->fd = -1;  // no thread ever saw it: the socket is still the caller's
    throw;
  }
}

XPCChannel::~XPCChannel() {
  {
    std::lock_guard lock(core_->mutex);
    core_->stopRequested = true;
  }
  core_->signal();
  if (core_->thread.get_id() == std::this_thread::get_id()) {
    core_->thread.detach();
  } else {
    core_->thread.join();
  }
}

void XPCChannel::send(std::string payload) {
  {
    std::lock_guard lock(core_->mutex);
    if (core_->closeRequested || core_->stopRequested) return;
    core_->outgoing += XPCFrame(payload);
  }
  core_->signal();
}

void XPCChannel::post(std::function<void()> task) {
  {
    std::lock_guard lock(core_->mutex);
    core_->tasks.push_back(std::move(task));
  }
  core_->signal();
}

void XPCChannel::startReading() {
  {
    std::lock_guard lock(core_->mutex);
    core_->reading = true;
  }
  core_->signal();
}

void XPCChannel::close() {
  {
    std::lock_guard lock(core_->mutex);
    if (core_->closeRequested) return;
    core_->closeRequested = true;
    // The peer must see the end now, not when the thread gets round to it; the thread still owns
    // the descriptor and closes it.
    if (core_->fd >= 0 && !core_->closed) ::shutdown(core_->fd, SHUT_RDWR);
  }
  core_->signal();
}

bool XPCChannel::isCurrent() const { return std::this_thread::get_id() == core_->thread.get_id(); }

std::string XPCFrame(const std::string& payload) {
  const auto n = static_cast<std::uint32_t>(payload.size());
  std::string frame;
  frame.reserve(4 + payload.size());
  frame += static_cast<char>((n >> 24) & 0xff);
  frame += static_cast<char>((n >> 16) & 0xff);
  frame += static_cast<char>((n >> 8) & 0xff);
  frame += static_cast<char>(n & 0xff);
  frame += payload;
  return frame;
}
