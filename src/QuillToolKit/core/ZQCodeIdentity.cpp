/*
 * Each function hands its question to the signing layer and keeps no state; a bundle counts as
 * validly signed when a requirement can be obtained from it.
 */
#include "ZQCodeIdentity.h"

#include "SecCode.h"
#include "ZQSignedApplication.h"

bool ZQRunningCodeSatisfies(const ZQPeerProcess& peer, std::string_view requirement) {
  return ZQSecCodeCheckPid(peer.pid, requirement, peer.startTime);
}

bool ZQHasValidSignature(const std::filesystem::path& bundle) {
  return ZQSignedApplication::requirement(bundle).has_value();
}

std::optional<std::uint64_t> ZQPeerStartTime(pid_t pid) { return ZQProcessStartTime(pid); }
