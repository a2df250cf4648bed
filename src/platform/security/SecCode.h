#pragma once
// Running code: the calling process's own code and other processes by pid.
//
// A running process is checked through /proc/<pid>/exe, which opens the exact file the process
// executes even after that path was replaced or moved: its bytes must match the seal found beside its
// current path, and that seal's cdhash and signer are what requirements are checked against. Unlike
// the static check, resources of the bundle are not re-hashed here (that is the static check's job
// before trusting a bundle on disk); the running image is what a peer runs.
//
// The running image is more than that file: a process whose loader was told to preload code (LD_PRELOAD
// or LD_AUDIT in its environment, or a system preload list naming a file that is not a system file),
// or that has executable code mapped from any file other than its executable and system files (owned
// by root and writable by nobody else, as is every folder above them, none a symbolic link), fails as
// executableModified. Verdicts on mapped files are kept per path and file version.
//
// Pid reuse is guarded by the process start time (/proc/<pid>/stat), read before and after the check:
// a process that exits during the check, or whose pid is taken by another, fails. A caller that knew
// the peer's start time earlier (when it connected) passes it to catch reuse that happened before.
//
// The executable and its seal are judged as SecVerdict.h says, on behalf of the process's user:
// within the bounds of size and count, with at most a few checks of one user at a time, and from the
// verdict kept for that version of the executable and its seal when there is one (peers are checked
// before every request). Safe on any thread. None throws.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string_view>

#include "SecRequirement.h"
#include "SecStaticCode.h"

// The start time of a process in clock ticks since boot; none when it does not run (or is unreadable).
std::optional<std::uint64_t> ZQProcessStartTime(pid_t pid);
// Whether the process `pid` that started at `startTime` still runs: false once it has ended, even
// before its parent reaps it, and when the pid now names another process.
bool ZQProcessIsRunning(pid_t pid, std::uint64_t startTime);

// Checks that the process `pid` runs validly sealed code and gives that code's signing information.
SecStatus SecCodeCopyGuestInformation(pid_t pid, std::optional<std::uint64_t> expectedStartTime,
                                      SecSigningInformation& information);

// Checks that the process `pid` runs validly sealed code that satisfies `requirement`.
SecStatus SecCodeCheckValidity(pid_t pid, const SecRequirement& requirement,
                               std::optional<std::uint64_t> expectedStartTime = std::nullopt,
                               SecSigningInformation* information = nullptr);

// Whether process `pid` runs validly sealed code satisfying the requirement text; a text that does
// not parse, a process that is gone and every other failure give false.
bool ZQSecCodeCheckPid(pid_t pid, std::string_view requirementText,
                       std::optional<std::uint64_t> expectedStartTime = std::nullopt);

// The calling process's code, as static code on disk (opened from /proc/self/exe).
std::optional<SecStaticCode> SecCodeCopySelf();
