/*
 * Builds a throwaway machine under one root folder and drives a graphical application on it the
 * way a user would. The constructor makes the simulated machine, then the home folders inside its
 * root, then a private X server. Programs are started as the console user with the variables from
 * environment(), and the tests then look at them from outside through xdotool, a separate xcb
 * connection, and the files and output the programs write. Waiting is done by polling with
 * eventually() under a time limit. A desktop bus, where a test wants one, must be started before
 * the application, which needs its address.
 */
#include "VentoraMachine.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "ZQFileIO.h"
#include "ZQJSONCoding.h"

namespace fs = std::filesystem;

namespace ZQTest {

namespace {

// Absolute paths, because access() checks them as they stand and does not search PATH.
constexpr const char* xdotoolProgram = "/usr/bin/xdotool";
constexpr const char* busDaemonProgram = "/usr/bin/dbus-daemon";
constexpr const char* accessibilityLauncherProgram = "/usr/libexec/at-spi-bus-launcher";

// The session bus of the console user, which root joins as well: the tests read the application's
// accessibility as root.
std::string sessionBusConfiguration(const fs::path& socket) {
  // The "allow user" rule is what admits root: without a rule for connecting users, dbus-daemon
  // accepts only the user it runs as.
  return R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:path=)" + socket.string() + R"(</listen>
  <auth>EXTERNAL</auth>
  <standard_session_servicedirs/>
  <policy context="default">
    <allow user="root"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
}

// A connection of the test's own to the machine's X server, for as long as it lives.
class ServerConnection {
 public:
  // xcb_connect() does not return null on failure but a connection in an error state, so the
  // constructor cannot fail visibly. screen() is where a failure shows, and the destructor must
  // disconnect in either case.
  explicit ServerConnection(const std::string& display) : connection_(xcb_connect(display.c_str(), &number_)) {}
  ~ServerConnection() { xcb_disconnect(connection_); }
  ServerConnection(const ServerConnection&) = delete;
  ServerConnection& operator=(const ServerConnection&) = delete;

  xcb_connection_t* get() const { return connection_; }
  // The connection's screen; nullptr when it failed.
  const xcb_screen_t* screen() const {
    // Has to come first: a failed connection has no setup to iterate over.
    if (xcb_connection_has_error(connection_)) return nullptr;
    auto roots = xcb_setup_roots_iterator(xcb_get_setup(connection_));
    // The display name may choose a screen, as ":5.1" chooses number 1. Stepping past the last
    // screen brings rem to 0, which gives nullptr below.
    for (int i = 0; roots.rem && i < number_; ++i) xcb_screen_next(&roots);
    return roots.rem ? roots.data : nullptr;
  }
  // Whether images of the screen's depth come as 32-bit pixels, least significant byte first.
  bool wholeWordPixels(std::uint8_t depth) const {
    // Reads the setup without a check, so call this only after screen() has returned a screen.
    const xcb_setup_t* setup = xcb_get_setup(connection_);
    if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) return false;
    // The server lists one format per depth, and the padded size is what counts: depth 24 may be
    // sent as 24 or as 32 bits per pixel. A depth that is not listed gives false.
    for (auto formats = xcb_setup_pixmap_formats_iterator(setup); formats.rem; xcb_format_next(&formats))
      if (formats.data->depth == depth) return formats.data->bits_per_pixel == 32;
    return false;
  }

 private:
  // Must stay declared before connection_: members are initialised in this order, and
  // xcb_connect() writes the screen number here. The other way round, the 0 would overwrite it.
  int number_ = 0;
  xcb_connection_t* connection_;
};

}  // namespace

// Takes the name from between the first '(' and the last ')', since the name itself may hold
// parentheses. For "42 (sh) S 1", open is 3 and close is 6, so the name is the 2 characters from
// index 4, "sh", and the state is at index 8. A process that has gone leaves the line empty, which
// ends in an empty result.
std::string commandOf(pid_t pid) {
  std::string stat;
  std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/stat"), stat);
  const auto open = stat.find('('), close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z') return {};
  return stat.substr(open + 1, close - open - 1);
}

