#pragma once
// The listening side of a Mach service.
//
// `activate` adopts the socket handed over by the launch-daemon manager (LISTEN_FDS for this process,
// named after the service when names are given), else binds the service's socket itself. Every
// accepted client is first refused at once, at no cost, when its user is not one the user filter (if
// any) admits; then, on a thread of the stand-in's own (never on a queue of the caller's):
//  1. checked against the connection code-signing requirement, when one is set, by its running code
//     (refused silently when it does not pass: the delegate never hears of it);
//  2. offered to the delegate, which configures the connection, resumes it and answers whether to
//     keep it (a connection it refuses is closed without any handler running).
// Each client may speak only through the process that connected: bytes another process writes to the
// same socket end the connection. At most `maximumConnectionsPerUser` connections of one user are
// open at a time, so no user can crowd out another's; a connection beyond that, or one that gets no
// thread, is closed at once without a word.
// The listener holds its delegate weakly. Invalidating or destroying the listener stops accepting and
// ends every connection it accepted.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "NSXPCCodeSigning.h"
#include "NSXPCConnection.h"

class NSXPCListener;

class NSXPCListenerDelegate {
 public:
  virtual ~NSXPCListenerDelegate() = default;
  virtual bool shouldAcceptNewConnection(NSXPCListener& listener, const std::shared_ptr<NSXPCConnection>& connection) = 0;
};

class NSXPCListener : public std::enable_shared_from_this<NSXPCListener> {
 public:
  static constexpr std::size_t maximumConnectionsPerUser = 16;

  static std::shared_ptr<NSXPCListener> makeWithMachServiceName(std::string name,
                                                                std::shared_ptr<const NSXPCCodeSigning> signing = nullptr);
  ~NSXPCListener();
  NSXPCListener(const NSXPCListener&) = delete;
  NSXPCListener& operator=(const NSXPCListener&) = delete;

  void setConnectionCodeSigningRequirement(std::string requirement);
  // Which users may connect at all, asked with each client's uid before any check of its code (so
  // that users the delegate would refuse anyway cost nothing). Called on the accept thread.
  void setUserFilter(std::function<bool(uid_t)> admits);
  void setDelegate(std::weak_ptr<NSXPCListenerDelegate> delegate);
  // How the thread of each accepted connection starts (by default, std::thread); for tests of a
  // machine that has no thread to give. One that throws refuses the connection.
  void setConnectionThreadStarter(std::function<std::thread(std::function<void()>)> starter);
  // False when the service's socket could neither be adopted nor bound.
  bool activate();
  void invalidate();

  struct State;

 private:
  NSXPCListener() = default;
  std::shared_ptr<State> state_;
};
