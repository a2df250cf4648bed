#pragma once
// Local messaging between two processes of the same user: framed request/reply over a Unix-domain
// stream socket whose path both sides know, where each side checks before every request that the
// other runs a particular signed build.
//
// Wire format, the same in both directions: a 4-byte big-endian length of 1 to 1,048,576, then that
// many payload bytes; nothing else between frames. A request and its reply are matched only by order.
// Each connection opens with the server's greeting, sent once it has checked the client, which the
// client echoes before its first request (see ZQLocalWire::greet); a client the check refused is
// sent "refused" instead.

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "ZQCodeIdentity.h"
#include "ZQUUID.h"

using ZQBytes = std::vector<std::uint8_t>;

namespace ZQLocalIPCDetail {
struct ClientCore;
struct ServerState;
struct ServerSource;
}  // namespace ZQLocalIPCDetail

class ZQLocalIPCError : public std::exception {
 public:
  // `refused`: the server's check did not admit this client (`permission` is ours not admitting it).
  enum Code { unavailable, permission, invalidMessage, alreadyRunning, refused };
  explicit ZQLocalIPCError(Code code) : code_(code) {}
  Code code() const { return code_; }
  const char* what() const noexcept override;  // the fixed user message of the case
  friend bool operator==(const ZQLocalIPCError& a, const ZQLocalIPCError& b) { return a.code_ == b.code_; }

 private:
  Code code_;
};

// Time limits. The defaults are the system's; tests shorten them.
struct ZQLocalIPCTimeouts {
  // Every blocking send or receive on a connection; also how long a server keeps a silent connection.
  std::chrono::milliseconds socket{20'000};
  // How long a server waits for its handler's reply to one request.
  std::chrono::milliseconds reply{25'000};
};

struct ZQLocalIPCOptions {
  ZQLocalIPCTimeouts timeouts;
  ZQRunningCodeCheck runningCodeCheck = ZQRunningCodeSatisfies;
};

// Sends requests to a server over one persistent connection, one exchange at a time.
//
// All socket work runs on the client's own serial queue ("Quillmere.LocalIPC.Client"): a request waits
// there until the one before it has its reply or its failure. The connection is made lazily; the
// server's identity is checked against `requirement` before every request. Any failure closes the
// connection and is reported as a ZQLocalIPCError; the next request connects afresh (there is no retry
// within a request). A connection that the server has closed while idle is noticed before it is
// reused and replaced by a new one. `invalidate()` ends the client for good. Requests submitted
// before the client is destroyed still run and report (each holds what it needs); the connection is
// closed once they have.
class ZQLocalIPCClient {
 public:
  using Result = std::variant<ZQBytes, ZQLocalIPCError>;

  ZQLocalIPCClient(std::filesystem::path url, std::string requirement, ZQLocalIPCOptions options = {});
  ~ZQLocalIPCClient();
  ZQLocalIPCClient(const ZQLocalIPCClient&) = delete;
  ZQLocalIPCClient& operator=(const ZQLocalIPCClient&) = delete;

  // Any thread. `done` is called once, on the client's queue, with the reply payload or the error.
  void request(ZQBytes payload, std::function<void(Result)> done);
  // The same, as a future that yields the reply or throws the ZQLocalIPCError.
  std::future<ZQBytes> request(ZQBytes payload);
  // Any thread; takes effect after the requests already submitted. Later requests fail with
  // `unavailable` without touching the socket path.
  void invalidate();

  const std::filesystem::path& url() const;

 private:
  std::shared_ptr<ZQLocalIPCDetail::ClientCore> core_;
};

// Listens on a socket file and hands every request from an admitted peer to a handler.
//
// A peer is admitted only when it runs as this process's effective user and its running code satisfies
// the requirement; the check is repeated before each of its requests, and every byte it sends must be
// written by the process that was checked (bytes from another process, such as a child sharing the
// socket, end the connection). Peers are checked on their connections' threads, at most 8 at a time
// (later ones wait to be accepted), so a slow check never holds up the others. At most 8 connections
// are served at once; a connection that finds them taken, or gets no thread, is closed. Each served connection has its own thread and a random id; the handler is called on that
// thread and may answer later from any thread through `reply` (the payload stored last before the
// connection takes it is sent; a reply after the wait has ended is dropped). Every refusal is a closed
// connection; a peer whose code did not pass is first told so (the client reports `refused`), and
// anything a peer wrote before the greeting refuses it. `disconnected` is called exactly once when a
// served connection ends, on its thread. `handler` and `disconnected` run concurrently for different
// connections, and must not block on the thread that destroys the server.
//
// Destruction stops the server, abandons the replies still awaited, and returns once every connection
// has reported `disconnected`; after that no callback runs.
class ZQLocalIPCServer {
 public:
  using Reply = std::function<void(ZQBytes)>;
  using Handler = std::function<void(ZQBytes request, ZQUUID connection, Reply reply)>;
  using Disconnected = std::function<void(ZQUUID connection)>;

  ZQLocalIPCServer(std::filesystem::path url, std::string requirement, Handler handler,
                   Disconnected disconnected, ZQLocalIPCOptions options = {});
  ~ZQLocalIPCServer();
  ZQLocalIPCServer(const ZQLocalIPCServer&) = delete;
  ZQLocalIPCServer& operator=(const ZQLocalIPCServer&) = delete;

  // Any thread. Applies from the next check on, also to connections already open.
  void setRequirement(std::string requirement);

  // `start` and `stop` are called from one thread at a time.
  // Prepares the socket file (refusing while a live server answers at the path; taking over a stale
  // one only if it is a socket of this user), binds with mode 0600, listens and starts accepting.
  // Throws ZQLocalIPCError, or std::filesystem::filesystem_error when the stale file's attributes
  // cannot be read, it cannot be removed, or the mode cannot be set.
  void start();

  // Stops accepting, shuts every served connection down and removes the socket file. Each connection
  // reports `disconnected` when its thread notices, possibly after `stop` returned; one waiting for its
  // handler ends when the reply comes or the wait runs out. Does nothing if the server is not running.
  void stop();

  const std::filesystem::path& url() const;

 private:
  std::shared_ptr<ZQLocalIPCDetail::ServerState> state_;    // shared with the connection threads
  std::unique_ptr<ZQLocalIPCDetail::ServerSource> source_;  // present while listening
};