// Reads the parent of every process once, then walks down from `pid` breadth first. With 20 and 21
// below 10, and 30 below 20, descendants(10) gives 20, 21, 30. It is a snapshot: processes started
// during or after the scan may be absent.
std::vector<pid_t> descendants(pid_t pid) {
  std::vector<std::pair<pid_t, pid_t>> parents;  // (pid, parent)
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    // A process can end between the folder listing and this read; it is then left out.
    if (!std::getline(stat, line)) continue;
    // pid (command) state ppid ...: the command may hold spaces and parentheses.
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    char state = 0;
    pid_t parent = 0;
    if (rest >> state >> parent) parents.emplace_back(pid_t(std::stol(name)), parent);
  }
  std::vector<pid_t> found{pid};
  // Goes by index because push_back() grows the vector being walked, which could invalidate
  // iterators. Appending at the end is also what puts children before grandchildren.
  for (std::size_t i = 0; i < found.size(); ++i)
    for (const auto& [child, parent] : parents)
      if (parent == found[i]) found.push_back(child);
  // The starting process was only the seed of the search.
  found.erase(found.begin());
  return found;
}

// Rows lie one after another without padding: in a shot 100 wide, column 5 of row 2 is pixel 205.
std::uint32_t Screenshot::at(int column, int row) const {
  if (column < 0 || row < 0 || column >= width || row >= height || empty()) return 0;
  return pixels[std::size_t(row) * std::size_t(width) + std::size_t(column)];
}

bool Screenshot::save(const fs::path& file) const {
  std::ofstream out(file, std::ios::binary);
  out << "P6\n" << width << " " << height << "\n255\n";
  for (const std::uint32_t pixel : pixels) {
    // Each cast keeps the low 8 bits, so 0x112233 is written as the bytes 11, 22, 33, in the order
    // PPM wants.
    const char rgb[3] = {char(pixel >> 16), char(pixel >> 8), char(pixel)};
    out.write(rgb, 3);
  }
  return bool(out);
}

// Replaces the whole set of paths, so that programs of two builds are not mixed on one machine.
// The variable counts as set even when its value is empty.
VentoraMachine::Paths VentoraMachine::Paths::chosen(Paths thisBuild) {
  if (const char* build = std::getenv("ZQ_TEST_MACHINE_BUILD")) return ofBuild(build);
  return thisBuild;
}

VentoraMachine::Paths VentoraMachine::Paths::ofBuild(const fs::path& build) {
  // Filled by position: the order must match the declaration of the fields in Paths, or one
  // program would silently stand in for another.
  return {build / "test-apps/shipped/Ventora.app", build / "test-apps/bridge/Plovik.app/Contents/MacOS/Plovik",
          build / "bin/zq-vsmcd",                  build / "bin/zq-vsmcctl",
          build / "bin/zq-launchd",                build / "bin/zq-codesign",
          build / "identity/development.key"};
}

// Reports the first obstacle found. The accessibility programs are not asked for here, since only
// startDesktopSession() uses them.
std::optional<std::string> VentoraMachine::unsupportedReason(const Paths& paths) {
  if (auto reason = HelperMachine::unsupportedReason(paths.application)) return reason;
  if (auto reason = PrivateXServer::unsupportedReason()) return reason;
  if (::access(xdotoolProgram, X_OK) != 0) return std::string(xdotoolProgram) + " is not installed (scripts/setup installs it)";
  return std::nullopt;
}

// The order matters: root() belongs to machine_, and the trust command, the home folders and the X
// server's log all need it. When a step throws, the destructor does not run; the members built so
// far are destroyed in reverse order of declaration.
VentoraMachine::VentoraMachine(const Paths& paths, int screenWidth, int screenHeight) : paths_(paths) {
  machine_ = std::make_unique<HelperMachine>(paths.application, paths.vsmcd, paths.vsmcctl, paths.launchd, false);
  if (run(paths.codesign, {"trust", "--root", root().string(), paths.identity.string()}).status != 0)
    throw std::runtime_error("the build's identity could not be trusted");
  // The folders are created by root, so each level is handed over by itself, parents first. The
  // runtime folder then gets mode 0700, which the XDG rules demand of XDG_RUNTIME_DIR.
  for (const char* folder : {"home", "home/config", "home/data", "home/runtime"}) {
    fs::create_directories(root() / folder);
    ::chown((root() / folder).c_str(), HelperMachine::consoleUser, HelperMachine::consoleUser);
  }
  ::chmod((root() / "home/runtime").c_str(), 0700);

  xvfb_ = std::make_unique<PrivateXServer>(screenWidth, screenHeight, root() / "xvfb.log");
  display_ = xvfb_->display();
}

