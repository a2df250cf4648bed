#include "ZQLocalWire.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <system_error>

#include "ZQUUID.h"

namespace ZQLocalWire {

sockaddr_un address(const std::string& path) {
  // Kept to the smaller limit of the peers this wire was made for, not just what fits here.
  if (path.size() > kMaxPathBytes) throw ZQLocalIPCError(ZQLocalIPCError::unavailable);
  const auto result = ZQUnixSocketAddress(path);
  if (!result) throw ZQLocalIPCError(ZQLocalIPCError::unavailable);
  return *result;
}

void applyConnectionOptions(int fd, std::chrono::milliseconds timeout) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags != -1) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  ZQSetSocketTimeout(fd, timeout);
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  ZQSocketPassCredentials(fd);
}

Descriptor connect(const std::filesystem::path& url, std::chrono::milliseconds timeout) {
  // Close-on-exec from the start, so a fork elsewhere in the process never inherits the socket.
  auto socket = ZQUnixStreamSocket();
  if (!socket) throw ZQLocalIPCError(ZQLocalIPCError::unavailable);
  applyConnectionOptions(socket->get(), timeout);
  address(url.string());
  if (!ZQConnectUnixSocket(socket->get(), url)) throw ZQLocalIPCError(ZQLocalIPCError::unavailable);
  return std::move(*socket);
}

void authenticate(int fd, const std::string& requirement, const ZQRunningCodeCheck& check,
                  std::optional<ZQPeerProcess>& peer) {
  // The credentials are those the peer had when the connection was made, in one call.
  const auto credentials = ZQSocketPeerOf(fd);
  if (!credentials || credentials->uid != ::geteuid()) throw ZQLocalIPCError(ZQLocalIPCError::permission);
  // Pin the process on the first check, so a later check cannot be answered by another process that
  // was given the pid after the peer exited while a descendant kept the connection.
  if (!peer || peer->pid != credentials->pid) peer = ZQPeerProcess{credentials->pid, ZQPeerStartTime(credentials->pid)};
  bool accepted = false;
  try {
    accepted = check && check(*peer, requirement);
  } catch (...) {
    accepted = false;  // a check that cannot answer never admits
  }
  if (!accepted) throw ZQLocalIPCError(ZQLocalIPCError::permission);
}

ZQSocketPeer sender(const ZQPeerProcess& peer) { return {peer.pid, ::geteuid()}; }

namespace {
// The receive time-out the connection was given; none when it has none.
std::optional<std::chrono::microseconds> receiveTimeout(int fd) {
  timeval limit{};
  socklen_t length = sizeof limit;
  if (::getsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, &length) != 0 || (limit.tv_sec == 0 && limit.tv_usec == 0))
    return std::nullopt;
  return std::chrono::seconds(limit.tv_sec) + std::chrono::microseconds(limit.tv_usec);
}

// Whether `fd` has something to read (or has ended, or failed) before `deadline`.
bool readableBefore(int fd, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd entry{fd, POLLIN, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 1'000'000)));
    if (ready != 0 && !(ready < 0 && errno == EINTR)) return true;  // a failure is the read's to report
  }
}
}  // namespace

ZQBytes read(int fd, std::size_t count, const std::optional<ZQSocketPeer>& from) {
  // The socket's own time-out runs on the kernel's timer wheel, which ends a wait of 20 s up to 2 s
  // late; the limit is kept to the millisecond by waiting with poll, the socket's time-out behind it.
  const auto timeout = receiveTimeout(fd);
  const auto deadline = std::chrono::steady_clock::now() + timeout.value_or(std::chrono::microseconds(0));
  ZQBytes buffer(count);
  std::size_t filled = 0;
  while (filled < count) {
    if (timeout && !readableBefore(fd, deadline)) throw ZQLocalIPCError(ZQLocalIPCError::unavailable);
    // One piece of what is there; with `from`, each piece must come from that process.
    const ssize_t n = from ? ZQReceiveFrom(fd, buffer.data() + filled, count - filled, 0, *from)
                           : ::recv(fd, buffer.data() + filled, count - filled, 0);
    if (n > 0) filled += static_cast<std::size_t>(n);
    else if (n == 0) throw ZQLocalIPCError(ZQLocalIPCError::unavailable);
    else if (errno == EPERM && from) throw ZQLocalIPCError(ZQLocalIPCError::permission);
    else if (errno != EINTR) throw ZQLocalIPCError(ZQLocalIPCError::unavailable);
  }
  return buffer;
}

ZQBytes readFrame(int fd, const std::optional<ZQSocketPeer>& from) {
  const std::uint32_t length = ZQFrameLength(read(fd, 4, from).data());
  if (length == 0 || length > kMaxPayload) throw ZQLocalIPCError(ZQLocalIPCError::invalidMessage);
  return read(fd, length, from);
}

void writeFrame(std::span<const std::uint8_t> payload, int fd) {
  if (payload.empty() || payload.size() > kMaxPayload) throw ZQLocalIPCError(ZQLocalIPCError::invalidMessage);
  const auto header = ZQFrameLengthBytes(static_cast<std::uint32_t>(payload.size()));
  ZQBytes buffer(header.begin(), header.end());
  buffer.insert(buffer.end(), payload.begin(), payload.end());
  if (!ZQSendAll(fd, buffer)) throw ZQLocalIPCError(ZQLocalIPCError::unavailable);
}

namespace {
constexpr std::string_view kGreeting = "hello:";
constexpr std::string_view kRefusal = "refused";

ZQBytes bytesOf(std::string_view text) { return ZQBytes(text.begin(), text.end()); }
}  // namespace

void greet(int fd, const ZQSocketPeer& from) {
  if (!ZQSocketQuiet(fd)) throw ZQLocalIPCError(ZQLocalIPCError::permission);
  std::string greeting(kGreeting);
  try {
    greeting += ZQUUID::random().uuidString();
  } catch (const std::system_error&) {
    throw ZQLocalIPCError(ZQLocalIPCError::unavailable);
  }
  const ZQBytes sent = bytesOf(greeting);
  writeFrame(sent, fd);
  if (readFrame(fd, from) != sent) throw ZQLocalIPCError(ZQLocalIPCError::permission);
}

void refuse(int fd) {
  try {
    writeFrame(bytesOf(kRefusal), fd);
  } catch (const ZQLocalIPCError&) {
  }
}

void answerGreeting(int fd, const ZQSocketPeer& from) {
  const ZQBytes greeting = readFrame(fd, from);
  if (greeting == bytesOf(kRefusal)) throw ZQLocalIPCError(ZQLocalIPCError::refused);
  const std::string_view text(reinterpret_cast<const char*>(greeting.data()), greeting.size());
  if (!text.starts_with(kGreeting)) throw ZQLocalIPCError(ZQLocalIPCError::invalidMessage);
  writeFrame(greeting, fd);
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
    case refused: return "独立应用拒绝了此应用的连接：此应用的签名未通过校验或未获允许。";
  }
  return "";
}
