#pragma once
// Unix-domain stream sockets: addresses, connecting, listening, whole writes and exact reads, and who
// is at the other end.
//
// Paths are file-system paths; one that does not fit the socket address with its terminating zero,
// or that holds a zero byte, fails with `pathTooLong` and is never cut short. Every socket made here
// is close-on-exec; every send passes MSG_NOSIGNAL (this system has no socket-level switch for the
// pipe signal), and EINTR is retried everywhere. Failures come back as ZQSocketError with the errno
// of the call that failed, and errno holds it too. Stateless; safe on any thread; nothing throws but
// std::bad_alloc.
//
// Credential binding: a peer check judges the process that connected. Any process that shares the
// socket (a child forked before that process exec'd the code that passes the check) could otherwise
// speak for it. With credential passing on, the kernel stamps every write with the writer's process
// and user at send time and never merges two writers' bytes into one receive, so a receive stamped
// with the checked peer holds only that peer's bytes.

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ZQExpected.h"
#include "ZQFileDescriptor.h"

// A process at the other end of a socket.
struct ZQSocketPeer {
  pid_t pid = 0;
  uid_t uid = 0;
  friend bool operator==(const ZQSocketPeer&, const ZQSocketPeer&) = default;
};

struct ZQSocketError {
  enum class Kind {
    pathTooLong,  // the path does not fit a socket address
    create,       // socket(2)
    connect,
    bind,
    permissions,  // setting the socket file's mode
    listen,
    options,      // a socket option or descriptor flag
    send,
    receive,      // a failed receive; EPERM: bytes of a writer other than the expected one
    closed,       // the stream ended before all the bytes came (code 0)
  };
  Kind kind;
  int code = 0;

  // The system's text for `code`, or "connection closed".
  std::string describe() const;
  friend bool operator==(const ZQSocketError&, const ZQSocketError&) = default;
};

template <class T>
using ZQSocketResult = ZQExpected<T, ZQSocketError>;

// ---- Addresses, connecting, listening ----

// The address of the socket file at `path`.
ZQSocketResult<sockaddr_un> ZQUnixSocketAddress(const std::filesystem::path& path);

// A new blocking stream socket.
ZQSocketResult<ZQFileDescriptor> ZQUnixStreamSocket();

// Connects `fd` (a stream socket the caller set up) to the socket file at `path`.
ZQSocketResult<void> ZQConnectUnixSocket(int fd, const std::filesystem::path& path);
// A new blocking stream socket connected to `path`; with `timeout`, sends and receives (and the
// connect itself, while the listener's queue is full) give up after it.
ZQSocketResult<ZQFileDescriptor> ZQConnectUnixSocket(const std::filesystem::path& path,
                                                     std::optional<std::chrono::microseconds> timeout = std::nullopt);

struct ZQUnixListenOptions {
  unsigned mode = 0600;          // of the socket file
  int backlog = 8;
  bool nonBlocking = false;      // accepts never wait
  bool passCredentials = false;  // on before bind, so even bytes written before the accept carry them
};
// A socket listening at `path`, which must not exist yet (the caller decides what to do with a
// leftover one). On failure nothing is left at `path`.
ZQSocketResult<ZQFileDescriptor> ZQListenUnixSocket(const std::filesystem::path& path, const ZQUnixListenOptions& options);

// Waits until `fd` (a listening socket, say) has something to read or `cancel` becomes readable;
// `cancel` wins when both are. `failed` when waiting fails or `fd` reports anything else (an error,
// a hang-up with nothing to read).
enum class ZQSocketWait { readable, cancelled, failed };
ZQSocketWait ZQWaitReadable(int fd, int cancel);

enum class ZQSocketDirection { receive, send, both };
// Blocking receives and/or sends on `fd` give up (EAGAIN) after `timeout`; zero waits forever.
void ZQSetSocketTimeout(int fd, std::chrono::microseconds timeout, ZQSocketDirection direction = ZQSocketDirection::both);

// ---- Data ----

// Sends all `size` bytes, continuing after partial writes. `flags` are added to MSG_NOSIGNAL (a
// non-blocking send that would wait fails with `send`, EAGAIN, after what it could send).
ZQSocketResult<void> ZQSendAll(int fd, const void* data, std::size_t size, int flags = 0);
inline ZQSocketResult<void> ZQSendAll(int fd, std::string_view bytes, int flags = 0) {
  return ZQSendAll(fd, bytes.data(), bytes.size(), flags);
}
inline ZQSocketResult<void> ZQSendAll(int fd, std::span<const std::uint8_t> bytes, int flags = 0) {
  return ZQSendAll(fd, bytes.data(), bytes.size(), flags);
}

// Reads exactly `size` bytes into `data`: `closed` when the stream ends first, `receive` on a
// failure or a time-out. With `from`, only bytes written by that process are taken (see
// ZQReceiveFrom); others fail with `receive`, EPERM.
ZQSocketResult<void> ZQReadExactly(int fd, void* data, std::size_t size,
                                   const std::optional<ZQSocketPeer>& from = std::nullopt);

// True when nothing waits to be read on `fd` (the stream may have ended); false when bytes wait or the
// socket cannot be asked. Never waits and takes nothing. A server that checks its peer asks this after
// the check: bytes already there were written before it, possibly by other code in the same process.
bool ZQSocketQuiet(int fd);

// The 4-byte big-endian length that heads a frame on every framed socket of the system.
std::array<std::uint8_t, 4> ZQFrameLengthBytes(std::uint32_t length);
std::uint32_t ZQFrameLength(const void* header);

// ---- Who is at the other end ----

// The process and user that connected to (or listened at) the other end of `fd`, as the kernel
// recorded them then; pid 0 when the process is not visible from here. None on failure.
std::optional<ZQSocketPeer> ZQSocketPeerCredentials(int fd);
// As ZQSocketPeerCredentials, but none as well when there is no process.
std::optional<ZQSocketPeer> ZQSocketPeerOf(int fd);

// Turns credential passing on. A listening socket hands it on to the sockets it accepts, and bytes a
// client wrote before being accepted then carry credentials as well: set it before accepting.
bool ZQSocketPassCredentials(int fd);

// As recv(2) on a socket with credential passing on, but only for bytes written by `sender`. Bytes of
// another writer or without credentials, and descriptors passed along, give -1 with errno EPERM; they
// are consumed, so the caller ends the connection.
ssize_t ZQReceiveFrom(int fd, void* buffer, std::size_t size, int flags, const ZQSocketPeer& sender);
