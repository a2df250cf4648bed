// What the faults that a plain helper replacement does not cover leave forced, on a whole machine:
// the simulated Mac, the launch-daemon manager approving automatically, the shipped application (a
// copy of it, which the faults may move or change) under a private Xvfb as the console user, and a
// host (the service driver in hosted mode) that has the application enable its helper and hold a mode
// through its bridge. For each fault: how long the fans stay forced with nobody acting, the hottest
// processor sensor meanwhile where the mode held is manual at the minimum and full load begins with the
// fault (a helper that runs would hand the fans back at 95 °C; a dead one cannot), and what the
// application says (its mode and error as its host hears them, in English). Every figure stands beside
// references measured in the same run: a helper killed alone (the manager replaces it), at once and
// once its throttle interval has passed, and the hottest processor sensor under full load with the
// system's own policy.
//
// Damaged files (a torn take-over note, a damaged manager registry), a stop by SIGTERM while the
// controller refuses the hand-back and the application is gone, an application whose output nobody
// reads, and a genuine program run with a library preloaded: for each, how long the fans stay
// forced, or whether the program was served or lived on.
//
// Waits with nobody acting end after --observe seconds ("and counting" in the report). Needs root,
// Xvfb and xdotool; says why and exits with 77 otherwise. --only WORD runs the references and the
// faults whose description holds WORD. --build DIR runs the machine of another build tree (its
// application, host, tools and identity where a build puts them), to set one build beside another.
//
// With --truth, it measures instead what the popover says of the fans (its banner, as the application
// writes its visible widgets' texts, in English) against what the simulated Mac shows: for each fault
// with the popover open and a mode held by a tap, how long a wrong statement stays on screen (System
// with no warning while a fan is forced, or a hand-back said to be coming, failed or in doubt while
// every fan is the system's), beside the moment the fans are back by the simulated Mac's own reading,
// and a helper killed alone as in the plain run. Its row of a lost registration (the helper and the
// manager killed, the manager's registry and its last good copy both damaged, the manager started
// again) measures how long until the popover says that the service must be enabled again, what a tap on
// System says of the fans left forced, and how long the fans take to come back after a tap on Enable;
// --only registration runs the reference and that row alone.
//
//   bench_hand_back [--observe SECONDS] [--only WORD] [--build DIR] [--truth]      (120 by default)

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "VentoraMachine.h"
#include "ZQFanLocalization.h"
#include "ZQFileIO.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using ZQTest::Process;
using ZQTest::VentoraMachine;

namespace {

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// One whole machine with the application's copy, the application and a host holding `mode`.
class Scene {
 public:
  Scene(const VentoraMachine::Paths& shipped, const std::string& mode, Process::Output output = Process::Output::files)
      : copy_(shipped.application), machine_(paths(shipped)) {
    auto& application = machine_.startApplication({}, {}, output);
    if (!ZQTest::eventually([&] { return !machine_.windows(application.pid()).empty(); }, 30))
      throw std::runtime_error("the application showed no window:\n" + application.errors());
    application_ = &application;
    host_ = &machine_.startHost({"enable", "refresh", "select:" + mode, "hold"});
    const auto selected = ZQTest::step(*host_, "select:" + mode);
    const std::string held = mode.substr(0, mode.find(':'));
    if (!selected || (*selected)["mode"] != held || !ZQTest::eventually([&] { return anyForced(); }, 30))
      throw std::runtime_error("the host did not get " + mode + ":\n" + host_->errors());
  }

  VentoraMachine& machine() { return machine_; }
  ZQTest::HelperMachine& helperMachine() { return machine_.machine(); }
  ZQTest::ApplicationCopy& copy() { return copy_; }

  bool anyForced() { return machine_.machine().anyFanForced(); }
  void fullLoad() {
    if (machine_.machine().control({"load", "100"}).status != 0) throw std::runtime_error("no load");
  }
  // The hottest processor sensor.
  double temperature() {
    const auto dump = ZQJSON::parse(machine_.machine().control({"dump", "--json"}).output);
    std::optional<double> hottest;
    for (const auto& key : (dump.contains("state") ? dump["state"] : dump).at("keys"))
      if (key["key"].get<std::string>().starts_with("TC") && key["value"].is_number())
        hottest = std::max(hottest.value_or(-INFINITY), key["value"].get<double>());
    if (!hottest) throw std::runtime_error("the simulated Mac has no processor sensor");
    return *hottest;
  }

