#pragma once
// Registering the launch daemon that an application carries in its own bundle.
//
// A service is named by its plist's file name in Contents/Library/LaunchDaemons of the calling
// process's application bundle (the bundle whose Contents/MacOS holds the running executable). The
// launch-daemon manager, zq-launchd, learns that bundle from the caller's running code, never from
// the caller's word. Registration under the "admin" policy waits for an administrator's approval
// (status requiresApproval) unless this daemon from this bundle was approved before.
//
// Threading: every call may be made from any thread. `status` only reads files and never blocks on
// the manager; `registerAndReturnError` waits for the manager's answer (seconds at most);
// `unregisterWithCompletionHandler` returns at once and calls its handler on a private thread once
// the daemon has stopped.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ZQLaunchdControl.h"
#include "ZQLaunchdRegistry.h"

struct SMAppServiceError {
  static constexpr std::string_view domain = "SMAppServiceErrorDomain";
  int code = SMAppServiceErrorInternalFailure;  // an SMAppServiceErrorCode
  std::string message;                          // for people
};

class SMAppService {
 public:
  enum class Status : int { notRegistered = 0, enabled = 1, requiresApproval = 2, notFound = 3 };

  static SMAppService daemonServiceWithPlistName(std::string plistName) { return SMAppService(std::move(plistName)); }

  // notFound when the calling process has no bundle or its bundle has no such plist.
  Status status() const;
  // Why the manager refused the last start of this daemon, while it has not started it since; none
  // otherwise. The daemon is the one registered from the calling process's bundle or, when none is (the
  // bundle has moved since), the one registered under the label the bundle's plist names. Never blocks.
  std::optional<ZQLaunchdRefusal> startRefusal() const;
  // Whether the daemon is registered, not from the calling process's bundle, but under the label the
  // bundle's plist names (the bundle has moved since): its status reads notRegistered, yet the manager
  // keeps it. Never blocks.
  bool registeredElsewhere() const;
  std::optional<SMAppServiceError> registerAndReturnError() const;
  // Unregistering a service that is not registered succeeds.
  void unregisterWithCompletionHandler(std::function<void(std::optional<SMAppServiceError>)> handler) const;

  // Starts the administrator's approval of the calling application's daemons: a privileged prompt
  // (pkexec zq-launchctl approve --bundle <bundle>) where pkexec and zq-launchctl are on the PATH.
  // Otherwise returns the command an administrator should run (it is also written to stderr).
  static std::optional<std::string> openSystemSettingsLoginItems();

  const std::string& plistName() const { return plistName_; }

 private:
  explicit SMAppService(std::string plistName) : plistName_(std::move(plistName)) {}
  std::string plistName_;
};
