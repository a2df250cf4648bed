#pragma once
// A private X server (Xvfb) on a display of its own, for the tests and benchmarks that show windows.
// The server tells which display it got only once it listens there, so two servers started at once
// never take the same one.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace ZQTest {

class PrivateXServer {
 public:
  static constexpr const char* program = "/usr/bin/Xvfb";

  // Why no server can start here; none if one can.
  static std::optional<std::string> unsupportedReason();

  // Starts the server with one screen of `width` x `height` at 24 bits, on the first free display
  // from 140 on (the lower ones are left to desktops and other tools), its output appended to `log`
  // (discarded without one). Throws std::runtime_error when none starts.
  PrivateXServer(int width, int height, const std::filesystem::path& log = {});
  // Ends the server.
  ~PrivateXServer();
  PrivateXServer(const PrivateXServer&) = delete;
  PrivateXServer& operator=(const PrivateXServer&) = delete;

  // ":N", for DISPLAY.
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  int claim_ = -1;  // the lock that keeps the display number ours among the tests
  std::string display_;
};

}  // namespace ZQTest