std::optional<std::string> VentoraMachine::accessibilityUnsupportedReason() {
  for (const char* program : {busDaemonProgram, accessibilityLauncherProgram})
    if (::access(program, X_OK) != 0) return std::string(program) + " is not installed (scripts/setup installs it)";
  return std::nullopt;
}

// Spelled out because the implicit order would differ: it would drop the accessibility launcher
// and the session bus before the applications that use them, and would skip the search for
// leftover children in endDesktopSession(). The X server goes last, after its clients.
VentoraMachine::~VentoraMachine() {
  processes_.clear();
  endDesktopSession();
  machine_.reset();
  xvfb_.reset();
}

std::vector<std::string> VentoraMachine::environment(const std::vector<std::string>& extra) const {
  auto variables = machine_->environment();
  const fs::path home = root() / "home";
  // The plain literals are wrapped in std::string because the elements of a braced list in a
  // range-for must have one type.
  for (const std::string& variable :
       {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / "config").string(), "XDG_DATA_HOME=" + (home / "data").string(),
        "XDG_RUNTIME_DIR=" + (home / "runtime").string(), "DISPLAY=" + display_, std::string("QT_QPA_PLATFORM=xcb"),
        std::string("LANG=C.UTF-8"), std::string("PATH=/usr/bin:/bin")})
    variables.push_back(variable);
  const std::string suppressions = "suppressions=" ZQ_VENTORA_LEAK_SUPPRESSIONS;
  // Sanitizer options are one colon-separated list in one variable, so an existing LSAN_OPTIONS is
  // extended rather than defined a second time.
  const auto leaks = std::find_if(variables.begin(), variables.end(), [](const std::string& v) { return v.starts_with("LSAN_OPTIONS="); });
  if (leaks == variables.end()) variables.push_back("LSAN_OPTIONS=" + suppressions);
  else *leaks += ":" + suppressions;
  for (const std::string& variable : extra) {
    // Keeps the '=' in the name, so that "PATH=" does not match a longer name such as "PATHEXT=".
    // Every entry of `extra` must therefore contain one.
    const std::string name = variable.substr(0, variable.find('=') + 1);
    const auto sanitizer = std::find_if(variables.begin(), variables.end(), [&](const std::string& v) { return v.starts_with(name); });
    // Sanitizer options are joined: "ASAN_OPTIONS=a=1" with an extra "ASAN_OPTIONS=b=2" becomes
    // "ASAN_OPTIONS=a=1:b=2". A test that passes LSAN_OPTIONS thus keeps the suppressions added
    // above.
    if (name.ends_with("SAN_OPTIONS=") && sanitizer != variables.end()) {
      *sanitizer += ":" + variable.substr(name.size());
      continue;
    }
    // Other variables are replaced, so of two extras with the same name the later one stands.
    // "NAME=" leaves the variable present with an empty value.
    std::erase_if(variables, [&](const std::string& v) { return v.starts_with(name); });
    variables.push_back(variable);
  }
  return variables;
}

// Lies below home/data, the folder that environment() announces as XDG_DATA_HOME; the two must
// change together.
fs::path VentoraMachine::preferencesFile() const { return root() / "home/data/Quillmere/Ventora/preferences.json"; }

void VentoraMachine::writePreferences(const ZQFanPreferences& preferences) const {
  ZQFanDocument document;
  document.importedLegacy = true;
  document.preferences = preferences;
  fs::create_directories(preferencesFile().parent_path());
  std::ofstream(preferencesFile()) << ZQJSON::dump(document.toJSON());
  // Climbs from the file through its folders and stops at "home", which the constructor has
  // already handed over. Root created them, and the application must be able to write there as the
  // console user.
  for (fs::path folder = preferencesFile(); folder != root() / "home"; folder = folder.parent_path())
    ::chown(folder.c_str(), HelperMachine::consoleUser, HelperMachine::consoleUser);
}

