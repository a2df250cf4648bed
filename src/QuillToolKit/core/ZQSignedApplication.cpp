#include "ZQSignedApplication.h"

#include "SecRequirement.h"
#include "SecStaticCode.h"

namespace ZQSignedApplication {

std::optional<std::string> requirement(const std::filesystem::path& at) noexcept {
  try {
    const auto code = SecStaticCodeCreateWithPath(at);
    if (!code) return std::nullopt;
    // The information comes from the same reading of the seal that was checked, so a seal swapped
    // after the check cannot lend its hash.
    SecSigningInformation information;
    if (SecStaticCodeCheckValidity(*code, nullptr, &information) != SecStatus::success) return std::nullopt;
    if (information.unique.empty()) return std::nullopt;
    return SecRequirementTextForCDHash(information.unique);
  } catch (...) {  // allocation failures; the filesystem calls report through error codes
    return std::nullopt;
  }
}

}  // namespace ZQSignedApplication
