#pragma once
// Shared by the bridge tests: the Qt application, a private per-user temporary folder for the bridge
// socket, event pumping while other threads answer, and messaging that accepts any peer's code.

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>
#include <thread>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>

#include "ZQFanBridgeMessages.h"
#include "ZQLocalIPC.h"
#include "ZQTestSupport.h"

namespace ZQBridgeTest {

inline void ensureApplication() {
  static int argc = 1;
  static char name[] = "test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
}

// Runs posted events until `condition` holds (checked between rounds) or `seconds` pass.
inline bool pumpUntil(const std::function<bool()>& condition, double seconds = 10) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (!QAbstractEventDispatcher::instance()->processEvents(QEventLoop::AllEvents))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Runs posted events until nothing is left to do for a few rounds.
inline void settle() {
  for (int quiet = 0; quiet < 3;) {
    quiet = QAbstractEventDispatcher::instance()->processEvents(QEventLoop::AllEvents) ? 0 : quiet + 1;
    if (quiet) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// XDG_RUNTIME_DIR pointed at a fresh folder of our own (0700) for as long as the object lives, so the
// bridge socket of this test is nobody else's.
class RuntimeFolder {
 public:
  RuntimeFolder() {
    ::chmod(folder_.path().c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", folder_.path().c_str(), 1);
  }
  ~RuntimeFolder() { ::unsetenv("XDG_RUNTIME_DIR"); }
  const std::filesystem::path& path() const { return folder_.path(); }

 private:
  ZQTest::TemporaryFolder folder_;
};

// Messaging whose peer check passes any code (the code checks have tests of their own).
inline ZQLocalIPCOptions anyCode(std::function<void(std::string_view)> seen = {}) {
  ZQLocalIPCOptions options;
  options.runningCodeCheck = [seen](const ZQPeerProcess&, std::string_view requirement) {
    if (seen) seen(requirement);
    return true;
  };
  options.timeouts.reply = std::chrono::milliseconds(5000);
  return options;
}

}  // namespace ZQBridgeTest

inline void PrintTo(const ZQFanBridgeResponse& response, std::ostream* out) {
  *out << "{data: " << (response.data ? std::string(response.data->begin(), response.data->end()) : "none")
       << ", mode: " << response.mode.value_or("none") << ", error: " << response.error.value_or("none") << "}";
}
