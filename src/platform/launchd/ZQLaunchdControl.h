#pragma once
// The launch-daemon manager's control socket (<platform root>/run/zq/launchd.socket).
//
// One exchange per connection. Once it has looked at the caller, the manager sends a greeting line
// ({"hello": nonce}); the client sends that line back, then one request, a JSON object on one line,
// and reads one answer on one line; then both close. Anything the client writes before the greeting,
// or a first line that is not the greeting, ends the connection unanswered. Requests: {"op": "register"|"unregister", "plist": name}
// (for the caller's own bundle, which the manager finds from the caller's running code),
// {"op": "approve", "bundle"?: path, "label"?: name} (root only), {"op": "list"}.
// Answers: {"status": n} or {} on success, {"error": {"code": n, "message": text}} on failure.

#include <optional>
#include <string>
#include <string_view>

#include "ZQExpected.h"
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

// Why a request got no usable answer.
struct ZQLaunchdRequestError {
  enum class Kind {
    unreachable,    // the socket cannot be made, or its path does not fit
    notRunning,     // nobody listens at the socket
    noAnswer,       // no whole answer line in time
    invalidAnswer,  // the answer is not a JSON object
  };
  Kind kind;
  std::string message;  // for people
};

// Sends one request line (without its line end) after the greeting and waits up to `timeoutSeconds`
// for each line: the answer line (without its line end), or why there is none.
ZQExpected<std::string, ZQLaunchdRequestError> ZQLaunchdExchangeLine(std::string_view line, double timeoutSeconds);

// Sends one request and waits up to `timeoutSeconds` for the answer: the manager's answer object, or
// why there is none.
ZQExpected<ZQJson, ZQLaunchdRequestError> ZQLaunchdSendRequest(const ZQJson& request, double timeoutSeconds);
