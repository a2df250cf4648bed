/*
 * Gathers the helper's contacts with the system into one set of callbacks. Each does its work when
 * called, so standard() itself opens no hardware. ZQFanHardwareSession adapts ZQFanHardware to the
 * control interface and passes calls, and whatever they throw, straight through.
 */
#include <unistd.h>

#include "Dispatch.h"
#include "SCDynamicStore.h"
#include "ZQFanHardware.h"
#include "ZQFanHelper.h"
#include "ZQFanHelperIdentity.h"
#include "ZQSMCClient.h"
#include "ZQSignedApplication.h"

namespace {
// The hardware layer as the session drives it.
class ZQFanHardwareSession final : public ZQFanHardwareControl {
 public:
  explicit ZQFanHardwareSession(std::shared_ptr<ZQFanHardware> hardware) : hardware_(std::move(hardware)) {}
  ZQFanSnapshot snapshot() override { return hardware_->snapshot(); }
  void apply(const ZQFanControlRequest& request) override { hardware_->apply(request); }
  void apply(const ZQFanControlRequest& request, const ZQFanSnapshot& snapshot,
             const std::map<std::int64_t, double>& targets) override {
    hardware_->apply(request, snapshot, targets);
  }
  void restore() override { hardware_->restore(); }

 private:
  std::shared_ptr<ZQFanHardware> hardware_;
};
}  // namespace

// The system as the shipped helper sees it.
ZQFanHelperEnvironment ZQFanHelperEnvironment::standard() {
  ZQFanHelperEnvironment environment;
  environment.effectiveUserID = [] { return ::geteuid(); };
  environment.consoleUser = [] { return SCDynamicStoreCopyConsoleUser(); };
  environment.applicationRequirement = []() -> std::optional<std::string> {
    const auto application = ZQFanHelperIdentity::applicationURL();
    // Without an application path no requirement can be derived, so the result is none.
    if (application.empty()) return std::nullopt;
    return ZQSignedApplication::requirement(application);
  };
  environment.openHardware = []() -> std::shared_ptr<ZQFanHardwareControl> {
    // Intel variant, writes allowed, the default wait (a thread sleep between retries).
    auto controller = std::make_shared<ZQSMCClient>(true);
    // No journal is passed, so what this object takes over is remembered in memory only. Each call
    // returns a separate session that owns nothing yet, even if an earlier one still holds fans.
    return std::make_shared<ZQFanHardwareSession>(std::make_shared<ZQFanHardware>(std::move(controller), false));
  };
  environment.exitProcess = [](int status) { ZQExitProcess(status); };
  return environment;
}
