#pragma once
// The controllers behind the "AppleSMC" service and how one is chosen.
//
// ZQ_APPLESMC picks the backend: "sim" (the simulated Mac's socket, <platform root>/run/zq/vsmc.sock),
// "sim:<socket path>", "sysfs" (Linux's applesmc driver at /sys/devices/platform/applesmc.768),
// "sysfs:<device folder>", or "none". Unset: the simulator when its socket exists, else the driver when
// its device exists and is named "applesmc", else none. A backend installed with
// ZQAppleSMCInstallBackend overrides all of this (the in-process controller of unit tests).

#include <sys/types.h>

#include <memory>

#include "IOKitLib.h"
#include "ZQAppleSMCProtocol.h"

// One controller answer: the kernel result, the output size and the output block.
struct ZQAppleSMCReply {
  kern_return_t kernelResult = KERN_SUCCESS;
  std::uint32_t outputSize = ZQAppleSMC::blockSize;
  ZQAppleSMCBlock block{};
};

// One open session with a controller. Each call is one command; used from one serial context.
class ZQAppleSMCConnection {
 public:
  virtual ~ZQAppleSMCConnection() = default;
  virtual ZQAppleSMCReply call(const ZQAppleSMCBlock& input) = 0;
};

// A way to reach a controller.
class ZQAppleSMCBackend {
 public:
  virtual ~ZQAppleSMCBackend() = default;
  // KERN_SUCCESS and a session, or the kernel result saying why none can be opened.
  virtual kern_return_t open(std::shared_ptr<ZQAppleSMCConnection>& connection) = 0;
};

// A controller that answers command blocks itself, told who is calling (the simulated Mac).
// Implementations serialize their calls.
class ZQAppleSMCDevice {
 public:
  virtual ~ZQAppleSMCDevice() = default;
  virtual ZQAppleSMCReply handle(const ZQAppleSMCBlock& input, uid_t caller) = 0;
};

// Reaches a device in this process; every session calls as `caller`.
class ZQAppleSMCInProcessBackend final : public ZQAppleSMCBackend {
 public:
  ZQAppleSMCInProcessBackend(std::shared_ptr<ZQAppleSMCDevice> device, uid_t caller);
  kern_return_t open(std::shared_ptr<ZQAppleSMCConnection>& connection) override;

 private:
  std::shared_ptr<ZQAppleSMCDevice> device_;
  uid_t caller_;
};

// Replaces the backend choice for this process; nullptr goes back to choosing by ZQ_APPLESMC.
// Services and connections already open keep their backend.
void ZQAppleSMCInstallBackend(std::shared_ptr<ZQAppleSMCBackend> backend);

// The backend the next IOServiceGetMatchingService would find; nullptr when none is present.
std::shared_ptr<ZQAppleSMCBackend> ZQAppleSMCSelectBackend();
