#include <unistd.h>

#include "Dispatch.h"
#include "OSLog.h"
#include "SCDynamicStore.h"
#include "ZQFanHardware.h"
#include "ZQFanHelper.h"
#include "ZQFanHelperIdentity.h"
#include "ZQFanTakeoverRecord.h"
#include "ZQSMCClient.h"
#include "ZQSignedApplication.h"

namespace {
// The hardware layer as the session drives it.
class ZQFanHardwareSession final : public ZQFanHardwareControl {
 public:
  explicit ZQFanHardwareSession(std::unique_ptr<ZQFanHardware> hardware) : hardware_(std::move(hardware)) {}
  ZQFanSnapshot snapshot() override { return hardware_->snapshot(); }
  void apply(const ZQFanControlRequest& request) override { hardware_->apply(request); }
  void apply(const ZQFanControlRequest& request, const ZQFanSnapshot& snapshot,
             const std::map<std::int64_t, double>& targets) override {
    hardware_->apply(request, snapshot, targets);
  }
  void restore() override { hardware_->restore(); }

 private:
  std::unique_ptr<ZQFanHardware> hardware_;
};

// Hands back what a helper that died left forced, before this one serves anyone, and keeps the note's
// room for the take-overs to come. Throws when the helper that took those fans still runs: they are
// its own, and two helpers must not share the note.
void handBackWhatWasLeft(ZQFanHardware& hardware, ZQFanTakeoverRecord& record) {
  static const OSLog log("com.quillmere.Ventora", "FanControl");
  auto left = record.leftBehind();
  if (left.kind == ZQFanTakeoverRecord::Left::Kind::running) {
    os_log_error(log, "Fan helper pid %{public}d still holds the fans it recorded", left.pid);
    throw ZQFanError(ZQFanError::conflict);
  }
  if (left.kind == ZQFanTakeoverRecord::Left::Kind::damaged) {
    // Whatever it named, it named no more than is forced now; the note adopt() writes names all of it
    // until it is back, and the fresh empty note follows only then.
    ZQFanTakeover forced;
    try {
      forced = hardware.forced();
    } catch (const std::exception& error) {
      os_log_error(log, "Fan helper cannot read which fans are forced: %{public}s", ZQErrorMessage(error));
      throw ZQFanHandBackPending(ZQErrorMessage(error));
    }
    os_log(log, "Fan helper hands back every forced fan (%{public}u%{public}s): the take-over record is damaged",
           unsigned(forced.fans.size()), forced.testMode ? " and the test mode" : "");
    if (forced.fans.empty() && !forced.testMode) {
      record.reserve();
      return;
    }
    left.takeover = forced;
  } else if (left.kind != ZQFanTakeoverRecord::Left::Kind::gone) {
    record.reserve();  // a failure is logged; each take-over then tries to write its note afresh
    return;
  } else {
    os_log(log, "Fan helper hands back %{public}u fans left forced by pid %{public}d", unsigned(left.takeover.fans.size()),
           left.pid);
  }
  hardware.adopt(left.takeover);
  try {
    hardware.restore();
    os_log(log, "Fan helper handed back the fans left forced");
  } catch (const std::exception& error) {
    // Still owned and still recorded: the session's tick tries again every second. Once they are
    // back, the cleared note is the room kept for later ones.
    os_log_error(log, "Fan helper could not hand back the fans left forced: %{public}s", ZQErrorMessage(error));
  }
}
}  // namespace

// The system as the shipped helper sees it.
ZQFanHelperEnvironment ZQFanHelperEnvironment::standard() {
  ZQFanHelperEnvironment environment;
  environment.effectiveUserID = [] { return ::geteuid(); };
  environment.consoleUser = [] { return SCDynamicStoreCopyConsoleUser(); };
  environment.applicationRequirement = []() -> std::optional<std::string> {
    const auto application = ZQFanHelperIdentity::applicationURL();
    if (application.empty()) return std::nullopt;
    return ZQSignedApplication::requirement(application);
  };
  environment.openHardware = []() -> std::shared_ptr<ZQFanHardwareControl> {
    // Intel variant, writes allowed, the default wait (a thread sleep between retries), every take-over
    // recorded where a successor finds it.
    auto record = std::make_shared<ZQFanTakeoverRecord>();
    std::shared_ptr<ZQSMCClient> controller;
    try {
      controller = std::make_shared<ZQSMCClient>(true);
    } catch (const std::exception& error) {
      const auto left = record->leftBehind().kind;
      if (left == ZQFanTakeoverRecord::Left::Kind::gone || left == ZQFanTakeoverRecord::Left::Kind::damaged)
        throw ZQFanHandBackPending(ZQErrorMessage(error));
      throw;
    }
    auto hardware = std::make_unique<ZQFanHardware>(std::move(controller), false, ZQFanHardware::defaultWait, record);
    handBackWhatWasLeft(*hardware, *record);
    return std::make_shared<ZQFanHardwareSession>(std::move(hardware));
  };
  environment.exitProcess = [](int status) { ZQExitProcess(status); };
  return environment;
}
