#include "VentoraMachine.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "ZQFileIO.h"
#include "ZQJSONCoding.h"

namespace fs = std::filesystem;

namespace ZQTest {

namespace {

constexpr const char* xdotoolProgram = "/usr/bin/xdotool";
constexpr const char* busDaemonProgram = "/usr/bin/dbus-daemon";
constexpr const char* accessibilityLauncherProgram = "/usr/libexec/at-spi-bus-launcher";

// The session bus of the console user, which root joins as well: the tests read the application's
// accessibility as root.
std::string sessionBusConfiguration(const fs::path& socket) {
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

// The command name of a running process; empty when there is none of that pid, or only its zombie.
std::string commandOf(pid_t pid) {
  std::string stat;
  std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/stat"), stat);
  const auto open = stat.find('('), close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z') return {};
  return stat.substr(open + 1, close - open - 1);
}

// The processes below `pid`, children before grandchildren.
std::vector<pid_t> descendants(pid_t pid) {
  std::vector<std::pair<pid_t, pid_t>> parents;  // (pid, parent)
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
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
  for (std::size_t i = 0; i < found.size(); ++i)
    for (const auto& [child, parent] : parents)
      if (parent == found[i]) found.push_back(child);
  found.erase(found.begin());
  return found;
}

}  // namespace

std::optional<std::string> VentoraMachine::unsupportedReason(const Paths& paths) {
  if (auto reason = HelperMachine::unsupportedReason(paths.application)) return reason;
  if (auto reason = PrivateXServer::unsupportedReason()) return reason;
  if (::access(xdotoolProgram, X_OK) != 0) return std::string(xdotoolProgram) + " is not installed (scripts/setup installs it)";
  return std::nullopt;
}

VentoraMachine::VentoraMachine(const Paths& paths) : paths_(paths) {
  machine_ = std::make_unique<HelperMachine>(paths.application, paths.vsmcd, paths.vsmcctl, paths.launchd, false);
  if (run(paths.codesign, {"trust", "--root", root().string(), paths.identity.string()}).status != 0)
    throw std::runtime_error("the build's identity could not be trusted");
  for (const char* folder : {"home", "home/config", "home/data", "home/runtime"}) {
    fs::create_directories(root() / folder);
    ::chown((root() / folder).c_str(), HelperMachine::consoleUser, HelperMachine::consoleUser);
  }
  ::chmod((root() / "home/runtime").c_str(), 0700);

  xvfb_ = std::make_unique<PrivateXServer>(1440, 900, root() / "xvfb.log");
  display_ = xvfb_->display();
}

std::optional<std::string> VentoraMachine::accessibilityUnsupportedReason() {
  for (const char* program : {busDaemonProgram, accessibilityLauncherProgram})
    if (::access(program, X_OK) != 0) return std::string(program) + " is not installed (scripts/setup installs it)";
  return std::nullopt;
}

VentoraMachine::~VentoraMachine() {
  processes_.clear();
  endDesktopSession();
  machine_.reset();
  xvfb_.reset();
}

std::vector<std::string> VentoraMachine::environment(const std::vector<std::string>& extra) const {
  auto variables = machine_->environment();
  const fs::path home = root() / "home";
  for (const std::string& variable :
       {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / "config").string(), "XDG_DATA_HOME=" + (home / "data").string(),
        "XDG_RUNTIME_DIR=" + (home / "runtime").string(), "DISPLAY=" + display_, std::string("QT_QPA_PLATFORM=xcb"),
        std::string("LANG=C.UTF-8"), std::string("PATH=/usr/bin:/bin")})
    variables.push_back(variable);
  const std::string suppressions = "suppressions=" ZQ_VENTORA_LEAK_SUPPRESSIONS;
  const auto leaks = std::find_if(variables.begin(), variables.end(), [](const std::string& v) { return v.starts_with("LSAN_OPTIONS="); });
  if (leaks == variables.end()) variables.push_back("LSAN_OPTIONS=" + suppressions);
  else *leaks += ":" + suppressions;
  for (const std::string& variable : extra) {
    const std::string name = variable.substr(0, variable.find('=') + 1);
    std::erase_if(variables, [&](const std::string& v) { return v.starts_with(name); });
    variables.push_back(variable);
  }
  return variables;
}

fs::path VentoraMachine::preferencesFile() const { return root() / "home/data/Quillmere/Ventora/preferences.json"; }

void VentoraMachine::writePreferences(const ZQFanPreferences& preferences) const {
  ZQFanDocument document;
  document.importedLegacy = true;
  document.preferences = preferences;
  fs::create_directories(preferencesFile().parent_path());
  std::ofstream(preferencesFile()) << ZQJSON::dump(document.toJSON());
  for (fs::path folder = preferencesFile(); folder != root() / "home"; folder = folder.parent_path())
    ::chown(folder.c_str(), HelperMachine::consoleUser, HelperMachine::consoleUser);
}

std::string VentoraMachine::startDesktopSession() {
  if (sessionBus_) throw std::runtime_error("the desktop session runs already");
  const fs::path session = root() / "session";
  fs::create_directories(session);
  ::chown(session.c_str(), HelperMachine::consoleUser, HelperMachine::consoleUser);
  const fs::path socket = session / "bus";
  const fs::path configuration = session / "session-bus.conf";
  std::ofstream(configuration) << sessionBusConfiguration(socket);
  sessionBus_ = std::make_unique<Process>(busDaemonProgram,
                                          std::vector<std::string>{"--nofork", "--config-file=" + configuration.string()},
                                          environment(), session / "bus.out", HelperMachine::consoleUser);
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
    for (pid_t pid : descendants(accessibilityLauncher_->pid())) started.emplace_back(pid, commandOf(pid));
    accessibilityLauncher_->kill(SIGTERM);
    accessibilityLauncher_->wait(5);
    accessibilityLauncher_.reset();
    const auto endAll = [&](int signal) {
      bool any = false;
      for (const auto& [pid, command] : started)
        if (!command.empty() && commandOf(pid) == command) any = true, ::kill(pid, signal);
      return any;
    };
    if (endAll(SIGTERM)) eventually([&] { return !endAll(0); }, 5);
    endAll(SIGKILL);
  }
  sessionBus_.reset();
}