  // What the application says now, as its host last heard it.
  std::string says() const {
    const auto lines = host_->lines();
    for (auto line = lines.rbegin(); line != lines.rend(); ++line)
      if (line->contains("mode"))
        return "\"" + (*line)["mode"].get<std::string>() + "\"" +
               ((*line)["error"].is_string() ? ", \"" + (*line)["error"].get<std::string>() + "\"" : ", no error");
    return "nothing";
  }

  pid_t helper() {
    const auto pid = machine_.machine().helperPID();
    if (!pid) throw std::runtime_error("no helper runs");
    return *pid;
  }
  void killHelper() { ::kill(helper(), SIGKILL); }
  // The helper and the manager die at the same moment: the manager, held still first, cannot see the
  // helper end, and the helper cannot hear the manager end.
  void killHelperAndManager() {
    auto& manager = machine_.machine().manager();
    manager.kill(SIGSTOP);
    killHelper();
    manager.kill(SIGKILL);
    manager.wait(10);
  }

  bool applicationRuns() { return !application_->wait(0); }
  Process& application() { return *application_; }
  // Ends the host that holds the mode: only one host is served at a time.
  void endHost() {
    host_->kill(SIGKILL);
    host_->wait(10);
  }
  // A host of its own asking for `mode`, with `extra` environment variables.
  Process& startHost(const std::vector<std::string>& steps, const std::vector<std::string>& extra = {}) {
    return machine_.startHost(steps, extra);
  }

 private:
  VentoraMachine::Paths paths(VentoraMachine::Paths shipped) const {
    shipped.application = copy_.path();
    return shipped;
  }