// Brings up the bus, waits for its socket, and only then starts the launcher, which needs the
// bus's address. The socket path is the one startDesktopSettings() uses too, so a machine has use
// for only one of the two.
std::string VentoraMachine::startDesktopSession() {
  if (sessionBus_) throw std::runtime_error("the desktop session runs already");
  const fs::path session = root() / "session";
  // The bus runs as the console user and creates its socket in this folder, hence the change of
  // owner.
  fs::create_directories(session);
  ::chown(session.c_str(), HelperMachine::consoleUser, HelperMachine::consoleUser);
  const fs::path socket = session / "bus";
  const fs::path configuration = session / "session-bus.conf";
  std::ofstream(configuration) << sessionBusConfiguration(socket);
  sessionBus_ = std::make_unique<Process>(busDaemonProgram,
                                          std::vector<std::string>{"--nofork", "--config-file=" + configuration.string()},
                                          environment(), session / "bus.out", HelperMachine::consoleUser);
  // The socket file appearing is the sign that the bus listens. On a timeout sessionBus_ stays
  // set, so a second call reports a running session.
  if (!eventually([&] { return fs::exists(socket); }, 10))
    throw std::runtime_error("the session bus did not start: " + sessionBus_->errors());
  const std::string address = "unix:path=" + socket.string();
  accessibilityLauncher_ = std::make_unique<Process>(
      accessibilityLauncherProgram, std::vector<std::string>{"--launch-immediately"},
      environment({"DBUS_SESSION_BUS_ADDRESS=" + address}), session / "accessibility.out", HelperMachine::consoleUser);
  return address;
}

void VentoraMachine::endDesktopSession() {
  if (accessibilityLauncher_) {
    // The launcher's accessibility bus and the registry that bus started end with it; whatever is
    // left of them after a moment is ended by its pid (while that pid still runs the same program).
    std::vector<std::pair<pid_t, std::string>> started;
    // Must be taken before the launcher is signalled: once it has ended, its children get another
    // parent and descendants() no longer finds them.
    for (pid_t pid : descendants(accessibilityLauncher_->pid())) started.emplace_back(pid, commandOf(pid));
    accessibilityLauncher_->kill(SIGTERM);
    accessibilityLauncher_->wait(5);
    accessibilityLauncher_.reset();
    // Signals those processes that still run under their recorded name and tells whether there
    // were any. Signal 0 delivers nothing, which makes endAll(0) a mere question.
    const auto endAll = [&](int signal) {
      bool any = false;
      for (const auto& [pid, command] : started)
        if (!command.empty() && commandOf(pid) == command) any = true, ::kill(pid, signal);
      return any;
    };
    // Gives them up to 5 s to leave by themselves. The SIGKILL after it reaches only those that
    // did not, and nothing when none is left.
    if (endAll(SIGTERM)) eventually([&] { return !endAll(0); }, 5);
    endAll(SIGKILL);
  }
  // Last, because the launcher and its children are clients of this bus.
  sessionBus_.reset();
}

// The reference stays valid while the machine lives: processes_ holds pointers, so its growth does
// not move a Process.
Process& VentoraMachine::startApplication(const std::vector<std::string>& arguments, const std::vector<std::string>& extra,
                                          Process::Output outputKind) {
  // The number counts everything in processes_, hosts and settings programs included. After
  // startDesktopSettings(), which adds two, the first application writes to ventora-2.out.
  const auto output = root() / ("ventora-" + std::to_string(processes_.size()) + ".out");
  processes_.push_back(std::make_unique<Process>(paths_.application / "Contents/MacOS/Ventora", arguments,
                                                 environment(extra), output, HelperMachine::consoleUser,
                                                 Process::Input::none, outputKind));
  return *processes_.back();
}

Process& VentoraMachine::startHost(const std::vector<std::string>& steps, const std::vector<std::string>& extra) {
  // The steps follow the application's path in the order given.
  std::vector<std::string> arguments = {"--remote", paths_.application.string()};
  arguments.insert(arguments.end(), steps.begin(), steps.end());
  const auto output = root() / ("host-" + std::to_string(processes_.size()) + ".out");
  processes_.push_back(std::make_unique<Process>(paths_.host, arguments, environment(extra), output, HelperMachine::consoleUser));
  return *processes_.back();
}

