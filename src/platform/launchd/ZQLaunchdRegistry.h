#pragma once
// The launch-daemon manager's persistent state and the places it uses under the platform root.
//
// The registry, <platform root>/var/lib/zq/launchd/registry.json, lists every registered daemon with
// its state, how its last run ended and why its program was last refused, and the (label, bundle)
// pairs an administrator approved, which stay approved when the daemon is unregistered and registered
// again. Only zq-launchd writes it (atomically); anyone may read it, which is how a registration
// status, or why a daemon does not start, is answered without a round trip.
//
// Every save writes the same document a second time beside it, registry.last-good.json, so that a
// registry later found damaged (it does not decode, or it is gone while its copy is there) never
// makes the manager start with its daemons forgotten: the damaged file is kept aside as
// registry.damaged.json and the copy is used. Only when neither decodes does the manager start with
// nothing registered, and it says so in the registry it writes (`lost`) until a daemon is registered.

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
std::filesystem::path lastGoodRegistryPath();  // <stateDirectory>/registry.last-good.json
std::filesystem::path damagedRegistryPath();   // <stateDirectory>/registry.damaged.json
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
  // The manager found its registry and the copy beside it damaged and started with nothing
  // registered; cleared by the next registration.
  bool lost = false;

  // The registry of the current platform root, for a reader: the registry file, else (when it does not
  // decode, or is gone while its copy is there) the last good copy; empty when there is neither file.
  // None when nothing decodes.
  static std::optional<ZQLaunchdRegistry> load();

  // What the manager starts with. A damaged registry is moved aside and the last good copy used; when
  // that does not decode either, an empty registry marked `lost`. Either way the result is saved at
  // once. `found` says what happened, for the log ("" when the registry was sound).
  static ZQLaunchdRegistry recover(std::string& found);

  // Writes the registry, then its last good copy; false when the registry itself is not written.
  bool save() const;

  // The record registered from `bundle` under `plistName`, if any.
  const ZQLaunchdRecord* find(const std::filesystem::path& bundle, std::string_view plistName) const;
};
