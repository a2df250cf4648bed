#pragma once
// The shipped fan application on a whole machine: a private Xvfb, the simulated Mac, the
// launch-daemon manager with its daemon not yet registered (the application registers it itself when
// asked), the build's identity trusted, and the console user's home; on demand, the console user's
// desktop session with its accessibility bus. Shared by the end-to-end tests and the benchmark. Needs
// root, Xvfb and xdotool (and at-spi2-core for the session's accessibility bus).

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ZQFanPreferences.h"
#include "ZQHelperMachine.h"
#include "ZQPrivateXServer.h"

namespace ZQTest {

// Pixels of a rectangle of the screen, each 0xRRGGBB, rows from the top.
struct Screenshot {
  int x = 0, y = 0, width = 0, height = 0;  // the rectangle on the screen
  std::vector<std::uint32_t> pixels;

  bool empty() const { return pixels.empty(); }
  // The pixel at `column`, `row` of the rectangle; 0 outside it.
  std::uint32_t at(int column, int row) const;
  // Writes it as a binary PPM file, for a person to look at.
  bool save(const std::filesystem::path& file) const;
};

class VentoraMachine {
 public:
  struct Paths {
    std::filesystem::path application, host, vsmcd, vsmcctl, launchd, codesign, identity;
    // Where a build tree puts them: its shipped test application, bridge host, tools and identity.
    static Paths ofBuild(const std::filesystem::path& build);
    // `thisBuild`, or with ZQ_TEST_MACHINE_BUILD=DIR another build tree's (to show what a fault does to
    // an earlier build).
    static Paths chosen(Paths thisBuild);
  };

  // Why this machine cannot run here; none if it can.
  static std::optional<std::string> unsupportedReason(const Paths& paths);
  // Why the desktop session's accessibility bus cannot run here; none if it can.
  static std::optional<std::string> accessibilityUnsupportedReason();

  // Its X server's screen measures `screenWidth` x `screenHeight` pixels. Throws std::runtime_error
  // saying what failed.
  explicit VentoraMachine(const Paths& paths, int screenWidth = 1440, int screenHeight = 900);
  ~VentoraMachine();

  HelperMachine& machine() { return *machine_; }
  const std::filesystem::path& root() const { return machine_->root(); }
  const std::string& display() const { return display_; }
  // The console user's environment: the platform root, the home folders and the display, with
  // `extra` variables in place of those of the same name.
  std::vector<std::string> environment(const std::vector<std::string>& extra = {}) const;
  // The preferences file the application reads.
  std::filesystem::path preferencesFile() const;
  // Writes the preferences document with `preferences`, as the application would, for its next start.
  void writePreferences(const ZQFanPreferences& preferences) const;

  // Starts the console user's desktop session, as a desktop starts it for a screen reader: a session
  // bus of its own (which root may join too) and on it the accessibility bus launcher, on this
  // machine's display; the registry starts when the accessibility bus is first used. Returns the
  // session bus's address, for DBUS_SESSION_BUS_ADDRESS. Throws std::runtime_error saying what failed.
  std::string startDesktopSession();

  // Starts the application's own executable as the console user, with `extra` environment variables
  // ("NAME=value", replacing the console user's own of that name; "NAME=" clears it; a sanitizer's
  // options are added to), its output as `output` says.
  Process& startApplication(const std::vector<std::string>& arguments = {}, const std::vector<std::string>& extra = {},
                            Process::Output output = Process::Output::files);
  // Starts the host (the service driver in hosted mode, reaching the application) with `steps`.
  Process& startHost(const std::vector<std::string>& steps, const std::vector<std::string>& extra = {});

  // The visible X windows of a process, by its pid.
  std::vector<std::string> windows(pid_t pid) const;
  // A window's place on the screen: x, y, width, height; none when it is gone.
  std::optional<std::vector<int>> geometry(const std::string& window) const;
  // xdotool with these arguments on this display; its output.
  RunResult xdotool(const std::vector<std::string>& arguments) const;
  // A real primary click in the middle of a place on the screen: x, y, width, height; false when
  // xdotool failed.
  bool click(const std::vector<int>& place) const;
  // The window of an application's status item: its first visible window, once it shows one (30 s at
  // most); empty when none showed.
  std::string strip(const Process& application) const;
  // A click on that window, as a user opens the popover; the window, empty when none showed or it has
  // no place. With `waitForPopover`, empty too unless a second window of the application shows within
  // 10 s.
  std::string clickStrip(const Process& application, bool waitForPopover = false) const;

  // What the screen shows in the rectangle `x`, `y`, `width`, `height`; empty when the server does
  // not answer.
  Screenshot screenshot(int x, int y, int width, int height) const;
  // Paints the desktop behind every window in `rgb` (0xRRGGBB), so that what a window leaves
  // unpainted shows that colour.
  void paintDesktop(std::uint32_t rgb) const;

  // Writes the preferences file the application reads (as the console user's), holding
  // `preferences` (the file's preferences object).
  void writePreferences(const ZQJson& preferences) const;

  // Starts the console user's session bus with the desktop settings portal on it (`portal`, the
  // zq-test-settings-portal program), with animations on and a light appearance; the application
  // follows it when started with DBUS_SESSION_BUS_ADDRESS set to the address returned. Throws
  // std::runtime_error when either does not start.
  std::string startDesktopSettings(const std::filesystem::path& portal);
  // Changes what that portal announces.
  void setDesktopAnimations(bool enabled) const;
  void setDesktopDark(bool dark) const;

 private:
  void endDesktopSession();

  Paths paths_;
  std::unique_ptr<PrivateXServer> xvfb_;
  std::string display_;
  std::unique_ptr<HelperMachine> machine_;
  std::vector<std::unique_ptr<Process>> processes_;
  std::unique_ptr<Process> sessionBus_;
  std::unique_ptr<Process> accessibilityLauncher_;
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

// The command name of a running process; empty when there is none of that pid, or only its zombie.
std::string commandOf(pid_t pid);
// The processes below `pid`, children before grandchildren.
std::vector<pid_t> descendants(pid_t pid);

// One JSON line of a driver with `step`, waiting up to `seconds`; none if it never came.
std::optional<ZQJson> step(const Process& driver, const std::string& name, double seconds = 60);

}  // namespace ZQTest
