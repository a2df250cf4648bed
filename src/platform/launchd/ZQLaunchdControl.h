#pragma once
// The launch-daemon manager's control socket (<platform root>/run/zq/launchd.socket).
//
// One exchange per connection: the client writes one request, a JSON object on one line, and reads
// one answer on one line; then both close. Requests: {"op": "register"|"unregister", "plist": name}
// (for the caller's own bundle, which the manager finds from the caller's running code),
// {"op": "approve", "bundle"?: path, "label"?: name} (root only), {"op": "list"}.
// Answers: {"status": n} or {} on success, {"error": {"code": n, "message": text}} on failure.

#include <optional>
#include <string>

#include "ZQJSONCoding.h"

// Error codes of the registration calls, in the error domain "SMAppServiceErrorDomain".
enum SMAppServiceErrorCode : int {
  SMAppServiceErrorInternalFailure = 1,   // the manager cannot be reached or failed; worth a retry
  SMAppServiceErrorInvalidSignature = 2,  // the bundle's or the program's seal is not valid
  SMAppServiceErrorUnsafeProgram = 3,     // the program or a folder above it is not guarded by root
  SMAppServiceErrorPlistNotFound = 4,     // no such launch daemon plist in the bundle
  SMAppServiceErrorInvalidPlist = 5,      // the plist does not describe a daemon we can run
  SMAppServiceErrorNotPermitted = 6,      // the caller is not sealed code from a bundle, or not root
  SMAppServiceErrorServiceConflict = 7,   // another daemon already serves one of the Mach services
};

constexpr std::size_t ZQLaunchdMaximumMessage = 64 * 1024;

// Sends one request and waits up to `timeoutSeconds` for the answer. None when the manager cannot be
// reached or answers garbage; `error` then says why.
std::optional<ZQJson> ZQLaunchdSendRequest(const ZQJson& request, double timeoutSeconds, std::string& error);