RunResult VentoraMachine::xdotool(const std::vector<std::string>& arguments) const {
  // DISPLAY points xdotool at the private server, so searches and clicks do not land on a desktop
  // the tests are run from.
  return run(xdotoolProgram, arguments, {"DISPLAY=" + display_});
}

bool VentoraMachine::click(const std::vector<int>& place) const {
  // The middle in whole pixels: {100, 0, 25, 24} is clicked at 112, 12. A place with fewer than
  // four values throws std::out_of_range.
  const std::string x = std::to_string(place.at(0) + place.at(2) / 2), y = std::to_string(place.at(1) + place.at(3) / 2);
  // A move with --sync waits for the pointer to arrive; one that is there already sends no motion,
  // and xdotool waits 15 s before it gives up and clicks.
  const std::string at = xdotool({"getmouselocation", "--shell"}).output;
  // The line breaks are part of the match, so that 112 is not found in 1123.
  if (at.find("X=" + x + "\nY=" + y + "\n") != std::string::npos) return xdotool({"click", "1"}).status == 0;
  return xdotool({"mousemove", "--sync", x, y, "click", "1"}).status == 0;
}

std::string VentoraMachine::strip(const Process& application) const {
  std::string strip;
  eventually([&] {
    const auto shown = windows(application.pid());
    // Takes the first window listed, so ask for the strip before the application shows others.
    if (!shown.empty()) strip = shown.front();
    return !strip.empty();
  }, 30);
  return strip;
}

std::string VentoraMachine::clickStrip(const Process& application, bool waitForPopover) const {
  const std::string window = strip(application);
  // The window can vanish between the search and this question, which gives an empty result as
  // well.
  const auto place = window.empty() ? std::nullopt : geometry(window);
  if (!place) return {};
  click(*place);
  // The strip counts as one of the visible windows, so a popover makes it two.
  if (waitForPopover && !eventually([&] { return windows(application.pid()).size() >= 2; }, 10)) return {};
  return window;
}

std::vector<std::string> VentoraMachine::windows(pid_t pid) const {
  std::vector<std::string> found;
  // The exit status is not consulted: a search without a match prints no window ids and so gives
  // an empty list.
  std::istringstream lines(xdotool({"search", "--onlyvisible", "--pid", std::to_string(pid)}).output);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) found.push_back(line);
  return found;
}

std::optional<std::vector<int>> VentoraMachine::geometry(const std::string& window) const {
  const auto result = xdotool({"getwindowgeometry", "--shell", window});
  if (result.status != 0) return std::nullopt;
  // A value the output does not mention stays -1.
  std::vector<int> values(4, -1);
  std::istringstream lines(result.output);
  for (std::string line; std::getline(lines, line);) {
    const auto equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string name = line.substr(0, equals);
    // Puts the values in the order x, y, width, height that click() expects, whatever the order of
    // the lines. Other names, such as WINDOW or SCREEN, are skipped.
    const int index = name == "X" ? 0 : name == "Y" ? 1 : name == "WIDTH" ? 2 : name == "HEIGHT" ? 3 : -1;
    if (index >= 0) values[index] = std::stoi(line.substr(equals + 1));
  }
  return values;
}

// Opens a connection for this one picture and returns an empty shot at each obstacle, so callers
// test empty() rather than catch anything. The shot records the rectangle after clamping, which
// may be smaller than the one asked for.
Screenshot VentoraMachine::screenshot(int x, int y, int width, int height) const {
  Screenshot shot;
  ServerConnection server(display_);
  const xcb_screen_t* screen = server.screen();
  // The decoding below reads four bytes per pixel with blue first, so any other layout is refused
  // here.
  if (!screen || !server.wholeWordPixels(screen->root_depth)) return shot;
  // The server answers nothing for a rectangle that leaves the screen.
  x = std::clamp(x, 0, int(screen->width_in_pixels));
  y = std::clamp(y, 0, int(screen->height_in_pixels));
  // Relies on x being clamped already: on a screen 1440 wide, x 1400 with width 100 leaves 40.
  width = std::clamp(width, 0, int(screen->width_in_pixels) - x);
  height = std::clamp(height, 0, int(screen->height_in_pixels) - y);
  if (width == 0 || height == 0) return shot;
  xcb_get_image_reply_t* image = xcb_get_image_reply(
      server.get(),
      xcb_get_image(server.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, int16_t(x), int16_t(y), uint16_t(width),
                    uint16_t(height), ~0u),
      nullptr);
  if (!image) return shot;
  const std::uint8_t* data = xcb_get_image_data(image);
  // Checks the length before the loop reads four bytes for every pixel.
  if (xcb_get_image_data_length(image) >= width * height * 4) {
    shot = Screenshot{x, y, width, height, std::vector<std::uint32_t>(std::size_t(width) * std::size_t(height))};
    // The bytes 33 22 11 and an unused fourth become 0x112233.
    for (std::size_t i = 0; i < shot.pixels.size(); ++i)
      shot.pixels[i] = std::uint32_t(data[4 * i]) | std::uint32_t(data[4 * i + 1]) << 8 | std::uint32_t(data[4 * i + 2]) << 16;
  }
  // The caller owns an xcb reply. `data` points into it, so it is freed only after the pixels are
  // copied.
  std::free(image);
  return shot;
}

