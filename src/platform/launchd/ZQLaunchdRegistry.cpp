/*
 * Keeps the registered daemons and the approvals in a JSON file with a second copy beside it, and
 * finds a way back when that file is damaged. Readers call load, which changes nothing on disk;
 * the manager starts with recover, which moves a damaged file aside and saves what it ends up
 * with. Both ask sound for the registry file first and then fall back to decoding the copy. decode
 * and save mirror each other, so a field added to one belongs in the other too, as an optional one
 * if older files must still be read.
 */
#include "ZQLaunchdRegistry.h"

#include <algorithm>
#include <iterator>

#include "ZQFileIO.h"
#include "ZQJSONCoding.h"
#include "ZQPlatformPaths.h"

namespace fs = std::filesystem;

namespace {

// save writes a refusal under its name here and decode turns the name back. A new refusal without
// a row would be saved as none, and a changed name makes files holding the old one fail to decode.
constexpr std::pair<ZQLaunchdRefusal, const char*> refusalNames[] = {
    {ZQLaunchdRefusal::missing, "missing"}, {ZQLaunchdRefusal::unsafe, "unsafe"}, {ZQLaunchdRefusal::signature, "signature"}};

}  // namespace

namespace ZQLaunchd {

fs::path stateDirectory() { return ZQPlatform::stateDirectory() / "launchd"; }
fs::path registryPath() { return stateDirectory() / "registry.json"; }
fs::path lastGoodRegistryPath() { return stateDirectory() / "registry.last-good.json"; }
fs::path damagedRegistryPath() { return stateDirectory() / "registry.damaged.json"; }
fs::path configPath() { return ZQPlatform::configDirectory() / "launchd.conf"; }
fs::path controlSocketPath() { return ZQPlatform::runDirectory() / "launchd.socket"; }
fs::path lockPath() { return ZQPlatform::runDirectory() / "launchd.lock"; }
fs::path machServiceDirectory() { return ZQPlatform::runDirectory() / "xpc"; }
fs::path machServiceSocketPath(std::string_view name) {
  return machServiceDirectory() / (std::string(name) + ".socket");
}

}  // namespace ZQLaunchd

namespace {

// The registry `file` holds; none when it cannot be read or decoded.
std::optional<ZQLaunchdRegistry> decode(const fs::path& file) {
  ZQLaunchdRegistry registry;
  const auto text = ZQReadFile(file, 16 * 1024 * 1024);
  if (!text) return std::nullopt;
  try {
    const ZQJson document = ZQJSON::parse(*text);
    for (const auto& [label, entry] : ZQJSON::required(document, "services").items()) {
      ZQLaunchdRecord record;
      // The label is the entry's key, as save writes it. The rest of the job is taken as stored,
      // without reading the plist again.
      record.job.label = label;
      record.job.bundle = ZQJSON::requiredString(entry, "bundle");
      record.job.plistName = ZQJSON::requiredString(entry, "plist");
      record.job.program = ZQJSON::requiredString(entry, "program");
      for (const auto& name : ZQJSON::required(entry, "machServices")) record.job.machServices.push_back(ZQJSON::string(name));
      record.job.throttleInterval = static_cast<int>(ZQJSON::requiredInt64(entry, "throttleInterval"));
      record.job.exitTimeout = static_cast<int>(ZQJSON::requiredInt64(entry, "exitTimeout"));
      // Absent in registries written before daemons could ask to be kept alive.
      record.job.keepAliveAfterSuccess = ZQJSON::optionalBool(entry, "keepAliveAfterSuccess").value_or(false);
      record.job.keepAliveAfterFailure = ZQJSON::optionalBool(entry, "keepAliveAfterFailure").value_or(false);
      const std::string state = ZQJSON::requiredString(entry, "state");
      if (state != "enabled" && state != "requiresApproval") throw ZQDecodingError("unknown state " + state);
      record.state = state == "enabled" ? ZQLaunchdState::enabled : ZQLaunchdState::requiresApproval;
      // Both absent in registries written before they were kept.
      record.endedNormally = ZQJSON::optionalBool(entry, "endedNormally").value_or(false);
      if (const auto refusal = ZQJSON::optionalString(entry, "refusal")) {
        const auto known = std::find_if(std::begin(refusalNames), std::end(refusalNames),
                                        [&](const auto& name) { return *refusal == name.second; });
        if (known == std::end(refusalNames)) throw ZQDecodingError("unknown refusal " + *refusal);
        record.refusal = known->first;
      }
      registry.services.emplace(label, std::move(record));
    }
    for (const auto& approval : ZQJSON::required(document, "approvals"))
      registry.approvals.emplace(ZQJSON::requiredString(approval, "label"), ZQJSON::requiredString(approval, "bundle"));
    // Absent in registries written before it was kept.
    registry.lost = ZQJSON::optionalBool(document, "lost").value_or(false);
  } catch (const std::exception&) {
    // One bad entry rejects the whole file, so that a caller falls back to the copy instead of
    // going on with some daemons missing.
    return std::nullopt;
  }
  return registry;
}

// Looks at the entry itself without following a link, so a dangling symbolic link counts as
// present and is then found damaged, not taken for a registry that was never written.
bool present(const fs::path& file) {
  std::error_code error;
  return fs::exists(fs::symlink_status(file, error));
}

// The registry file when it decodes; none when it is damaged: it does not decode, or it is gone
// while its last good copy is there (nothing but a save makes that copy).
std::optional<ZQLaunchdRegistry> sound() {
  // Neither file there means nothing was saved yet: that is a sound, empty registry and not
  // damage.
  if (!present(ZQLaunchd::registryPath()))
    return present(ZQLaunchd::lastGoodRegistryPath()) ? std::nullopt : std::optional(ZQLaunchdRegistry());
  return decode(ZQLaunchd::registryPath());
}

}  // namespace

