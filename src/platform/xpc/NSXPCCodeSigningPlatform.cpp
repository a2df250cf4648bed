#include "NSXPCCodeSigning.h"

#include "SecCode.h"
#include "SecDigest.h"
#include "SecRequirement.h"
#include "SecStaticCode.h"

namespace {

class PlatformCodeSigning final : public NSXPCCodeSigning {
 public:
  std::optional<std::uint64_t> processStartTime(pid_t pid) const override { return ZQProcessStartTime(pid); }

  bool processSatisfies(pid_t pid, std::uint64_t startTime, const std::string& requirement) const override {
    return ZQSecCodeCheckPid(pid, requirement, startTime);
  }

  std::optional<std::string> ownCodeDirectoryHash() const override {
    // Announced only when our own code still matches its seal: a modified helper names no build.
    const auto code = SecCodeCopySelf();
    SecSigningInformation information;
    if (!code || SecStaticCodeCheckValidity(*code, nullptr, &information) != SecStatus::success) return std::nullopt;
    return ZQHexString(information.unique);
  }

  bool codeDirectoryHashSatisfies(const std::string& cdhash, const std::string& requirement) const override {
    const auto parsed = SecRequirementCreateWithString(requirement);
    const auto bytes = ZQHexDecode(cdhash);
    if (!parsed || !bytes || bytes->empty()) return false;
    // Only the hash was announced, so only the hash can be judged: a requirement on the signer fails.
    SecSigningInformation information;
    information.unique = *bytes;
    return parsed->isSatisfiedBy(information);
  }
};

}  // namespace

std::shared_ptr<const NSXPCCodeSigning> NSXPCCodeSigning::platform() {
  static const auto signing = std::make_shared<PlatformCodeSigning>();
  return signing;
}
