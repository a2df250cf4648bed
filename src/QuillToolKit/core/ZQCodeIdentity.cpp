#include "ZQCodeIdentity.h"

// Nothing is trusted until the code-signing layer answers these questions.
bool ZQRunningCodeSatisfies(pid_t, std::string_view) { return false; }
bool ZQHasValidSignature(const std::filesystem::path&) { return false; }
