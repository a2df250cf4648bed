#pragma once
// The shipped fan application on a whole machine: a private Xvfb, the simulated Mac, the
// launch-daemon manager with its daemon not yet registered (the application registers it itself when
// asked), the build's identity trusted, and the console user's home. Shared by the end-to-end tests
// and the benchmark. Needs root, Xvfb and xdotool.

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ZQHelperMachine.h"
#include "ZQPrivateXServer.h"

namespace ZQTest {

class VentoraMachine {
 public:
  struct Paths {
    std::filesystem::path application, host, vsmcd, vsmcctl, launchd, codesign, identity;
  };

  // Why this machine cannot run here; none if it can.
  static std::optional<std::string> unsupportedReason(const Paths& paths);

  // Throws std::runtime_error saying what failed.
  explicit VentoraMachine(const Paths& paths);
  ~VentoraMachine();

  HelperMachine& machine() { return *machine_; }
  const std::filesystem::path& root() const { return machine_->root(); }
  const std::string& display() const { return display_; }
  // The console user's environment: the platform root, the home folders and the display, with
  // `extra` variables in place of those of the same name.
  std::vector<std::string> environment(const std::vector<std::string>& extra = {}) const;
  // The preferences file the application reads.
  std::filesystem::path preferencesFile() const;

  // Starts the application's own executable as the console user, with `extra` environment variables
  // ("NAME=value", replacing the console user's own of that name; "NAME=" clears it).
  Process& startApplication(const std::vector<std::string>& arguments = {}, const std::vector<std::string>& extra = {});
  // Starts the host (the service driver in hosted mode, reaching the application) with `steps`.
  Process& startHost(const std::vector<std::string>& steps, const std::vector<std::string>& extra = {});

  // The visible X windows of a process, by its pid.
  std::vector<std::string> windows(pid_t pid) const;
  // A window's place on the screen: x, y, width, height; none when it is gone.
  std::optional<std::vector<int>> geometry(const std::string& window) const;
  // xdotool with these arguments on this display; its output.
  RunResult xdotool(const std::vector<std::string>& arguments) const;
  // A real primary click in the middle of a place on the screen: x, y, width, height.
  void click(const std::vector<int>& place) const;

 private:
  Paths paths_;
  std::unique_ptr<PrivateXServer> xvfb_;
  std::string display_;
  std::unique_ptr<HelperMachine> machine_;
  std::vector<std::unique_ptr<Process>> processes_;
};

// A copy of a sealed application in a folder of its own, where the launch-daemon manager accepts it,
// for a test that moves it away or changes it. Its files are hard links to the original's: a change
// replaces a file, never writes through it. Removed with the object.
class ApplicationCopy {
 public:
  explicit ApplicationCopy(const std::filesystem::path& original);
  const std::filesystem::path& path() const { return path_; }
  // Renames the copy within its folder, as an update replacing it would, and back.
  void moveAway();
  void moveBack();
  // Replaces one sealed file (the translation catalog) with other contents, and puts it back.
  void changeSealedFile();
  void restoreSealedFile();

 private:
  std::filesystem::path original_;
  TemporaryFolder folder_;
  std::filesystem::path path_;
};

// What the application writes of its visible named widgets when ZQ_WIDGET_PLACES names a file: one
// JSON object per line, {"batch": N} opening each batch, then {"name", "x", "y", "width", "height",
// "text"} for each widget (screen coordinates; the texts it shows, one per line), and {"end": N}.
class WidgetPlaces {
 public:
  explicit WidgetPlaces(std::filesystem::path file) : file_(std::move(file)) {}
  // The variable that has the application write them.
  std::string variable() const { return "ZQ_WIDGET_PLACES=" + file_.string(); }
  // The last place written for `name`: x, y, width, height.
  std::optional<std::vector<int>> place(const std::string& name) const;
  // The text of `name` in the last batch; none when it was not visible then.
  std::optional<std::string> shownText(const std::string& name) const;

 private:
  std::vector<ZQJson> lines() const;
  std::filesystem::path file_;
};

// Whether the application last reported its menu-bar icon turning (its log says each time the icon
// starts or stops); false before it said anything.
bool iconTurns(const Process& application);

// One JSON line of a driver with `step`, waiting up to `seconds`; none if it never came.
std::optional<ZQJson> step(const Process& driver, const std::string& name, double seconds = 60);

}  // namespace ZQTest
