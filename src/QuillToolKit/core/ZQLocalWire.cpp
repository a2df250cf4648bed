#include "ZQLocalWire.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ZQLocalWire {

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
  if (this != &other) {
    reset();
    fd_ = other.release();
  }
  return *this;
}

int Descriptor::release() noexcept {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

void Descriptor::reset() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

sockaddr_un address(const std::string& path) {
  sockaddr_un result{};
  static_assert(sizeof(result.sun_path) > kMaxPathBytes);
  if (path.size() > kMaxPathBytes || path.find('\0') != std::string::npos)
    throw ZQLocalIPCError(ZQLocalIPCError::unavailable);
  result.sun_family = AF_UNIX;
  std::memcpy(result.sun_path, path.data(), path.size());
  return result;
}

void applyConnectionOptions(int fd, std::chrono::milliseconds timeout) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags != -1) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(timeout).count();
  timeval limit{};
  limit.tv_sec = static_cast<time_t>(micros / 1'000'000);
  limit.tv_usec = static_cast<suseconds_t>(micros % 1'000'000);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  ZQSocketPassCredentials(fd);
}

Descriptor connect(const std::filesystem::path& url, std::chrono::milliseconds timeout) {
  // Close-on-exec from the start, so a fork elsewhere in the process never inherits the socket.
  Descriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket) throw ZQLocalIPCError(ZQLocalIPCError::unavailable);
  applyConnectionOptions(socket.get(), timeout);
  const sockaddr_un target = address(url.string());
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0)
    throw ZQLocalIPCError(ZQLocalIPCError::unavailable);
  return socket;
}

void authenticate(int fd, const std::string& requirement, const ZQRunningCodeCheck& check,
                  std::optional<ZQPeerProcess>& peer) {
  // The credentials are those the peer had when the connection was made, in one call.
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || size != sizeof credentials)
    throw ZQLocalIPCError(ZQLocalIPCError::permission);
  if (credentials.uid != ::geteuid() || credentials.pid <= 0) throw ZQLocalIPCError(ZQLocalIPCError::permission);
  // Pin the process on the first check, so a later check cannot be answered by another process that
  // was given the pid after the peer exited while a descendant kept the connection.
  if (!peer || peer->pid != credentials.pid) peer = ZQPeerProcess{credentials.pid, ZQPeerStartTime(credentials.pid)};
  bool accepted = false;
  try {
    accepted = check && check(*peer, requirement);
  } catch (...) {
    accepted = false;  // a check that cannot answer never admits
  }
  if (!accepted) throw ZQLocalIPCError(ZQLocalIPCError::permission);
}

ZQSocketPeer sender(const ZQPeerProcess& peer) { return {peer.pid, ::geteuid()}; }

ZQBytes read(int fd, std::size_t count, const std::optional<ZQSocketPeer>& from) {
  ZQBytes buffer(count);
  std::size_t filled = 0;
  while (filled < count) {
    // A frame may arrive in several pieces: each must come from the checked process.
    const ssize_t n = from ? ZQReceiveFrom(fd, buffer.data() + filled, count - filled, 0, *from)
                           : ::recv(fd, buffer.data() + filled, count - filled, 0);
    if (n > 0) filled += static_cast<std::size_t>(n);
    else if (n < 0 && errno == EINTR) continue;
    else if (n < 0 && errno == EPERM) throw ZQLocalIPCError(ZQLocalIPCError::permission);
    else throw ZQLocalIPCError(ZQLocalIPCError::unavailable);
  }
  return buffer;
}

ZQBytes readFrame(int fd, const std::optional<ZQSocketPeer>& from) {
  const ZQBytes header = read(fd, 4, from);
  const std::uint32_t length = (std::uint32_t{header[0]} << 24) | (std::uint32_t{header[1]} << 16) |
                               (std::uint32_t{header[2]} << 8) | std::uint32_t{header[3]};
  if (length == 0 || length > kMaxPayload) throw ZQLocalIPCError(ZQLocalIPCError::invalidMessage);
  return read(fd, length, from);
}

void writeFrame(std::span<const std::uint8_t> payload, int fd) {
  if (payload.empty() || payload.size() > kMaxPayload) throw ZQLocalIPCError(ZQLocalIPCError::invalidMessage);
  const auto length = static_cast<std::uint32_t>(payload.size());
  ZQBytes buffer{static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
                 static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
  buffer.insert(buffer.end(), payload.begin(), payload.end());
  std::size_t sent = 0;
  while (sent < buffer.size()) {
    const ssize_t n = ::send(fd, buffer.data() + sent, buffer.size() - sent, MSG_NOSIGNAL);
    if (n > 0) sent += static_cast<std::size_t>(n);
    else if (n < 0 && errno == EINTR) continue;
    else throw ZQLocalIPCError(ZQLocalIPCError::unavailable);
  }
}

bool peerHasClosed(int fd) {
  pollfd entry{fd, POLLIN | POLLRDHUP, 0};
  int ready;
  do {
    ready = ::poll(&entry, 1, 0);
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) return false;
  if (entry.revents & (POLLHUP | POLLRDHUP | POLLERR | POLLNVAL)) return true;
  // Readable with nothing in it is the end of the stream as well.
  std::uint8_t byte;
  ssize_t n;
  do {
    n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  return n == 0;
}

}  // namespace ZQLocalWire

const char* ZQLocalIPCError::what() const noexcept {
  switch (code_) {
    case unavailable: return "独立应用连接暂时不可用，请重新打开应用。";
    case permission: return "独立应用签名校验未通过，请重新打开当前版本。";
    case invalidMessage: return "独立应用返回的数据格式无效。";
    case alreadyRunning: return "已有独立应用进程提供此连接，请先退出旧进程。";
  }
  return "";
}
