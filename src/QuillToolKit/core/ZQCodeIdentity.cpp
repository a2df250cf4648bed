#include "ZQCodeIdentity.h"

// Nothing is trusted until the code-signing layer answers these questions.
bool ZQRunningCodeSatisfies(const ZQPeerProcess&, std::string_view) { return false; }
bool ZQHasValidSignature(const std::filesystem::path&) { return false; }
std::optional<std::uint64_t> ZQPeerStartTime(pid_t) { return std::nullopt; }
