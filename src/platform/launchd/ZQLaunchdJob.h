#pragma once
// A launch daemon as its property list declares it, and the rule for running it as root.
//
// The plist lies in the application bundle at Contents/Library/LaunchDaemons/<name>.plist and holds
// "Label" (the daemon's name), "BundleProgram" (the program's path relative to the bundle, e.g.
// "Contents/MacOS/ZQFanControlHelper"), "MachServices" (a dictionary of service name -> true, each
// served on <platform root>/run/zq/xpc/<name>.socket) and optionally "ThrottleInterval" (seconds
// between starts, default 10), "ExitTimeOut" (seconds from SIGTERM to SIGKILL, default 20) and
// "KeepAlive": true (start again after every end), false (the default: start only on demand), or a
// dictionary holding "SuccessfulExit": true (start again after an exit with status 0) or false (after
// a non-zero status or a signal, that is after a crash).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ZQExpected.h"

// Why a job could not be read from its plist.
struct ZQLaunchdJobError {
  enum class Kind { notFound, invalid };  // no such plist (or a name that cannot be one); a bad one
  Kind kind;
  std::string message;  // for people
};

struct ZQLaunchdJob {
  std::string label;
  std::filesystem::path bundle;   // canonical
  std::string plistName;          // file name in Contents/Library/LaunchDaemons
  std::filesystem::path program;  // canonical, inside the bundle
  std::vector<std::string> machServices;
  int throttleInterval = 10;
  int exitTimeout = 20;
  // Which ends start the program again, with no client waiting (KeepAlive).
  bool keepAliveAfterSuccess = false;
  bool keepAliveAfterFailure = false;

  friend bool operator==(const ZQLaunchdJob&, const ZQLaunchdJob&) = default;

  // Reads the job from `bundle`'s plist `plistName`, or says why it cannot.
  static ZQExpected<ZQLaunchdJob, ZQLaunchdJobError> load(const std::filesystem::path& bundle, std::string_view plistName);

  // Whether a run that ended with the wait status `status` asks to be started again.
  bool keepsAliveAfter(int status) const { return keepsAliveAfterEnd(endedNormally(status)); }
  // The same for a run that ended normally (status 0) or not (any other status, or a signal).
  bool keepsAliveAfterEnd(bool normally) const { return normally ? keepAliveAfterSuccess : keepAliveAfterFailure; }
  // Whether some end asks for it: such a daemon also starts when the manager does.
  bool keepsAlive() const { return keepAliveAfterSuccess || keepAliveAfterFailure; }
  static bool endedNormally(int status);
};

// Contents/Library/LaunchDaemons/<plistName> in `bundle`; empty when the name is not a plain file name.
std::filesystem::path ZQLaunchdPlistPath(const std::filesystem::path& bundle, std::string_view plistName);

// Names that become file names (labels, Mach services): letters, digits, '.', '-', '_', not starting
// with '.', at most 200 characters.
bool ZQLaunchdIsValidName(std::string_view name);

// Why running `program` as root would be unsafe, or none when it is safe: the program and every folder
// from "/" down to it must be owned by root and writable by nobody else (a sticky folder such as /tmp
// is no exception), none of them a symbolic link, and the program a regular executable file.
std::optional<std::string> ZQLaunchdUnsafeReason(const std::filesystem::path& program);
