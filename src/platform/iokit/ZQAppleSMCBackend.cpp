/*
 * Decides which controller backend answers and supplies the one that calls a device in this
 * process. An installed backend wins; otherwise the environment setting is read again on each
 * selection, so nothing chosen earlier is remembered here. The result is a backend object or
 * nullptr, and a session exists only after its open succeeds.
 */
#include "ZQAppleSMCBackend.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>

#include "ZQAppleSMCSocketBackend.h"
#include "ZQAppleSMCSysfsBackend.h"

namespace {

class InProcessConnection final : public ZQAppleSMCConnection {
 public:
  InProcessConnection(std::shared_ptr<ZQAppleSMCDevice> device, uid_t caller)
      : device_(std::move(device)), caller_(caller) {}
  ZQAppleSMCReply call(const ZQAppleSMCBlock& input) override { return device_->handle(input, caller_); }

 private:
  // Shared ownership lets a session outlive the backend that opened it.
  std::shared_ptr<ZQAppleSMCDevice> device_;
  uid_t caller_;
};

std::mutex installedMutex;
std::shared_ptr<ZQAppleSMCBackend> installed;

}  // namespace

ZQAppleSMCInProcessBackend::ZQAppleSMCInProcessBackend(std::shared_ptr<ZQAppleSMCDevice> device, uid_t caller)
    : device_(std::move(device)), caller_(caller) {}

kern_return_t ZQAppleSMCInProcessBackend::open(std::shared_ptr<ZQAppleSMCConnection>& connection) {
  // With a null device the service can still be matched; the failure shows up on opening.
  if (!device_) return kIOReturnNoDevice;
  connection = std::make_shared<InProcessConnection>(device_, caller_);
  return KERN_SUCCESS;
}

void ZQAppleSMCInstallBackend(std::shared_ptr<ZQAppleSMCBackend> backend) {
  std::lock_guard lock(installedMutex);
  installed = std::move(backend);
}

std::shared_ptr<ZQAppleSMCBackend> ZQAppleSMCSelectBackend() {
  {
    std::lock_guard lock(installedMutex);
    if (installed) return installed;
  }
  const char* setting = std::getenv("ZQ_APPLESMC");
  const std::string choice = setting ? setting : "";
  auto sysfs = [](const std::filesystem::path& device) -> std::shared_ptr<ZQAppleSMCBackend> {
    if (!ZQAppleSMCSysfsBackend::present(device)) return nullptr;
    return std::make_shared<ZQAppleSMCSysfsBackend>(std::make_shared<ZQAppleSMCSysfsBackend::Files>(device));
  };
  // Passing an error code keeps the existence check from throwing; a path that cannot be examined
  // counts as absent.
  std::error_code error;
  // A variable set to nothing is treated like an unset one.
  if (choice.empty()) {
    const auto socket = ZQAppleSMCSocketBackend::defaultSocketPath();
    if (std::filesystem::exists(socket, error)) return std::make_shared<ZQAppleSMCSocketBackend>(socket);
    return sysfs(ZQAppleSMCSysfsBackend::defaultDevice);
  }
  // An explicit simulator choice is not checked for a socket, so a missing one is reported by
  // open, not by matching.
  if (choice == "sim") return std::make_shared<ZQAppleSMCSocketBackend>(ZQAppleSMCSocketBackend::defaultSocketPath());
  if (choice.starts_with("sim:")) return std::make_shared<ZQAppleSMCSocketBackend>(choice.substr(4));
  if (choice == "sysfs") return sysfs(ZQAppleSMCSysfsBackend::defaultDevice);
  // Drops the six characters of the prefix: "sysfs:/a/b" gives "/a/b".
  if (choice.starts_with("sysfs:")) return sysfs(choice.substr(6));
  return nullptr;  // "none", and any setting not understood: no controller rather than a guessed one
}
