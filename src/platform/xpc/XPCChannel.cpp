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
  ZQFileDescriptor fd;
  // The last owner of the core closes it: that is the thread itself when the channel was destroyed on
  // it (a connection dropped from its own close callback).
  ZQFileDescriptor wake;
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

  void signal() {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto ignored = ::write(wake.get(), &one, sizeof one);
  }

  void finish() {
    if (closed) return;
    {
      std::lock_guard lock(mutex);
      closed = true;
      outgoing.clear();
      if (fd) {
        ::shutdown(fd.get(), SHUT_RDWR);
        fd.reset();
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
      const ssize_t n = sender ? ZQReceiveFrom(fd.get(), buffer, sizeof buffer, MSG_DONTWAIT, *sender)
                               : ::recv(fd.get(), buffer, sizeof buffer, MSG_DONTWAIT);
      if (n == 0) return false;
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK;
      }
      incoming.append(buffer, static_cast<std::size_t>(n));
      while (incoming.size() >= 4) {
        const std::size_t length = ZQFrameLength(incoming.data());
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
    // Only what the socket takes now: the rest waits for the next chance, never blocking the thread.
    while (!outgoing.empty()) {
      const ssize_t n = ::send(fd.get(), outgoing.data(), outgoing.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK;
      }
      outgoing.erase(0, static_cast<std::size_t>(n));
    }
    return true;
  }

  void run() {
    if (!fd && callbacks.connect) {
      ZQFileDescriptor connected;
      guarded([&] { connected = callbacks.connect(); });
      std::lock_guard lock(mutex);
      fd = std::move(connected);
    }
    callbacks.connect = nullptr;
    if (fd && callbacks.start) guarded(callbacks.start);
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
      if (!stop && (closeNow || !fd)) finish();
      for (auto& task : ready) guarded(task);
      if (stop) {
        // Tasks posted before the stop still run: they may be the last word owed to someone.
        std::unique_lock lock(mutex);
        if (tasks.empty()) break;
        continue;
      }
      if (!ready.empty()) continue;  // a task may have queued more work or asked to close

      pollfd fds[2] = {{wake.get(), POLLIN, 0}, {-1, 0, 0}};
      nfds_t count = 1;
      if (!closed) {
        fds[1] = {fd.get(), static_cast<short>((wantRead ? POLLIN : 0) | (wantWrite ? POLLOUT : 0)), 0};
        count = 2;
      }
      if (::poll(fds, count, -1) < 0) {
        if (errno == EINTR) continue;
        finish();
        continue;
      }
      if (fds[0].revents & POLLIN) {
        std::uint64_t value;
        [[maybe_unused]] auto ignored = ::read(wake.get(), &value, sizeof value);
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
    fd.reset();
    tasks.clear();
  }
};

XPCChannel::XPCChannel(ZQFileDescriptor&& fd, Callbacks callbacks, std::optional<ZQSocketPeer> sender,
                       const XPCThreadStarter& start)
    : core_(std::make_shared<Core>()) {
  core_->fd = std::move(fd);
  core_->wake.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  core_->callbacks = std::move(callbacks);
  core_->sender = sender;
  std::function<void()> body = [core = core_] { core->run(); };
  try {
    core_->thread = start ? start(std::move(body)) : std::thread(std::move(body));
  } catch (...) {
    fd = std::move(core_->fd);  // no thread ever saw it: the socket is still the caller's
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
    if (core_->fd && !core_->closed) ::shutdown(core_->fd.get(), SHUT_RDWR);
  }
  core_->signal();
}

bool XPCChannel::isCurrent() const { return std::this_thread::get_id() == core_->thread.get_id(); }

bool XPCChannel::quiet() const {
  std::lock_guard lock(core_->mutex);
  return core_->fd && ZQSocketQuiet(core_->fd.get());
}

std::string XPCFrame(const std::string& payload) {
  const auto header = ZQFrameLengthBytes(static_cast<std::uint32_t>(payload.size()));
  std::string frame(header.begin(), header.end());
  frame += payload;
  return frame;
}
