#pragma once
// A connection between two processes, over a Unix-domain stream socket.
//
// A Mach service name maps to the socket <platform root>/run/zq/xpc/<name>.socket; the folder is made
// by root and writable by nobody else, so only root can offer a service there.
//
// Listening side (made by NSXPCListener): `effectiveUserIdentifier` and `processIdentifier` are the
// client's, taken from the socket when it connected. Nothing is delivered before `resume`; then the
// messages of one connection are delivered one at a time, in order, on the connection's own thread
// (different connections run concurrently). Each message goes to the exported object through the
// exported interface; a message the interface does not know, or whose arguments do not fit, is
// dropped. When a listener demands a code-signing requirement, the client's code is checked again
// before every message and the connection ends when it no longer passes.
//
// Calling side (`makeWithMachServiceName`): nothing blocks the caller. The socket is connected on the
// connection's thread at the first message after `resume`. With a code-signing requirement set, the
// server must run as root from the service folder and announce a build that satisfies the
// requirement; until it has, nothing is sent. Each message sent through a proxy ends in exactly one
// of its reply or the proxy's error handler, on the connection's thread and never inside the call;
// once the connection has failed, every message (later ones too) ends in the error handler.
//
// Both sides: the connection ends on end of file, an error, an oversized or malformed frame, or
// `invalidate`, which shuts the socket down at once so the peer notices immediately. The invalidation
// handler then runs once (preceded on the calling side by the interruption handler when an
// established connection was lost), never on a caller's queue; afterwards the exported object and the
// handlers are released. A listening-side connection the listener refuses runs no handler at all.
//
// Safe to use from any thread.

#include <sys/types.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>

#include "NSXPCCodeSigning.h"
#include "NSXPCInterface.h"

class XPCChannel;

class NSXPCConnection : public std::enable_shared_from_this<NSXPCConnection> {
 public:
  // The service lives in the system domain (the only domain there is here).
  static constexpr unsigned privileged = 4096;

  static std::shared_ptr<NSXPCConnection> makeWithMachServiceName(
      std::string name, unsigned options = privileged, std::shared_ptr<const NSXPCCodeSigning> signing = nullptr);
  ~NSXPCConnection();
  NSXPCConnection(const NSXPCConnection&) = delete;
  NSXPCConnection& operator=(const NSXPCConnection&) = delete;

  uid_t effectiveUserIdentifier() const;
  pid_t processIdentifier() const;

  void setExportedInterface(std::shared_ptr<const NSXPCInterface> interface);
  template <class P>
  void setExportedObject(std::shared_ptr<P> object) {
    setExportedObject(std::shared_ptr<void>(object, object.get()), std::type_index(typeid(P)));
  }
  void setRemoteObjectInterface(std::shared_ptr<const NSXPCInterface> interface);
  // Calling side: what the server's announced build must satisfy.
  void setCodeSigningRequirement(std::string requirement);
  void setInvalidationHandler(std::function<void()> handler);
  void setInterruptionHandler(std::function<void()> handler);

  void resume();
  void invalidate();

  // A proxy implementing P (the remote object interface's protocol); null when the interface is for
  // another protocol or has no proxy.
  template <class P>
  std::shared_ptr<P> remoteObjectProxyWithErrorHandler(std::function<void(NSXPCConnectionError)> handler) {
    return std::static_pointer_cast<P>(makeProxy(std::type_index(typeid(P)), std::move(handler)));
  }

  // The socket path of a service; empty for a name that cannot be one (empty, or holding "/").
  static std::string servicePath(const std::string& name);

  struct Server;  // listening-side details, set up by NSXPCListener
  struct Client;  // calling-side details
  // Internal: a listening-side connection over an accepted socket. Starting it fails when it gets no
  // thread; the socket then closes with the connection.
  static std::shared_ptr<NSXPCConnection> makeAccepted(std::unique_ptr<Server> server);
  bool startAccepted();

 private:
  NSXPCConnection() = default;
  void setExportedObject(std::shared_ptr<void> object, std::type_index type);
  std::shared_ptr<void> makeProxy(std::type_index type, std::function<void(NSXPCConnectionError)> handler);

  friend class NSXPCReply;
  friend class XPCClientSender;

  // Calling side.
  void startClient();
  void sendMessage(std::string selector, XPCArguments arguments, std::function<void(const XPCArguments&)> reply,
                   std::function<void(NSXPCConnectionError)> error);
  void clientFrame(const std::string& payload);
  void clientClosed();
  // Listening side.
  void admit();
  void serverFrame(const std::string& payload);
  void serverClosed();
  void sendReply(std::uint64_t id, const XPCArguments& arguments);

  mutable std::recursive_mutex mutex_;
  std::unique_ptr<XPCChannel> channel_;
  std::unique_ptr<Server> server_;
  std::unique_ptr<Client> client_;
  std::shared_ptr<const NSXPCInterface> exportedInterface_;
  std::shared_ptr<void> exportedObject_;
  std::optional<std::type_index> exportedType_;
  std::shared_ptr<const NSXPCInterface> remoteInterface_;
  std::function<void()> invalidationHandler_;
  std::function<void()> interruptionHandler_;
  bool resumed_ = false;
  bool invalidated_ = false;
};
