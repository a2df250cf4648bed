#pragma once
// The verdict on one executable against its own seal, shared by the running and the static checks:
// the seal is read and parsed, its signature checked and the executable's bytes hashed.
//
// A check costs what a real bundle costs, whoever asks:
// - an executable larger than `SecCodeMaximumExecutableBytes` is refused before any of it is read,
//   and a seal larger than `SecSealMaximumSize` (or holding more than `SecSealMaximumValues` values)
//   before it is parsed (or as soon as the count is passed);
// - verdicts are kept per version of the executable and of its seal (device, inode, size,
//   modification and change times of each), so the same binary is hashed once however many
//   connections its processes open; a rebuilt, re-signed or touched file is a new version. The most
//   recently used verdicts are kept, within a bound on their number and on the seal bytes behind them;
// - at most `SecCodeChecksPerUser` checks on behalf of one user parse or hash at a time (others of
//   that user wait their turn; a kept verdict needs no turn), so one user's peers can take no more
//   than that many cores, nor more memory than that many bounded seals.
//
// Safe on any thread. None throws.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>

#include "SecSeal.h"

inline constexpr int SecCodeChecksPerUser = 2;

struct SecExecutableVerdict {
  SecStatus status = SecStatus::malformedSeal;
  // What the seal says; set whenever the seal parsed (also when the executable does not match it).
  std::shared_ptr<const SecCodeDirectory> directory;
};

// The verdict on the executable open at `executable` (whose fstat is `info`), found at `path`: its
// seal is the one SecSealPath(path) names. `user` is on whose behalf the check runs.
SecExecutableVerdict SecCheckExecutable(int executable, const struct stat& info, const std::filesystem::path& path,
                                        uid_t user);

// How many verdicts this process has worked out (not taken from those kept), for tests.
std::uint64_t SecVerdictsWorkedOut();
