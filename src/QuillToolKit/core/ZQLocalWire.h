#pragma once
// The wire rules that the local IPC client and server share: the frame, the socket address, the options
// of every connected socket, exact blocking reads and writes, and the peer check. Internal to the kit.
//
// The functions keep no state and may run on any thread; a descriptor is used by one thread at a time.
// They throw ZQLocalIPCError only, and never close a descriptor they did not open themselves.

#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "ZQLocalIPC.h"
#include "ZQUnixSocket.h"

namespace ZQLocalWire {

inline constexpr std::uint32_t kMaxPayload = 1'048'576;
inline constexpr std::size_t kMaxPathBytes = 103;  // path bytes, without the terminating zero

using Descriptor = ZQFileDescriptor;

// The socket address for a path of at most 103 UTF-8 bytes; a longer path (or one holding a zero byte)
// fails with `unavailable`.
sockaddr_un address(const std::string& path);

// Blocking mode, 20 s (or the given) receive and send time-outs, close-on-exec, and the writer's
// credentials on everything received. Results are ignored.
// There is no socket-level pipe-signal switch on this system: every send passes MSG_NOSIGNAL instead.
void applyConnectionOptions(int fd, std::chrono::milliseconds timeout);

// A new client socket with the connection options, connected to the socket file at `url`.
Descriptor connect(const std::filesystem::path& url, std::chrono::milliseconds timeout);

// Succeeds only when the peer runs as this process's effective user, has a process id, and its running
// code satisfies `requirement` according to `check`; otherwise throws `permission`. `peer` belongs to
// the connection: the first check records the peer process (its pid and start time) there, and every
// later check on the connection asks about that same process.
void authenticate(int fd, const std::string& requirement, const ZQRunningCodeCheck& check,
                  std::optional<ZQPeerProcess>& peer);

// The process that was checked, as the writer every received byte must show.
ZQSocketPeer sender(const ZQPeerProcess& peer);

// Exactly `count` bytes; end of stream, a failure or a time-out gives `unavailable` (EINTR repeats).
// With `from`, bytes written by any other process give `permission`.
ZQBytes read(int fd, std::size_t count, const std::optional<ZQSocketPeer>& from = std::nullopt);
// One frame's payload. A length of 0 or above 1,048,576 gives `invalidMessage` with the payload unread.
ZQBytes readFrame(int fd, const std::optional<ZQSocketPeer>& from = std::nullopt);
// One frame. An empty or oversized payload gives `invalidMessage` with nothing sent.
void writeFrame(std::span<const std::uint8_t> payload, int fd);

// The greeting that opens every connection once the server has checked its client: the server sends
// "hello:" and a fresh nonce, and the client's first frame echoes it; a client whose code did not
// pass gets "refused" instead, and the connection ends. Bytes the client wrote before the greeting
// (perhaps other code, before an exec, in the process that was checked) refuse the connection.
//
// Server side: throws `permission` when bytes came first or the answer is not the echo.
void greet(int fd, const ZQSocketPeer& from);
// Server side: tells a client that did not pass its check; failures are ignored.
void refuse(int fd);
// Client side, before the first request: answers the greeting; `refused` when the server refused us,
// `invalidMessage` for anything but a greeting.
void answerGreeting(int fd, const ZQSocketPeer& from);

// True when the peer has closed a connection we are about to reuse (checked without waiting).
bool peerHasClosed(int fd);

}  // namespace ZQLocalWire