Process& VentoraMachine::startApplication(const std::vector<std::string>& arguments, const std::vector<std::string>& extra) {
  const auto output = root() / ("ventora-" + std::to_string(processes_.size()) + ".out");
  processes_.push_back(std::make_unique<Process>(paths_.application / "Contents/MacOS/Ventora", arguments,
                                                 environment(extra), output, HelperMachine::consoleUser));
  return *processes_.back();
}

Process& VentoraMachine::startHost(const std::vector<std::string>& steps, const std::vector<std::string>& extra) {
  std::vector<std::string> arguments = {"--remote", paths_.application.string()};
  arguments.insert(arguments.end(), steps.begin(), steps.end());
  const auto output = root() / ("host-" + std::to_string(processes_.size()) + ".out");
  processes_.push_back(std::make_unique<Process>(paths_.host, arguments, environment(extra), output, HelperMachine::consoleUser));
  return *processes_.back();
}

RunResult VentoraMachine::xdotool(const std::vector<std::string>& arguments) const {
  return run(xdotoolProgram, arguments, {"DISPLAY=" + display_});
}

std::vector<std::string> VentoraMachine::windows(pid_t pid) const {
  std::vector<std::string> found;
  std::istringstream lines(xdotool({"search", "--onlyvisible", "--pid", std::to_string(pid)}).output);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) found.push_back(line);
  return found;
}

std::optional<std::vector<int>> VentoraMachine::geometry(const std::string& window) const {
  const auto result = xdotool({"getwindowgeometry", "--shell", window});
  if (result.status != 0) return std::nullopt;
  std::vector<int> values(4, -1);
  std::istringstream lines(result.output);
  for (std::string line; std::getline(lines, line);) {
    const auto equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string name = line.substr(0, equals);
    const int index = name == "X" ? 0 : name == "Y" ? 1 : name == "WIDTH" ? 2 : name == "HEIGHT" ? 3 : -1;
    if (index >= 0) values[index] = std::stoi(line.substr(equals + 1));
  }
  return values;
}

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

bool iconTurns(const Process& application) {
  const std::string log = application.errors();
  const auto turns = log.rfind("The menu-bar icon turns");
  const auto still = log.rfind("The menu-bar icon stands still");
  return turns != std::string::npos && (still == std::string::npos || turns > still);
}

}  // namespace ZQTest