std::optional<ZQLaunchdRegistry> ZQLaunchdRegistry::load() {
  if (auto registry = sound()) return registry;
  return decode(ZQLaunchd::lastGoodRegistryPath());
}

ZQLaunchdRegistry ZQLaunchdRegistry::recover(std::string& found) {
  found.clear();
  if (auto registry = sound()) return *registry;
  const fs::path registryFile = ZQLaunchd::registryPath();
  if (present(registryFile)) {
    std::error_code error;
    // Has to come before the save below, which would otherwise replace the damaged file. A failed
    // move is only reported and recovery goes on.
    fs::rename(registryFile, ZQLaunchd::damagedRegistryPath(), error);
    found = "the registry " + registryFile.string() + " is damaged (" +
            (error ? "it cannot be moved aside: " + error.message() : "kept as " + ZQLaunchd::damagedRegistryPath().string()) +
            ")";
  } else {
    found = "the registry " + registryFile.string() + " is gone";
  }
  auto registry = decode(ZQLaunchd::lastGoodRegistryPath());
  if (registry) {
    found += "; using its last good copy";
  } else {
    found += "; its last good copy " + ZQLaunchd::lastGoodRegistryPath().string() +
             " is damaged too: nothing is registered until the applications register again";
    registry.emplace();
    registry->lost = true;
  }
  // Puts the registry file back in place even when the copy is used unchanged, so that readers and
  // the next start find it sound. A failed write only adds to the message; the caller still gets
  // the registry.
  if (!registry->save()) found += "; the recovered registry cannot be written";
  return *registry;
}

bool ZQLaunchdRegistry::save() const {
  ZQJson document = {{"services", ZQJson::object()}, {"approvals", ZQJson::array()}};
  for (const auto& [label, record] : services) {
    document["services"][label] = {
        {"bundle", record.job.bundle.string()},
        {"plist", record.job.plistName},
        {"program", record.job.program.string()},
        {"machServices", record.job.machServices},
        {"throttleInterval", record.job.throttleInterval},
        {"exitTimeout", record.job.exitTimeout},
        {"keepAliveAfterSuccess", record.job.keepAliveAfterSuccess},
        {"keepAliveAfterFailure", record.job.keepAliveAfterFailure},
        {"state", record.state == ZQLaunchdState::enabled ? "enabled" : "requiresApproval"},
        {"endedNormally", record.endedNormally},
    };
    for (const auto& [refusal, name] : refusalNames)
      if (record.refusal == refusal) document["services"][label]["refusal"] = name;
  }
  for (const auto& [label, bundle] : approvals) document["approvals"].push_back({{"label", label}, {"bundle", bundle}});
  if (lost) document["lost"] = true;
  ZQCreateFolders(ZQLaunchd::stateDirectory(), 0755);
  const std::string text = ZQJSON::dumpPretty(document) + "\n";
  // The registry first: the copy never holds what the registry does not.
  if (!ZQWriteFileAtomically(ZQLaunchd::registryPath(), text, 0644)) return false;
  (void)ZQWriteFileAtomically(ZQLaunchd::lastGoodRegistryPath(), text, 0644);
  // True even when the copy was not written: the registry is in place, and sound tries it before
  // the copy.
  return true;
}

// Walks the records because the map is keyed by label. Paths are compared without resolving links,
// so `bundle` must be in the canonical form that ZQLaunchdJob::load stored. The pointer refers
// into `services` and lasts only as long as that record.
const ZQLaunchdRecord* ZQLaunchdRegistry::find(const fs::path& bundle, std::string_view plistName) const {
  for (const auto& [label, record] : services)
    if (record.job.bundle == bundle && record.job.plistName == plistName) return &record;
  return nullptr;
}
