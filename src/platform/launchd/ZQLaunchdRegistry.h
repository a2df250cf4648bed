#pragma once
// The launch-daemon manager's persistent state and the places it uses under the platform root.
//
// The registry, <platform root>/var/lib/zq/launchd/registry.json, lists every registered daemon with
// its state, and the (label, bundle) pairs an administrator approved, which stay approved when the
// daemon is unregistered and registered again. Only zq-launchd writes it (atomically); anyone may
// read it, which is how a registration status is answered without a round trip.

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

struct ZQLaunchdRecord {
  ZQLaunchdJob job;
  ZQLaunchdState state = ZQLaunchdState::requiresApproval;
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
