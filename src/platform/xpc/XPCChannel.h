#pragma once
// Internal to the XPC stand-in: one connected stream socket served by a thread of its own.
//
// Frames are a 4-byte big-endian length and a payload of 1 to `maxFrame` bytes. The thread reads
// frames and hands each to `onFrame`, writes what `send` queued (so no sender ever blocks on a slow
// peer), runs posted tasks, and calls `onClose` once when the socket ends: end of file, an error, an
// oversized or empty frame, too much unsent data, or `close`. Every callback runs on the thread,
// one at a time; one that throws ends there, not the thread. Reading starts only after `startReading`; `close` shuts the socket down at once so
// the peer sees the end immediately. Destroying the channel stops the thread (joining it unless the
// destruction happens on the thread itself). A channel given a sender reads only bytes that process
// wrote (the socket must pass credentials) and closes at the first bytes of any other writer.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "ZQUnixSocket.h"

// Starts a thread running the function; throws (std::system_error) when none can be made.
using XPCThreadStarter = std::function<std::thread(std::function<void()>)>;

class XPCChannel {
 public:
  static constexpr std::size_t maxFrame = 1024 * 1024;

  struct Callbacks {
    // First thing on the thread when the channel was made without a socket: makes one (an empty
    // one: none, and the channel closes).
    std::function<ZQFileDescriptor()> connect;
    std::function<void()> start;                           // then this, before anything is read
    std::function<void(std::string payload)> onFrame;      // each frame read
    std::function<void()> onClose;                         // once
  };

  // Takes `fd` over once made; when making it throws (no thread could be started through `start`,
  // else std::thread), `fd` still holds the socket. When `fd` is empty and there is no `connect`,
  // the channel starts closed (onClose still runs) and serves posted tasks only.
  XPCChannel(ZQFileDescriptor&& fd, Callbacks callbacks, std::optional<ZQSocketPeer> sender = std::nullopt,
             const XPCThreadStarter& start = nullptr);
  ~XPCChannel();
  XPCChannel(const XPCChannel&) = delete;
  XPCChannel& operator=(const XPCChannel&) = delete;

  // From any thread.
  void send(std::string payload);
  void post(std::function<void()> task);
  void startReading();
  void close();
  bool isCurrent() const;
  // On the channel's thread: true when nothing waits to be read on the socket (see ZQSocketQuiet).
  bool quiet() const;

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

// Encodes a frame header and payload.
std::string XPCFrame(const std::string& payload);
