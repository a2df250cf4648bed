#pragma once
// The simulated Mac's controller, reached over its Unix socket (zq-vsmcd). Each session is one socket
// connection; the daemon tells callers apart by their peer credentials. A call whose socket fails (the
// daemon went away, or did not answer within the time-out) answers kIOReturnNotResponding and drops that
// connection; the session's next call connects afresh, so a daemon that stalled or was restarted is
// reached again.

#include <filesystem>

#include "ZQAppleSMCBackend.h"

class ZQAppleSMCSocketBackend final : public ZQAppleSMCBackend {
 public:
  static constexpr double defaultTimeout = 5;  // seconds for each send and each receive

  explicit ZQAppleSMCSocketBackend(std::filesystem::path socket, double timeoutSeconds = defaultTimeout);
  // <platform root>/run/zq/vsmc.sock
  static std::filesystem::path defaultSocketPath();

  // kIOReturnNotPermitted when the socket may not be used, kIOReturnNoDevice when nothing listens.
  kern_return_t open(std::shared_ptr<ZQAppleSMCConnection>& connection) override;

 private:
  std::filesystem::path socket_;
  double timeout_;
};
