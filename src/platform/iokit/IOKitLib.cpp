/*
 * Serves the IOKit calls from two tables that map handles to controller backends and to open
 * sessions. A matching dictionary is turned into a service handle, opening that yields a
 * connection handle, and commands on the connection are copied in and out of its session. One
 * mutex guards both tables and the handle counter, but it is not held while a backend is chosen, a
 * session opened or a command run, so a slow controller does not stall callers using other
 * handles.
 */
#include "IOKitLib.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "ZQAppleSMCBackend.h"

struct IOMatchingDictionary {
  std::string className;
};

namespace {

// Entries are shared pointers so that a copy taken under the lock keeps its object alive when
// another thread releases the handle meanwhile.
struct Registry {
  std::mutex mutex;
  io_object_t nextHandle = 0x1000;
  std::map<io_service_t, std::shared_ptr<ZQAppleSMCBackend>> services;
  std::map<io_connect_t, std::shared_ptr<ZQAppleSMCConnection>> connections;

  // The caller must hold the mutex. Services and connections draw on the same counter; the first
  // handle given out is 0x1001, because the increment comes first.
  io_object_t allocate() {
    // Handles are never 0 and never reused while the process lives long enough to matter.
    if (++nextHandle == 0) nextHandle = 0x1000;
    return nextHandle;
  }
};

Registry& registry() {
  static Registry instance;
  return instance;
}

}  // namespace

task_port_t mach_task_self() { return 0x0103; }

// A null name becomes an empty class name, which matches no service.
CFMutableDictionaryRef IOServiceMatching(const char* name) {
  return std::make_unique<IOMatchingDictionary>(IOMatchingDictionary{name ? name : ""}).release();
}

io_service_t IOServiceGetMatchingService(mach_port_t, CFMutableDictionaryRef matching) {
  // Takes ownership at once, so the dictionary is freed on the failing paths too.
  const std::unique_ptr<IOMatchingDictionary> owned(matching);
  if (!owned || owned->className != "AppleSMC") return 0;
  auto backend = ZQAppleSMCSelectBackend();
  if (!backend) return 0;
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  const io_service_t service = r.allocate();
  r.services.emplace(service, std::move(backend));
  return service;
}

kern_return_t IOServiceOpen(io_service_t service, task_port_t, std::uint32_t type, io_connect_t* connect) {
  auto& r = registry();
  // Copied out under the lock and opened after it is dropped, since opening may wait on a socket.
  std::shared_ptr<ZQAppleSMCBackend> backend;
  {
    std::lock_guard lock(r.mutex);
    auto found = r.services.find(service);
    if (found == r.services.end() || type != 0 || !connect) return kIOReturnBadArgument;
    backend = found->second;
  }
  std::shared_ptr<ZQAppleSMCConnection> connection;
  const kern_return_t result = backend->open(connection);
  if (result != KERN_SUCCESS) return result;
  std::lock_guard lock(r.mutex);
  *connect = r.allocate();
  r.connections.emplace(*connect, std::move(connection));
  return KERN_SUCCESS;
}

kern_return_t IOObjectRelease(io_object_t object) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  // Sessions already opened from the service have their own table entries and stay usable.
  return r.services.erase(object) ? KERN_SUCCESS : kIOReturnBadArgument;
}

kern_return_t IOServiceClose(io_connect_t connect) {
  std::shared_ptr<ZQAppleSMCConnection> closing;  // ends the session outside the lock
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto found = r.connections.find(connect);
  if (found == r.connections.end()) return kIOReturnNotOpen;
  // Declared before the lock, `closing` is destroyed after it. A command still running on another
  // thread holds its own reference and delays the end of the session.
  closing = std::move(found->second);
  r.connections.erase(found);
  return KERN_SUCCESS;
}

kern_return_t IOConnectCallStructMethod(mach_port_t connection, std::uint32_t selector, const void* input,
                                        std::size_t inputCnt, void* output, std::size_t* outputCnt) {
  std::shared_ptr<ZQAppleSMCConnection> session;
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto found = r.connections.find(connection);
    if (found == r.connections.end()) return kIOReturnNotOpen;
    session = found->second;
  }
  if (selector != ZQAppleSMC::structSelector || !input || inputCnt != ZQAppleSMC::blockSize || !output ||
      !outputCnt || *outputCnt < ZQAppleSMC::blockSize)
    return kIOReturnBadArgument;
  ZQAppleSMCBlock block;
  std::memcpy(block.data(), input, block.size());
  const ZQAppleSMCReply reply = session->call(block);
  // The whole block is copied back even when the kernel result is a failure.
  std::memcpy(output, reply.block.data(), reply.block.size());
  *outputCnt = reply.outputSize;
  return reply.kernelResult;
}
