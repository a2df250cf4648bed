#pragma once
// The IOKit calls the controller client makes, with the meanings it relies on. "AppleSMC" is the only
// service class known here; the service is present when a controller backend is (ZQAppleSMCBackend.h
// says which one is chosen), and each connection opened on it is one session with that backend.
//
// Handles are process-wide and the calls may come from any thread; one connection is meant to be used
// from one serial context at a time, as a real user client is.

#include <cstddef>
#include <cstdint>

using kern_return_t = int;
using IOReturn = kern_return_t;
using mach_port_t = std::uint32_t;
using task_port_t = mach_port_t;
using io_object_t = mach_port_t;
using io_service_t = io_object_t;
using io_connect_t = io_object_t;

// What a service must be to match. Made by IOServiceMatching, consumed by IOServiceGetMatchingService.
struct IOMatchingDictionary;
using CFMutableDictionaryRef = IOMatchingDictionary*;

inline constexpr mach_port_t kIOMainPortDefault = 0;

// Kernel results.
inline constexpr kern_return_t KERN_SUCCESS = 0;
inline constexpr kern_return_t kIOReturnSuccess = 0;
inline constexpr kern_return_t kIOReturnError = kern_return_t(0xE00002BC);
inline constexpr kern_return_t kIOReturnNoDevice = kern_return_t(0xE00002C0);
inline constexpr kern_return_t kIOReturnNotPrivileged = kern_return_t(0xE00002C1);
inline constexpr kern_return_t kIOReturnBadArgument = kern_return_t(0xE00002C2);
inline constexpr kern_return_t kIOReturnNotOpen = kern_return_t(0xE00002CD);
inline constexpr kern_return_t kIOReturnNotPermitted = kern_return_t(0xE00002E2);
inline constexpr kern_return_t kIOReturnNotResponding = kern_return_t(0xE00002ED);

// The calling task (a placeholder: every caller is its own process here).
task_port_t mach_task_self();

// A matching dictionary for services of class `name`, owned by the caller until consumed.
CFMutableDictionaryRef IOServiceMatching(const char* name);

// Consumes `matching`. The first matching service, or 0 when there is none (another class than
// "AppleSMC", or no controller backend present). A non-zero result is released with IOObjectRelease.
io_service_t IOServiceGetMatchingService(mach_port_t mainPort, CFMutableDictionaryRef matching);

// Opens a user-client connection of `type` 0 on `service`. KERN_SUCCESS and a non-zero handle in
// `connect`, or the reason the backend cannot be reached or opened (kIOReturnNoDevice,
// kIOReturnNotPermitted, kIOReturnBadArgument for an unknown service or type).
kern_return_t IOServiceOpen(io_service_t service, task_port_t owningTask, std::uint32_t type, io_connect_t* connect);

kern_return_t IOObjectRelease(io_object_t object);
kern_return_t IOServiceClose(io_connect_t connect);

// One controller command. `selector` must be 2 and both buffers 80 bytes (`*outputCnt` holds the output
// capacity on entry), else kIOReturnBadArgument; an unknown or closed connection gives kIOReturnNotOpen.
// On return `*outputCnt` is the size of the output the controller produced (80 for every controller
// answer, refusals included) and the result is the kernel's.
kern_return_t IOConnectCallStructMethod(mach_port_t connection, std::uint32_t selector, const void* input,
                                        std::size_t inputCnt, void* output, std::size_t* outputCnt);
