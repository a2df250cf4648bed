#include "NSXPCCodeSigning.h"

namespace {
// Without the code-signing layer nothing can be proven, so nothing passes.
class RefusingCodeSigning final : public NSXPCCodeSigning {
 public:
  std::optional<std::uint64_t> processStartTime(pid_t) const override { return std::nullopt; }
  bool processSatisfies(pid_t, std::uint64_t, const std::string&) const override { return false; }
  std::optional<std::string> ownCodeDirectoryHash() const override { return std::nullopt; }
  bool codeDirectoryHashSatisfies(const std::string&, const std::string&) const override { return false; }
};
}  // namespace

std::shared_ptr<const NSXPCCodeSigning> NSXPCCodeSigning::platform() {
  static const auto signing = std::make_shared<RefusingCodeSigning>();
  return signing;
}
