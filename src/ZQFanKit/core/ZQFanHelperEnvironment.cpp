#include <unistd.h>

#include "Dispatch.h"
#include "SCDynamicStore.h"
#include "ZQFanHelper.h"
#include "ZQFanHelperIdentity.h"
#include "ZQSignedApplication.h"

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
  environment.openHardware = []() -> std::shared_ptr<ZQFanHardwareControl> { throw ZQFanError(ZQFanError::unavailable); };
  environment.exitProcess = [](int status) { ZQExitProcess(status); };
  return environment;
}
