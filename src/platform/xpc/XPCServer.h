#pragma once
// Internal to the XPC stand-in: what the listener hands a connection it accepted.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "NSXPCConnection.h"
#include "XPCChannel.h"

struct NSXPCConnection::Server {
  // A socket never handed to a channel (the listener ended before the connection started) ends here.
  ZQFileDescriptor fd;
  pid_t pid = 0;
  uid_t uid = 0;
  std::optional<std::uint64_t> startTime;
  std::optional<std::string> requirement;
  std::shared_ptr<const NSXPCCodeSigning> signing;
  std::optional<std::string> announcedHash;
  std::function<bool(const std::shared_ptr<NSXPCConnection>&)> offer;  // asks the delegate
  std::function<void(NSXPCConnection*)> forget;                          // leaves the listener
  XPCThreadStarter startThread;                                           // none: std::thread
  bool admitted = false;
  // The nonce of the announcement, sent once the client passed its check; none until then. The
  // client's first frame must echo it, so nothing it wrote before the check is ever served.
  std::optional<std::string> nonce;
  bool greeted = false;
};

