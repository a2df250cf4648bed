#pragma once
// The code-identity questions behind the kit's trust decisions, as replaceable functions so that tests
// can stand in for the signing layer. The defaults are the real checks.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

// The process at the other end of a connection, as seen when the connection was made. The start time
// pins the pid: a process that has the same pid but another start time is not the peer.
struct ZQPeerProcess {
  pid_t pid = 0;
  std::optional<std::uint64_t> startTime;
};

// True only when the peer process still runs validly signed code that satisfies the code requirement
// text. False for a requirement that does not parse, a process that is gone, and a pid that was taken
// over by another process (before or during the check).
using ZQRunningCodeCheck = std::function<bool(const ZQPeerProcess& peer, std::string_view requirement)>;

// True only when the bundle (or executable) at the path passes the strict signature validation.
using ZQSignatureCheck = std::function<bool(const std::filesystem::path& bundle)>;

bool ZQRunningCodeSatisfies(const ZQPeerProcess& peer, std::string_view requirement);
bool ZQHasValidSignature(const std::filesystem::path& bundle);

// The start time of a running process (clock ticks since boot); none when it does not run.
std::optional<std::uint64_t> ZQPeerStartTime(pid_t pid);
