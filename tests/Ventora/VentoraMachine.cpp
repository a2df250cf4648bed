#include "VentoraMachine.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "ZQFileIO.h"

namespace fs = std::filesystem;

namespace ZQTest {

namespace {

constexpr const char* xdotoolProgram = "/usr/bin/xdotool";

}  // namespace

std::optional<std::string> VentoraMachine::unsupportedReason(const Paths& paths) {
  if (auto reason = HelperMachine::unsupportedReason(paths.application)) return reason;
  if (auto reason = PrivateXServer::unsupportedReason()) return reason;
  if (::access(xdotoolProgram, X_OK) != 0) return std::string(xdotoolProgram) + " is not installed (scripts/setup installs it)";
  return std::nullopt;
}

VentoraMachine::VentoraMachine(const Paths& paths, int screenWidth, int screenHeight) : paths_(paths) {
  machine_ = std::make_unique<HelperMachine>(paths.application, paths.vsmcd, paths.vsmcctl, paths.launchd, false);
  if (run(paths.codesign, {"trust", "--root", root().string(), paths.identity.string()}).status != 0)
    throw std::runtime_error("the build's identity could not be trusted");
  for (const char* folder : {"home", "home/config", "home/data", "home/runtime"}) {
    fs::create_directories(root() / folder);
    ::chown((root() / folder).c_str(), HelperMachine::consoleUser, HelperMachine::consoleUser);
  }
  ::chmod((root() / "home/runtime").c_str(), 0700);

  xvfb_ = std::make_unique<PrivateXServer>(screenWidth, screenHeight, root() / "xvfb.log");
  display_ = xvfb_->display();
}

VentoraMachine::~VentoraMachine() {
  processes_.clear();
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
