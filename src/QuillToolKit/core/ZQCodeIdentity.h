#pragma once
// The two code-identity questions behind the kit's trust decisions, as replaceable functions so that
// tests can stand in for the signing layer. The defaults are the real checks.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string_view>

// True only when process `pid` runs validly signed code that satisfies the code requirement text.
// False for a requirement that does not parse, a process that is gone, and a pid that was taken over
// by another process while the check ran.
using ZQRunningCodeCheck = std::function<bool(pid_t pid, std::string_view requirement)>;

// True only when the bundle (or executable) at the path passes the strict signature validation.
using ZQSignatureCheck = std::function<bool(const std::filesystem::path& bundle)>;

bool ZQRunningCodeSatisfies(pid_t pid, std::string_view requirement);
bool ZQHasValidSignature(const std::filesystem::path& bundle);