  ZQTest::ApplicationCopy copy_;
  VentoraMachine machine_;
  Process* application_ = nullptr;
  Process* host_ = nullptr;
};

struct Watch {
  std::optional<double> forcedSeconds;  // none: still forced when the watch ended
  double peakCelsius = 0;
  double secondsAbove = 0;  // above `threshold`
};

// Watches the fans and the temperature every 0.25 s from now until no fan is forced or `limit` passes.
Watch watch(Scene& scene, double limit, double threshold = INFINITY) {
  Watch result;
  const auto start = Clock::now();
  auto last = start;
  for (;;) {
    const double celsius = scene.temperature();
    const auto now = Clock::now();
    result.peakCelsius = std::max(result.peakCelsius, celsius);
    if (celsius > threshold) result.secondsAbove += std::chrono::duration<double>(now - last).count();
    last = now;
    if (!scene.anyForced()) {
      result.forcedSeconds = since(start);
      return result;
    }
    if (since(start) >= limit) return result;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
}

std::string seconds(const Watch& watch, double limit) {
  char text[64];
  if (watch.forcedSeconds) std::snprintf(text, sizeof text, "%.2f s", *watch.forcedSeconds);
  else std::snprintf(text, sizeof text, "%.0f s and counting", limit);
  return text;
}

void report(const char* fault, const std::string& figures, const std::string& says) {
  std::printf("  %s\n      %s\n      the application says: %s\n", fault, figures.c_str(), says.c_str());
  std::fflush(stdout);
}

// The variables that preload a library of the console user's own into a genuine program.
std::vector<std::string> preloading(Scene& scene) {
  const fs::path folder = scene.machine().root() / "home/preload";
  fs::create_directories(folder);
  const fs::path library = folder / "libconsole-user.so";
  fs::copy_file(ZQ_VENTORA_PRELOAD, library, fs::copy_options::overwrite_existing);
  for (const auto& path : {folder, library})
    ::chown(path.c_str(), ZQTest::HelperMachine::consoleUser, ZQTest::HelperMachine::consoleUser);
  return {"LD_PRELOAD=" + library.string(), "ASAN_OPTIONS=verify_asan_link_order=0"};
}

std::string ending(const std::optional<int>& status) {
  if (!status) return "still runs";
  if (WIFSIGNALED(*status)) return "ended by signal " + std::to_string(WTERMSIG(*status));
  return "exited with status " + std::to_string(WEXITSTATUS(*status));
}

}  // namespace

namespace {

// The faults of damaged files, a stop with a refused hand-back, a closed output and preloaded code.
void damagedFilesAndRunningCode(const VentoraMachine::Paths& shipped, double observe, const std::string& only) {
  const auto wanted = [&](const std::string& what) { return only.empty() || what.find(only) != std::string::npos; };
  const auto registryDamages = {
      std::pair<const char*, std::function<std::string(const std::string&)>>{"emptied", [](const std::string&) { return std::string(); }},
      {"cut in half", [](const std::string& text) { return text.substr(0, text.size() / 2); }},
      {"random bytes", [](const std::string& text) {
         std::string bytes(text.size(), '\0');
         std::uint32_t state = 2463534242u;
         for (auto& byte : bytes) byte = char((state ^= state << 13, state ^= state >> 17, state ^= state << 5) & 0xFF);
         return bytes;
       }}};
  const char* const torn =
      "the helper and the manager killed, the take-over note torn (half its bytes zero), the manager started again";
  if (wanted(torn)) {
    Scene scene(shipped, "maximum");
    scene.killHelperAndManager();
    const fs::path note = scene.helperMachine().takeoverRecord();
    const std::string text = ZQReadFile(note).value_or("");
    std::ofstream(note, std::ios::binary | std::ios::in | std::ios::out) << std::string(text.size() / 2, '\0');
    scene.helperMachine().startManager();
    const Watch forced = watch(scene, observe);
    report(torn, "fans forced for " + seconds(forced, observe) + " after the manager started", scene.says());
  }
  for (const auto& [damage, change] : registryDamages) {
    const std::string what = std::string("the helper and the manager killed, the manager's registry ") + damage +
                             ", the manager started again (damaged registry)";
    if (!wanted(what)) continue;
    Scene scene(shipped, "maximum");
    scene.killHelperAndManager();
    const fs::path registry = scene.machine().root() / "var/lib/zq/launchd/registry.json";
    const std::string text = ZQReadFile(registry).value_or("");
    std::ofstream(registry, std::ios::binary | std::ios::trunc) << change(text);
    scene.helperMachine().startManager();
    const Watch forced = watch(scene, observe);
    report(what.c_str(), "fans forced for " + seconds(forced, observe) + " after the manager started", scene.says());
  }
  const char* const stopped =
      "the controller refusing writes, the application gone, the helper stopped by SIGTERM, writes accepted again";
  if (wanted(stopped)) {
    Scene scene(shipped, "maximum");
    if (scene.helperMachine().control({"fault", "FS! ", "6", "firmware", "0x86", "--count", "1000000"}).status != 0)
      throw std::runtime_error("no fault");
    scene.application().kill(SIGKILL);
    scene.application().wait(10);
    const pid_t helper = scene.helper();
    ::kill(helper, SIGTERM);
    const auto signalled = Clock::now();
    ZQTest::eventually([&] { return scene.helperMachine().helperPID() != helper; }, 30);
    const double ended = since(signalled);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    if (scene.helperMachine().control({"fault", "clear"}).status != 0) throw std::runtime_error("no fault cleared");
    const Watch forced = watch(scene, observe);
    char figures[256];
    std::snprintf(figures, sizeof figures, "the helper ended %.1f s after SIGTERM; fans forced for %s after writes were accepted again",
                  ended, seconds(forced, observe).c_str());
    report(stopped, figures, "(nobody left to say)");
  }
  const char* const closed = "the application's standard output and error a pipe whose reader ended (closed output)";
  if (wanted(closed)) {
    std::optional<int> status;
    double lived = 0;
    try {
      Scene scene(shipped, "maximum", Process::Output::closedPipe);
      scene.endHost();
      auto& host = scene.startHost({"refresh", "select:system", "wait:1", "select:maximum", "wait:1", "select:system", "hold"});
      const auto started = Clock::now();
      ZQTest::eventually([&] { return bool(status = scene.application().wait(0)); }, 10);
      lived = since(started);
      host.kill(SIGKILL);
    } catch (const std::exception& error) {
      std::printf("  (the scene did not start: %s)\n", error.what());
    }
    char figures[128];
    std::snprintf(figures, sizeof figures, "after three modes asked for over %.0f s the application %s", lived, ending(status).c_str());
    report(closed, figures, "-");
  }
  const char* const preloaded =
      "a genuine host with a library of the console user's preloaded asks the bridge for the maximum (preloaded)";
  if (wanted(preloaded)) {
    Scene scene(shipped, "maximum");
    scene.endHost();
    if (!ZQTest::eventually([&] { return !scene.anyForced(); }, 30)) throw std::runtime_error("the fans stayed forced");
    auto& host = scene.startHost({"enable", "refresh", "select:maximum", "hold"}, preloading(scene));
    const bool served = ZQTest::eventually([&] { return scene.anyForced(); }, 8);
    host.kill(SIGKILL);
    report(preloaded, served ? "served: the fans were forced" : "refused: the fans stayed with the system for 8 s", "-");
  }
}

// MARK: What the popover says

// The source texts of what the popover says of a hand-back under way, failed or in doubt.
const char* const handBackWords[] = {
    "风扇控制连接中断，控制服务将交还系统调速。",
    "正在交还系统调速：%@",
    "控制服务未能重新启动，风扇可能仍未交还系统调速。",
    "控制服务没有响应，风扇可能仍未交还系统调速。",
    "找不到 Ventora 应用程序（可能已被移动或删除），控制服务无法启动，风扇可能仍未交还系统调速。",
    "Ventora 应用程序所在位置不安全，控制服务无法启动，风扇可能仍未交还系统调速。",
    "Ventora 应用程序中的文件已被更改，签名失效，控制服务无法启动，风扇可能仍未交还系统调速。",
    "控制服务正在运行，但风扇仍未交还系统调速。",
    "有风扇正被强制调速，但 Ventora 没有执行任何模式：可能是其他程序，或未能交还它的控制服务在控制它。",
};

// One whole machine with the popover open, in English, its banner read from the widgets' texts.
// `shipped` with the application at `application` (a copy of it that a fault may move or change).
VentoraMachine::Paths withApplication(VentoraMachine::Paths shipped, const fs::path& application) {
  shipped.application = application;
  return shipped;
}

class PopoverScene {
 public:
  PopoverScene(const VentoraMachine::Paths& shipped, bool fanForcedFirst)
      : copy_(shipped.application), machine_(withApplication(shipped, copy_.path())), places_(machine_.root() / "home/places.jsonl") {
    ZQFanPreferences preferences;
    preferences.language = ZQFanLanguage::english;
    machine_.writePreferences(preferences);
    if (fanForcedFirst) forceOneFan();
    started_ = Clock::now();
    application_ = &machine_.startApplication({}, {places_.variable()});
    if (machine_.clickStrip(*application_).empty())
      throw std::runtime_error("the application showed no window:\n" + application_->errors());
    if (!ZQTest::eventually([&] { return bool(places_.place("modeTab:system")); }, 15))
      throw std::runtime_error("the popover did not open");
  }

