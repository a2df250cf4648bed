#pragma once
// Serves one simulated controller on a Unix socket: command blocks from every process, admin requests
// from root. Callers are told apart by their peer credentials (SO_PEERCRED), read once per connection.
// One thread, one request at a time, so every call is atomic with respect to every other.
//
// No client can hold that thread: every socket is non-blocking, and a connection that takes more than
// 5 s to finish a frame it began, or to take its reply, is closed. An admin request from another user
// is refused without being parsed; frames are bounded (root's admin requests to 64 KiB, anything from
// another user to 1 KiB). Other users get at most 64 connections each and 512 together; root is never
// turned away.

#include <filesystem>
#include <memory>

#include "ZQAppleSMCProtocol.h"
#include "ZQVirtualSMC.h"

class ZQVirtualSMCServer {
 public:
  // Listens at `socket` (mode 0666: the controller itself decides who may write), creating its folder.
  // The socket appears only once it accepts connections. Throws std::runtime_error when another server
  // answers there, std::system_error when the socket cannot be made.
  ZQVirtualSMCServer(std::shared_ptr<ZQVirtualSMC> controller, std::filesystem::path socket);
  ~ZQVirtualSMCServer();  // removes the socket
  ZQVirtualSMCServer(const ZQVirtualSMCServer&) = delete;
  ZQVirtualSMCServer& operator=(const ZQVirtualSMCServer&) = delete;

  // Serves until `stop` becomes readable.
  void run(int stop);

 private:
  std::shared_ptr<ZQVirtualSMC> controller_;
  std::filesystem::path socket_;
  ZQAppleSMC::FileDescriptor listener_;
};
