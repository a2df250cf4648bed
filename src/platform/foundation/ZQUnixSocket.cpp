/*
 * Opens Unix-domain stream sockets as client or listener and moves whole messages over them. Both
 * ends turn a path into a checked address first, then create the socket, set its options, and
 * connect or bind. The send and read loops hide partial transfers and interrupted calls, and a
 * framed message can be built from them with the 4-byte length helpers. When a read names an
 * expected peer, each piece goes through the credential check, which needs credential passing
 * turned on beforehand.
 */
#include "ZQUnixSocket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// The default argument reads errno at the call, before anything here can change it. Callers whose
// errno may have been overwritten since, or that have no failed call behind them, pass the code
// themselves.
ZQUnexpected<ZQSocketError> failure(ZQSocketError::Kind kind, int code = errno) {
  errno = code;
  return {{kind, code}};
}

}  // namespace

std::string ZQSocketError::describe() const {
  if (kind == Kind::closed) return "connection closed";
  return std::strerror(code);
}

ZQSocketResult<sockaddr_un> ZQUnixSocketAddress(const std::filesystem::path& path) {
  const std::string& text = path.native();
  sockaddr_un address{};
  // On Linux sun_path holds 108 bytes, so a path of 107 fits with its terminator and one of 108 is
  // refused. A zero byte inside the path would make the kernel see a shorter name.
  if (text.empty() || text.size() >= sizeof address.sun_path || text.find('\0') != std::string::npos)
    return failure(ZQSocketError::Kind::pathTooLong, text.empty() ? ENOENT : ENAMETOOLONG);
  address.sun_family = AF_UNIX;
  // No terminator is copied: the zero-initialised address already has one after the text.
  std::memcpy(address.sun_path, text.data(), text.size());
  return address;
}

ZQSocketResult<ZQFileDescriptor> ZQUnixStreamSocket() {
  ZQFileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return failure(ZQSocketError::Kind::create);
  return fd;
}

ZQSocketResult<void> ZQConnectUnixSocket(int fd, const std::filesystem::path& path) {
  const auto address = ZQUnixSocketAddress(path);
  if (!address) return ZQUnexpected{address.error()};
  int result;
  do {
    result = ::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address);
  } while (result != 0 && errno == EINTR);
  if (result != 0) return failure(ZQSocketError::Kind::connect);
  return {};
}

ZQSocketResult<ZQFileDescriptor> ZQConnectUnixSocket(const std::filesystem::path& path,
                                                     std::optional<std::chrono::microseconds> timeout) {
  // The path is checked before a socket is made, so a bad one costs no descriptor.
  if (const auto address = ZQUnixSocketAddress(path); !address) return ZQUnexpected{address.error()};
  auto fd = ZQUnixStreamSocket();
  if (!fd) return fd;
  // This has to come before connecting, because the send timeout also limits how long connect
  // waits on a full queue.
  if (timeout) ZQSetSocketTimeout(fd->get(), *timeout);
  if (const auto connected = ZQConnectUnixSocket(fd->get(), path); !connected) return ZQUnexpected{connected.error()};
  return fd;
}

ZQSocketResult<ZQFileDescriptor> ZQListenUnixSocket(const std::filesystem::path& path, const ZQUnixListenOptions& options) {
  const auto address = ZQUnixSocketAddress(path);
  if (!address) return ZQUnexpected{address.error()};
  ZQFileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (options.nonBlocking ? SOCK_NONBLOCK : 0), 0));
  if (!fd) return failure(ZQSocketError::Kind::create);
  if (options.passCredentials && !ZQSocketPassCredentials(fd.get())) return failure(ZQSocketError::Kind::options);
  // bind creates the socket file and fails if the path is taken. That file belongs to someone
  // else, so this failure does not unlink it.
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0)
    return failure(ZQSocketError::Kind::bind);
  // From here on the file is ours: a failure takes it away again.
  const auto unbind = [&](ZQSocketError::Kind kind) {
    // Saved first, since unlink may overwrite errno.
    const int error = errno;
    ::unlink(path.c_str());
    return failure(kind, error);
  };
  // The mode is set between bind and listen: connections are refused until listen, so no client
  // gets in under the mode bind gave the file.
  if (::chmod(path.c_str(), options.mode) != 0) return unbind(ZQSocketError::Kind::permissions);
  if (::listen(fd.get(), options.backlog) != 0) return unbind(ZQSocketError::Kind::listen);
  return fd;
}

ZQSocketWait ZQWaitReadable(int fd, int cancel) {
  for (;;) {
    // There is no time limit; only an event or an error ends the wait. The cancel descriptor is
    // examined first, and an error or hang-up on it counts as cancelled too.
    pollfd watched[2] = {{cancel, POLLIN, 0}, {fd, POLLIN, 0}};
    if (::poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return ZQSocketWait::failed;
    }
    if (watched[0].revents) return ZQSocketWait::cancelled;
    // Tested before the other events, so a peer that wrote and then hung up still counts as
    // readable and its last bytes can be fetched.
    if (watched[1].revents & POLLIN) return ZQSocketWait::readable;
    // Any other event (an error, a hang-up with nothing to read) would come back on every poll.
    if (watched[1].revents) return ZQSocketWait::failed;
  }
}

