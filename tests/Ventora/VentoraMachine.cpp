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

void VentoraMachine::click(const std::vector<int>& place) const {
  xdotool({"mousemove", "--sync", std::to_string(place.at(0) + place.at(2) / 2), std::to_string(place.at(1) + place.at(3) / 2),
           "click", "1"});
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

ApplicationCopy::ApplicationCopy(const fs::path& original)
    : original_(fs::canonical(original)), folder_(safeParentFolder()), path_(folder_.path() / original_.filename()) {
  fs::copy(original_, path_, fs::copy_options::recursive | fs::copy_options::create_hard_links);
}

void ApplicationCopy::moveAway() { fs::rename(path_, path_.string() + ".away"); }

void ApplicationCopy::moveBack() { fs::rename(path_.string() + ".away", path_); }

void ApplicationCopy::changeSealedFile() {
  const fs::path file = path_ / "Contents/Resources/Localizations.json";
  const std::string contents = ZQReadFile(file).value_or("") + "\n";
  fs::remove(file);
  std::ofstream(file, std::ios::binary) << contents;
}

void ApplicationCopy::restoreSealedFile() {
  const fs::path file = "Contents/Resources/Localizations.json";
  fs::remove(path_ / file);
  fs::create_hard_link(original_ / file, path_ / file);
}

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

std::optional<std::vector<int>> WidgetPlaces::place(const std::string& name) const {
  std::optional<std::vector<int>> found;
  for (const auto& line : lines())
    if (line.value("name", "") == name)
      found = std::vector<int>{line["x"].get<int>(), line["y"].get<int>(), line["width"].get<int>(), line["height"].get<int>()};
  return found;
}

std::optional<std::string> WidgetPlaces::shownText(const std::string& name) const {
  std::optional<std::string> shown, complete;
  for (const auto& line : lines()) {
    if (line.contains("batch")) shown.reset();
    else if (line.contains("end")) complete = shown;
    else if (line.value("name", "") == name) shown = line.value("text", "");
  }
  return complete;
}

bool iconTurns(const Process& application) {
  const std::string log = application.errors();
  const auto turns = log.rfind("The menu-bar icon turns");
  const auto still = log.rfind("The menu-bar icon stands still");
  return turns != std::string::npos && (still == std::string::npos || turns > still);
}

}  // namespace ZQTest
