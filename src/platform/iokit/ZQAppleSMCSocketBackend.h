#pragma once
// The simulated Mac's controller, reached over its Unix socket (zq-vsmcd). Each session is one socket
// connection; the daemon tells callers apart by their peer credentials. A session whose socket fails
// (the daemon went away or did not answer within 5 s) answers kIOReturnNotResponding from then on.

#include <filesystem>

#include "ZQAppleSMCBackend.h"

class ZQAppleSMCSocketBackend final : public ZQAppleSMCBackend {
 public:
  explicit ZQAppleSMCSocketBackend(std::filesystem::path socket);
  // <platform root>/run/zq/vsmc.sock
  static std::filesystem::path defaultSocketPath();

  // kIOReturnNotPermitted when the socket may not be used, kIOReturnNoDevice when nothing listens.
  kern_return_t open(std::shared_ptr<ZQAppleSMCConnection>& connection) override;

 private:
  std::filesystem::path socket_;
};