void ZQSetSocketTimeout(int fd, std::chrono::microseconds timeout, ZQSocketDirection direction) {
  // A negative timeout becomes zero, which the kernel takes as no limit.
  const auto micros = std::max<std::chrono::microseconds::rep>(timeout.count(), 0);
  timeval limit{};
  limit.tv_sec = static_cast<time_t>(micros / 1'000'000);
  // The kernel wants microseconds below one million: 2,500,000 splits into 2 seconds and 500,000
  // microseconds.
  limit.tv_usec = static_cast<suseconds_t>(micros % 1'000'000);
  // The two tests exclude the opposite direction rather than match their own, so `both` passes
  // each of them.
  if (direction != ZQSocketDirection::send) ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  if (direction != ZQSocketDirection::receive) ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

ZQSocketResult<void> ZQSendAll(int fd, const void* data, std::size_t size, int flags) {
  const auto* bytes = static_cast<const char*>(data);
  std::size_t sent = 0;
  while (sent < size) {
    // If 6 of 10 bytes are taken, the next call sends 4 from offset 6. After a failure the earlier
    // bytes are already on their way, so the stream may stop in the middle of a message.
    const ssize_t n = ::send(fd, bytes + sent, size - sent, flags | MSG_NOSIGNAL);
    if (n > 0) sent += static_cast<std::size_t>(n);
    else if (n < 0 && errno == EINTR) continue;
    else return failure(ZQSocketError::Kind::send, n < 0 ? errno : EPIPE);
  }
  return {};
}

bool ZQSocketQuiet(int fd) {
  char byte;
  ssize_t n;
  do {
    // Peeking leaves the byte for the real reader, and MSG_DONTWAIT holds even on a blocking
    // socket.
    n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  return n == 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
}

ZQSocketResult<void> ZQReadExactly(int fd, void* data, std::size_t size, const std::optional<ZQSocketPeer>& from) {
  auto* bytes = static_cast<char*>(data);
  std::size_t filled = 0;
  while (filled < size) {
    // A message may arrive in several pieces: with `from`, each must come from that process.
    const ssize_t n = from ? ZQReceiveFrom(fd, bytes + filled, size - filled, 0, *from)
                           : ::recv(fd, bytes + filled, size - filled, 0);
    // An interrupted receive falls through all three branches and is tried again. On failure,
    // `data` may already hold the first part of the message.
    if (n > 0) filled += static_cast<std::size_t>(n);
    else if (n == 0) return failure(ZQSocketError::Kind::closed, 0);
    else if (errno != EINTR) return failure(ZQSocketError::Kind::receive);
  }
  return {};
}

std::array<std::uint8_t, 4> ZQFrameLengthBytes(std::uint32_t length) {
  // The narrowing casts keep the low byte of each shift: 258 gives 0, 0, 1, 2.
  return {static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
          static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
}

std::uint32_t ZQFrameLength(const void* header) {
  const auto* h = static_cast<const std::uint8_t*>(header);
  // Each byte is widened before shifting, as a first byte of 0x80 or more would not fit a signed
  // int. The header needs four readable bytes but no alignment; 0, 0, 1, 2 gives 258.
  return (std::uint32_t{h[0]} << 24) | (std::uint32_t{h[1]} << 16) | (std::uint32_t{h[2]} << 8) | std::uint32_t{h[3]};
}

std::optional<ZQSocketPeer> ZQSocketPeerCredentials(int fd) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || length != sizeof credentials)
    return std::nullopt;
  return ZQSocketPeer{credentials.pid, credentials.uid};
}

std::optional<ZQSocketPeer> ZQSocketPeerOf(int fd) {
  auto peer = ZQSocketPeerCredentials(fd);
  if (peer && peer->pid <= 0) return std::nullopt;
  return peer;
}

bool ZQSocketPassCredentials(int fd) {
  const int on = 1;
  return ::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) == 0;
}

ssize_t ZQReceiveFrom(int fd, void* buffer, std::size_t size, int flags, const ZQSocketPeer& sender) {
  iovec data{buffer, size};
  // Room for the credentials only: descriptors a peer passes along then never reach our table.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  const ssize_t n = ::recvmsg(fd, &message, flags | MSG_CMSG_CLOEXEC);
  // Neither a closed stream nor a failed call brings bytes to judge, so both pass through with
  // errno as recvmsg left it.
  if (n <= 0) return n;
  bool fromSender = false;
  // Truncated control data means that more than the credentials was sent along, so it counts as
  // foreign.
  bool foreign = (message.msg_flags & MSG_CTRUNC) != 0;
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_CREDENTIALS &&
        header->cmsg_len == CMSG_LEN(sizeof(ucred))) {
      ucred credentials{};
      // Copied out rather than read through a cast pointer, which leaves alignment and aliasing
      // out of the question.
      std::memcpy(&credentials, CMSG_DATA(header), sizeof credentials);
      // No writer at all (pid 0) means bytes queued before the kernel stamped writers on this socket;
      // only another writer's stamp is refused.
      fromSender = credentials.pid == 0 || (credentials.pid == sender.pid && credentials.uid == sender.uid);
    } else {
      if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS) {
        // Descriptors can still fit when no credentials take up the buffer. They are already open
        // in this process by now and would leak if not closed.
        const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
          int passed;
          std::memcpy(&passed, CMSG_DATA(header) + i * sizeof(int), sizeof passed);
          ::close(passed);
        }
      }
      foreign = true;
    }
  }
  // Both conditions matter: bytes with no credentials leave `fromSender` false, and a matching
  // stamp does not excuse extra control data.
  if (!fromSender || foreign) {
    errno = EPERM;
    return -1;
  }
  return n;
}
