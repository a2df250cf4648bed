#include "ZQSignedApplication.h"

#include "SecRequirement.h"
#include "SecStaticCode.h"

namespace ZQSignedApplication {

std::optional<std::string> requirement(const std::filesystem::path& at) noexcept {
  try {
    // The hash comes from the same reading of the seal that was checked, so a seal swapped after the
    // check cannot lend its hash.
    const auto cdhash = ZQSecStaticCodeCDHash(at);
    if (!cdhash) return std::nullopt;
    return SecRequirementTextForCDHash(*cdhash);
  } catch (...) {  // allocation failures; the filesystem calls report through error codes
    return std::nullopt;
  }
}

}  // namespace ZQSignedApplication
