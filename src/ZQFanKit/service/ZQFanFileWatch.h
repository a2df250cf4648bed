#pragma once
// Tells the service's main-thread objects when files they read may have changed, so they read them
// again then instead of on a timer. They take it as a constructor argument, as they take their timer,
// so tests can drive them by hand; the default uses the platform's change notification (ZQFileWatch)
// on the Qt event loop of the thread that creates it.

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

class ZQFanFileWatch {
 public:
  virtual ~ZQFanFileWatch() = default;
  // Calls `changed` soon after any of `files` may have changed (ZQFileWatch.h says what counts), on
  // this thread's event loop and never from inside `watch`, until destruction. Several calls watch
  // several groups, each with its own `changed`. False when the system cannot tell about every one of
  // them, or this thread has no event loop to tell through: the caller must look at them on its own.
  virtual bool watch(const std::vector<std::filesystem::path>& files, std::function<void()> changed) = 0;
  // Whether the system still tells about every file watched so far: a folder on a file's path that
  // came back where it can no longer be watched (a limit reached) is reported as a change, and from
  // then on the caller must look on its own.
  virtual bool watching() const = 0;
};

std::unique_ptr<ZQFanFileWatch> ZQMakeFanFileWatch();
