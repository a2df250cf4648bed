#pragma once
// The launch-daemon manager's persistent state and the places it uses under the platform root.
//
// The registry, <platform root>/var/lib/zq/launchd/registry.json, lists every registered daemon with
// its state, how its last run ended and why its program was last refused, and the (label, bundle)
// pairs an administrator approved, which stay approved when the daemon is unregistered and registered
// again. Only zq-launchd writes it (atomically); anyone may read it, which is how a registration
// status, or why a daemon does not start, is answered without a round trip.

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "ZQLaunchdJob.h"

namespace ZQLaunchd {

std::filesystem::path stateDirectory();        // <root>/var/lib/zq/launchd
std::filesystem::path registryPath();          // <stateDirectory>/registry.json
std::filesystem::path configPath();            // <root>/etc/zq/launchd.conf
std::filesystem::path controlSocketPath();     // <root>/run/zq/launchd.socket
std::filesystem::path lockPath();              // <root>/run/zq/launchd.lock
std::filesystem::path machServiceDirectory();  // <root>/run/zq/xpc
// Where a Mach service's clients connect: <machServiceDirectory>/<name>.socket.
std::filesystem::path machServiceSocketPath(std::string_view name);

}  // namespace ZQLaunchd

enum class ZQLaunchdState { enabled, requiresApproval };

// Why the manager refused to start a daemon's program (ZQLaunchdRefusalOf).
enum class ZQLaunchdRefusal {
  missing,    // the program or a folder above it cannot be examined (moved away or removed)
  unsafe,     // the program or a folder above it is not guarded by root
  signature,  // the bundle's or the program's seal is not valid (a sealed file changed, say)
};

struct ZQLaunchdRecord {
  ZQLaunchdJob job;
  ZQLaunchdState state = ZQLaunchdState::requiresApproval;
  // Whether its last run ended with status 0. A run in progress has not; neither has one whose end
  // nobody saw (the manager ended first), nor one the registry does not know of.
  bool endedNormally = false;
  // Why its last start was refused; none once a start succeeds.
  std::optional<ZQLaunchdRefusal> refusal;
};

struct ZQLaunchdRegistry {
  std::map<std::string, ZQLaunchdRecord> services;            // by label
  std::set<std::pair<std::string, std::string>> approvals;  // (label, bundle path)

  // The registry of the current platform root; empty when there is none. A file that cannot be read
  // or decoded gives none.
  static std::optional<ZQLaunchdRegistry> load();
  bool save() const;

  // The record registered from `bundle` under `plistName`, if any.
  const ZQLaunchdRecord* find(const std::filesystem::path& bundle, std::string_view plistName) const;
};