void VentoraMachine::paintDesktop(std::uint32_t rgb) const {
  ServerConnection server(display_);
  const xcb_screen_t* screen = server.screen();
  if (!screen) return;
  // Setting the background changes nothing on the screen by itself; the clear that follows
  // repaints with it. In that request a width and height of 0 mean up to the window's far edges.
  xcb_change_window_attributes(server.get(), screen->root, XCB_CW_BACK_PIXEL, &rgb);
  xcb_clear_area(server.get(), 0, screen->root, 0, 0, 0, 0);
  // A round trip: the server has painted before the connection closes.
  std::free(xcb_get_input_focus_reply(server.get(), xcb_get_input_focus(server.get()), nullptr));
}

void VentoraMachine::writePreferences(const ZQJson& preferences) const {
  const fs::path file = preferencesFile();
  // The outer folder comes first, and each is handed over by itself, since create_directories()
  // leaves both to root.
  for (const fs::path& folder : {file.parent_path().parent_path(), file.parent_path()}) {
    fs::create_directories(folder);
    ::chown(folder.c_str(), HelperMachine::consoleUser, HelperMachine::consoleUser);
  }
  // Replaced at once, as the application itself writes it: a re-read never meets half a file.
  const fs::path written = file.parent_path() / ".preferences.json.test";
  // The stream is a temporary, closed at the end of this statement, so the contents are complete
  // before the rename.
  std::ofstream(written) << ZQJSON::dump(ZQJson{{"schemaVersion", 1}, {"importedLegacy", true}, {"preferences", preferences}});
  ::chown(written.c_str(), HelperMachine::consoleUser, HelperMachine::consoleUser);
  // Comes after the change of owner, so that the file appears under its real name already
  // belonging to the console user. Both names are in one folder, which lets the rename replace the
  // old file in a single step.
  fs::rename(written, file);
}

// Keeps the bus and the portal in processes_, not in sessionBus_, so the destructor ends them
// together with the applications.
std::string VentoraMachine::startDesktopSettings(const fs::path& portal) {
  const fs::path session = root() / "session";
  fs::create_directories(session);
  ::chown(session.c_str(), HelperMachine::consoleUser, HelperMachine::consoleUser);
  const fs::path socket = session / "bus";
  // Both files are written before the portal starts, since it is given their paths, and after the
  // folder exists, since the setters do not create it.
  setDesktopAnimations(true);
  setDesktopDark(false);
  const std::string address = "unix:path=" + socket.string();
  processes_.push_back(std::make_unique<Process>("/usr/bin/dbus-daemon", std::vector<std::string>{"--session", "--nofork", "--address=" + address},
                                                 environment(), session / "bus.out", HelperMachine::consoleUser));
  if (!eventually([&] { return fs::exists(socket); }, 10))
    throw std::runtime_error("the session bus did not start: " + processes_.back()->errors());
  processes_.push_back(std::make_unique<Process>(
      portal, std::vector<std::string>{address, (session / "enable-animations").string(), (session / "color-scheme").string()},
      environment(), session / "portal.out", HelperMachine::consoleUser));
  // The portal's output file doubles as its signal; until the file can be read, value_or() makes
  // it count as not ready.
  if (!eventually([&] { return ZQReadFile(session / "portal.out").value_or("").starts_with("ready"); }, 10))
    throw std::runtime_error("the settings portal did not start: " + processes_.back()->errors());
  return address;
}

