#include "ZQFanHelper.h"

#include <unistd.h>

#include "Dispatch.h"

// The system as the shipped helper sees it.
ZQFanHelperEnvironment ZQFanHelperEnvironment::standard() {
  ZQFanHelperEnvironment environment;
  environment.effectiveUserID = [] { return ::geteuid(); };
  environment.consoleUser = [] { return uid_t(0); };
  environment.applicationRequirement = []() -> std::optional<std::string> { return std::nullopt; };
  environment.openHardware = []() -> std::shared_ptr<ZQFanHardwareControl> { throw ZQFanError(ZQFanError::unavailable); };
  environment.exitProcess = [](int status) { ZQExitProcess(status); };
  return environment;
}