  ZQTest::HelperMachine& helperMachine() { return machine_.machine(); }
  Clock::time_point started() const { return started_; }

  void holdMaximum() {
    auto& enabling = machine_.startHost({"enable"});
    const auto enabled = ZQTest::step(enabling, "enable");
    if (!enabled || (*enabled)["helperStatus"] != 1) throw std::runtime_error("the helper was not enabled:\n" + enabling.errors());
    tap("modeTab:system");  // nothing to hand back: a tap that only settles the popover
    tap("modeTab:maximum");
    if (!ZQTest::eventually([&] { return helperMachine().allFansAtMaximum(); }, 30))
      throw std::runtime_error("the maximum was not taken");
  }
  void tap(const std::string& name) {
    std::optional<std::vector<int>> place;
    if (!ZQTest::eventually([&] { return bool(place = places_.place(name)); }, 10)) throw std::runtime_error("no place for " + name);
    machine_.click(*place);
  }
  void forceOneFan() {
    if (helperMachine().control({"hold", "1"}).status != 0) throw std::runtime_error("no fan could be forced");
  }
  void releaseEveryFan() {
    if (helperMachine().control({"set", "FS! ", "0"}).status != 0) throw std::runtime_error("FS! could not be set");
  }
  bool anyForced() { return helperMachine().anyFanForced(); }