void VentoraMachine::setDesktopAnimations(bool enabled) const {
  // Replaces the whole content with one word. Needs the session folder that startDesktopSettings()
  // creates; the same holds for setDesktopDark().
  std::ofstream(root() / "session/enable-animations") << (enabled ? "true\n" : "false\n");
}

void VentoraMachine::setDesktopDark(bool dark) const {
  std::ofstream(root() / "session/color-scheme") << (dark ? "dark\n" : "light\n");
}

// Each poll goes through the driver's lines from the start, so a step reported before the call is
// found at once, and of several with the same name the first is returned.
std::optional<ZQJson> step(const Process& driver, const std::string& name, double seconds) {
  std::optional<ZQJson> found;
  eventually(
      [&] {
        for (const auto& line : driver.lines())
          if (line.value("step", "") == name) return found = line, true;
        return false;
      },
      seconds);
  return found;
}

ApplicationCopy::ApplicationCopy(const fs::path& original)
    : original_(fs::canonical(original)), folder_(safeParentFolder()), path_(folder_.path() / original_.filename()) {
  // Hard links cannot cross file systems, so the folder must be on the original's; otherwise the
  // copy throws.
  fs::copy(original_, path_, fs::copy_options::recursive | fs::copy_options::create_hard_links);
}

// path() keeps naming the usual place, where nothing is until moveBack().
void ApplicationCopy::moveAway() { fs::rename(path_, path_.string() + ".away"); }

void ApplicationCopy::moveBack() { fs::rename(path_.string() + ".away", path_); }

void ApplicationCopy::changeSealedFile() {
  const fs::path file = path_ / "Contents/Resources/Localizations.json";
  // One more line break leaves the JSON's meaning as it was but changes its bytes, which is enough
  // for a seal over the file's contents.
  const std::string contents = ZQReadFile(file).value_or("") + "\n";
  // Removing the name first cuts the link; opening the file for writing in place would change the
  // original too.
  fs::remove(file);
  std::ofstream(file, std::ios::binary) << contents;
}

void ApplicationCopy::restoreSealedFile() {
  const fs::path file = "Contents/Resources/Localizations.json";
  // The changed file has to go first, because a hard link cannot be created over an existing name.
  fs::remove(path_ / file);
  fs::create_hard_link(original_ / file, path_ / file);
}

// Reads the file from the start on every call, so a line skipped as unfinished is picked up by a
// later call. A missing file gives no lines.
std::vector<ZQJson> WidgetPlaces::lines() const {
  std::vector<ZQJson> result;
  std::ifstream in(file_);
  for (std::string line; std::getline(in, line);) {
    try {
      result.push_back(ZQJSON::parse(line));
    } catch (const std::exception&) {
      // a line still being written
    }
  }
  return result;
}

// Later lines overwrite earlier ones across batches, so a widget that is hidden by now still has
// its last place here, unlike in shownText().
std::optional<std::vector<int>> WidgetPlaces::place(const std::string& name) const {
  std::optional<std::vector<int>> found;
  for (const auto& line : lines())
    if (line.value("name", "") == name)
      found = std::vector<int>{line["x"].get<int>(), line["y"].get<int>(), line["width"].get<int>(), line["height"].get<int>()};
  return found;
}

// Only a finished batch counts. After batch 1 with the text "a" and its end, then batch 2 opened
// with "b" but not ended, the result is still "a"; the end of batch 2 makes it "b". A finished
// batch without the widget gives none.
std::optional<std::string> WidgetPlaces::shownText(const std::string& name) const {
  std::optional<std::string> shown, complete;
  for (const auto& line : lines()) {
    if (line.contains("batch")) shown.reset();
    else if (line.contains("end")) complete = shown;
    else if (line.value("name", "") == name) shown = line.value("text", "");
  }
  return complete;
}

// Compares where each message last occurs in the error output: the later one tells the present
// state. With turning at 0 and standing still at 500 the answer is false.
bool iconTurns(const Process& application) {
  const std::string log = application.errors();
  const auto turns = log.rfind("The menu-bar icon turns");
  const auto still = log.rfind("The menu-bar icon stands still");
  return turns != std::string::npos && (still == std::string::npos || turns > still);
}

}  // namespace ZQTest