  // The banner's text, "" while it shows none.
  std::string banner() const { return places_.shownText("errorBanner").value_or(""); }
  // The helper prompt's texts, "" while it shows none.
  std::string prompt() const { return places_.shownText("helperPrompt").value_or(""); }
  // The helper and the manager die at the same moment (the manager held still first).
  void killHelperAndManager() {
    auto& manager = helperMachine().manager();
    manager.kill(SIGSTOP);
    if (const auto helper = helperMachine().helperPID()) ::kill(*helper, SIGKILL);
    manager.kill(SIGKILL);
    manager.wait(10);
  }
  fs::path registryFolder() const { return machine_.root() / "var/lib/zq/launchd"; }
  // It speaks of a hand-back under way, failed or in doubt, or of a fan forced.
  bool warns() const {
    const std::string text = banner();
    for (const char* words : handBackWords) {
      const std::string english = ZQFanLocalization::string(words, ZQFanLanguage::english);
      if (english.ends_with("%@") ? text.starts_with(english.substr(0, english.size() - 2)) : text == english) return true;
    }
    return false;
  }

 private:
  ZQTest::ApplicationCopy copy_;
  VentoraMachine machine_;
  ZQTest::WidgetPlaces places_;
  Process* application_ = nullptr;
  Clock::time_point started_;
};

// Seconds from `start` until `done` holds (polled every 0.1 s), or none after `limit`.
std::optional<double> until(Clock::time_point start, double limit, const std::function<bool()>& done) {
  while (since(start) < limit) {
    if (done()) return since(start);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return std::nullopt;
}

std::string figure(const std::optional<double>& seconds, double limit) {
  char text[64];
  if (seconds) std::snprintf(text, sizeof text, "%.1f s", *seconds);
  else std::snprintf(text, sizeof text, "%.0f s and counting", limit);
  return text;
}

// The registration lost with the manager's registry and its last good copy: what the popover says and
// offers, and when the fans are back after a tap on Enable.
void lostRegistrationRow(const VentoraMachine::Paths& shipped, double observe) {
  PopoverScene scene(shipped, false);
  scene.holdMaximum();
  scene.killHelperAndManager();
  for (const char* file : {"registry.json", "registry.last-good.json"})
    std::ofstream(scene.registryFolder() / file, std::ios::binary | std::ios::trunc) << "{\"services\": ";
  scene.helperMachine().startManager();
  const auto restarted = Clock::now();
  const std::string lost = ZQFanLocalization::string("风扇控制服务已不再在系统中注册，需要重新启用。", ZQFanLanguage::english);
  const auto said = until(restarted, std::min(observe, 30.0), [&] { return scene.prompt().find(lost) != std::string::npos; });
  const std::string before = scene.banner();
  // Timed from the moment the tap begins (finding its place and sending the click count).
  const auto tapped = Clock::now();
  scene.tap("modeTab:system");
  const std::string forced = ZQFanLocalization::string(
      "有风扇正被强制调速，但 Ventora 没有执行任何模式：可能是其他程序，或未能交还它的控制服务在控制它。",
      ZQFanLanguage::english);
  const auto toldForced = until(tapped, 15, [&] { return scene.banner() == forced; });
  const bool stillForced = scene.anyForced();
  const auto enabled = Clock::now();
  scene.tap("helperPromptButton");
  const auto back = until(enabled, observe, [&] { return !scene.anyForced(); });
  char figures[512];
  std::snprintf(figures, sizeof figures,
                "\"must be enabled again\" said %s after the manager started; after a tap on System, the fans %s, "
                "\"a fan is forced\" said %s after the tap began; fans back %s after a tap on Enable began",
                figure(said, std::min(observe, 30.0)).c_str(), stillForced ? "forced" : "back",
                figure(toldForced, 15).c_str(), figure(back, observe).c_str());
  report("the helper and the manager killed, the registry and its last good copy damaged, the manager started again "
         "(lost registration)",
         figures, "\"" + before + "\", then \"" + scene.banner() + "\"");
}

// What the popover says in each fault, beside the simulated Mac's own reading.
void truthRows(const VentoraMachine::Paths& shipped, double observe, const std::string& only) {
  {
    // Reference: a helper killed alone while it holds the maximum, the manager replacing it.
    PopoverScene scene(shipped, false);
    scene.holdMaximum();
    ::kill(*scene.helperMachine().helperPID(), SIGKILL);
    const auto killed = Clock::now();
    const auto back = until(killed, observe, [&] { return !scene.anyForced(); });
    const auto quiet = back ? until(Clock::now(), observe, [&] { return !scene.warns(); }) : std::nullopt;
    report("reference and row: the helper killed alone while it holds the maximum; the manager replaces it",
           "fans back " + figure(back, observe) + " after the kill; the popover's words of a hand-back stay " +
               figure(quiet, observe) + " after that",
           "\"" + scene.banner() + "\"");
  }
  if (only.empty() || std::string("lost registration").find(only) != std::string::npos) lostRegistrationRow(shipped, observe);
  if (!only.empty()) return;
  {
    PopoverScene scene(shipped, false);
    scene.holdMaximum();
    scene.tap("modeTab:system");
    if (!ZQTest::eventually([&] { return !scene.anyForced(); }, 10)) throw std::runtime_error("no hand-back");
    scene.forceOneFan();
    if (!scene.anyForced()) throw std::runtime_error("the fan is not forced");
    const auto forced = Clock::now();
    scene.tap("modeTab:system");
    const auto warned = until(forced, observe, [&] { return !scene.banner().empty(); });
    const std::string says = scene.banner();
    scene.releaseEveryFan();
    const auto released = Clock::now();
    const auto quiet = until(released, observe, [&] { return !scene.warns(); });
    report("another program forces a fan right after the hand-back, then a tap on System",
           "System with no warning for " + figure(warned, observe) + " while the fan is forced; once it is released, the "
               "warning stays " + figure(quiet, observe),
           "\"" + says + "\"");
  }
  {
    PopoverScene scene(shipped, true);
    if (!scene.anyForced()) throw std::runtime_error("the fan is not forced");
    const auto warned = until(scene.started(), observe, [&] { return !scene.banner().empty(); });
    const std::string says = scene.banner();
    scene.releaseEveryFan();
    const auto quiet = until(Clock::now(), observe, [&] { return !scene.warns(); });
    report("a freshly started application with a fan left forced",
           "no warning for " + figure(warned, observe) + " after the start; once it is released, the warning stays " +
               figure(quiet, observe),
           "\"" + says + "\"");
  }
  {
    PopoverScene scene(shipped, false);
    scene.holdMaximum();
    if (scene.helperMachine().control({"fault", "FS! ", "6", "firmware", "0x86", "--count", "1000000"}).status != 0)
      throw std::runtime_error("no fault");
    scene.tap("modeTab:system");
    std::this_thread::sleep_for(std::chrono::seconds(4));
    const std::string says = scene.banner();
    scene.helperMachine().control({"fault", "clear"});
    const auto cleared = Clock::now();
    const auto back = until(cleared, observe, [&] { return !scene.anyForced(); });
    const auto quiet = back ? until(Clock::now(), observe, [&] { return !scene.warns(); }) : std::nullopt;
    report("the controller refuses the hand-back of a tap on System, then accepts writes",
           "fans back " + figure(back, observe) + " after writes are accepted; the popover's words stay " +
               figure(quiet, observe) + " after that",
           "\"" + says + "\"");
  }
  for (const bool controller : {true, false}) {
    PopoverScene scene(shipped, false);
    scene.holdMaximum();
    if (controller) {
      scene.helperMachine().restartController();
    } else {
      auto& manager = scene.helperMachine().manager();
      manager.kill(SIGKILL);
      manager.wait(10);
    }
    const auto broken = Clock::now();
    const auto back = until(broken, observe, [&] { return !scene.anyForced(); });
    // How long the popover says the fans may not be back, or speaks of a hand-back, while every fan is
    // the system's, within the observed time.
    double wrong = 0;
    std::string says;
    const auto from = Clock::now();
    auto last = from;
    while (back && since(from) < std::min(observe, 40.0)) {
      const bool warns = scene.warns() && !scene.anyForced();
      const auto now = Clock::now();
      if (warns) {
        wrong += std::chrono::duration<double>(now - last).count();
        says = scene.banner();
      }
      last = now;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    char figures[160];
    std::snprintf(figures, sizeof figures, "fans back %s after it; words of a hand-back shown %.1f s of the %.0f s after that",
                  figure(back, observe).c_str(), wrong, std::min(observe, 40.0));
    report(controller ? "the controller restarted while the maximum is held"
                      : "the manager killed while the maximum is held (the helper hands back as it ends)",
           figures, says.empty() ? "no such words" : "\"" + says + "\"");
  }
}

}  // namespace

int main(int argc, char** argv) {
  double observe = 120;
  std::string only;
  bool truth = false;
  VentoraMachine::Paths shipped{ZQ_VENTORA_APP, ZQ_VENTORA_TEST_HOST, ZQ_VSMCD, ZQ_VSMCCTL, ZQ_LAUNCHD, ZQ_CODESIGN,
                                ZQ_DEVELOPMENT_IDENTITY};
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--observe" && i + 1 < argc) {
      observe = std::atof(argv[++i]);
    } else if (std::string(argv[i]) == "--only" && i + 1 < argc) {
      only = argv[++i];
    } else if (std::string(argv[i]) == "--build" && i + 1 < argc) {
      shipped = VentoraMachine::Paths::ofBuild(argv[++i]);
    } else if (std::string(argv[i]) == "--truth") {
      truth = true;
    }
  }
  std::printf("bench_hand_back: the machine of %s\n", shipped.launchd.parent_path().parent_path().c_str());
  if (const auto reason = VentoraMachine::unsupportedReason(shipped)) {
    std::fprintf(stderr, "bench_hand_back: %s\n", reason->c_str());
    return 77;
  }
  try {
    std::printf("bench_hand_back: waits with nobody acting end after %.0f s\n", observe);
    if (truth) {
      truthRows(shipped, observe, only);
      return 0;
    }
    // References.
    double systemCelsius = 0;
    for (const bool throttled : {true, false}) {
      Scene scene(shipped, "maximum");
      const double throttle = scene.helperMachine().helperThrottleInterval();
      if (!throttled) std::this_thread::sleep_for(std::chrono::duration<double>(throttle));
      scene.killHelper();
      const Watch replaced = watch(scene, observe);
      report(throttled ? "reference: a helper killed alone at once while it holds the maximum (the manager replaces it)"
                       : "reference: the same, killed once its throttle interval has passed",
             "fans forced for " + seconds(replaced, observe) + " (throttle interval " + std::to_string(int(throttle)) + " s)",
             scene.says());
      if (throttled) continue;
      // The system's own policy under full load, once the temperature has settled.
      ZQTest::eventually([&] { return !scene.anyForced(); }, observe);
      scene.fullLoad();
      std::this_thread::sleep_for(std::chrono::seconds(30));
      for (int i = 0; i < 20; ++i, std::this_thread::sleep_for(std::chrono::milliseconds(250)))
        systemCelsius = std::max(systemCelsius, scene.temperature());
      char figures[96];
      std::snprintf(figures, sizeof figures, "%.1f °C (hottest processor sensor, settled after 30 s)", systemCelsius);
      report("reference: the system's own policy under full load", figures, scene.says());
    }

    damagedFilesAndRunningCode(shipped, observe, only);
    if (!only.empty()) return 0;

    // Faults.
    for (const bool underLoad : {false, true}) {
      Scene scene(shipped, underLoad ? "manual:0" : "maximum");
      if (underLoad) scene.fullLoad();
      scene.killHelperAndManager();
      const auto killed = Clock::now();
      scene.helperMachine().startManager();
      const double limit = underLoad ? observe * 1.5 : observe;
      const Watch forced = watch(scene, std::max(0.0, limit - since(killed)), systemCelsius);
      std::this_thread::sleep_for(std::chrono::seconds(5));  // what the application says once it has noticed
      char figures[256];
      std::snprintf(figures, sizeof figures, "fans forced for %s after the kill; peak %.1f °C, %.1f s above the system's %.1f °C",
                    seconds(forced, limit).c_str(), forced.peakCelsius, forced.secondsAbove, systemCelsius);
      report(underLoad ? "the same; manual 0 % held, full load from the kill on"
                       : "the helper and the manager killed together, the manager started again; maximum",
             figures, scene.says());
    }
    {
      Scene scene(shipped, "maximum");
      const pid_t helper = scene.helper();  // found through the application's place
      scene.copy().moveAway();
      ::kill(helper, SIGKILL);
      const Watch away = watch(scene, observe);
      const std::string says = scene.says();
      scene.copy().moveBack();
      const Watch back = watch(scene, 60);
      report("the application moved away, then the helper killed; put back after the wait",
             "fans forced for " + seconds(away, observe) + " while it is away; after it is back: " + seconds(back, 60), says);
    }
    {
      Scene scene(shipped, "manual:0");
      scene.copy().changeSealedFile();
      scene.fullLoad();
      scene.killHelper();
      const Watch changed = watch(scene, 90, systemCelsius);
      const std::string says = scene.says();
      scene.copy().restoreSealedFile();
      const Watch restored = watch(scene, 60);
      char figures[256];
      std::snprintf(figures, sizeof figures,
                    "fans forced for %s while it is changed; peak %.1f °C, %.1f s above the system's %.1f °C; after it is "
                    "restored: %s",
                    seconds(changed, 90).c_str(), changed.peakCelsius, changed.secondsAbove, systemCelsius,
                    seconds(restored, 60).c_str());
      report("one sealed file changed, then the helper killed; manual 0 % held, full load from the kill on; restored after 90 s",
             figures, says);
    }
    {
      // Every helper that starts is killed at once, for 45 s.
      Scene scene(shipped, "maximum");
      const auto first = Clock::now();
      while (since(first) < 45) {
        if (const auto helper = scene.helperMachine().helperPID()) ::kill(*helper, SIGKILL);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      const std::string says = scene.says();
      const Watch after = watch(scene, observe);
      std::string figures = "fans forced for 45 s of kills, then " + seconds(after, observe) + " more";
      report("a helper killed as soon as it starts, for 45 s", figures, says);
    }
    for (const bool helperHangs : {true, false}) {
      Scene scene(shipped, "maximum");
      const double hang = helperHangs ? 30 : 31;
      const pid_t helper = scene.helper();
      auto& manager = scene.helperMachine().manager();
      if (helperHangs) {
        ::kill(helper, SIGSTOP);
      } else {
        manager.kill(SIGSTOP);
        scene.killHelper();
      }
      std::this_thread::sleep_for(std::chrono::duration<double>(hang));
      const std::string says = scene.says();
      const bool forcedThroughout = scene.anyForced();
      if (helperHangs) ::kill(helper, SIGCONT);
      else manager.kill(SIGCONT);
      const Watch after = watch(scene, observe);
      report(helperHangs ? "the helper stopped (hung) for 30 s while it holds the maximum"
                         : "the manager stopped (hung) for 31 s, the helper killed meanwhile",
             std::string(forcedThroughout ? "fans forced for the whole hang" : "fans back during the hang") +
                 ", then " + seconds(after, observe) + " after it ended",
             says);
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_hand_back: %s\n", error.what());
    return 1;
  }
  return 0;
}
