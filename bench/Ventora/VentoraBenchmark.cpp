// What the whole fan application process costs on the simulated Mac, under a private Xvfb, with the
// real helper and the launch-daemon manager, in one run:
//   (a) a mode held (a host borrows the fans through the bridge and holds the maximum), the icon
//       turning, the popover closed;
//   (b) the icon still (animation off in the preferences; the readout of a fan keeps the 2 s polling
//       on), the popover closed;
//   (c) the popover open, animation on: the icon and both fans' rotors turning;
//   (d) the popover open, animation off;
//   (e) the fan window open, animation on: both fans' rotors turning.
// Each starts the application on a preferences document written as the application writes it, and
// fails unless the application reports the icon's state those preferences must give (its log says when
// the menu-bar icon starts and stops turning). Each is measured against a bare Qt timer at the icon's
// 30 frames a second, in a process of its own running through the same seconds. CPU time is user plus
// system time of every thread (/proc/PID/stat); wakeups are the voluntary context switches of every
// thread and of the main thread alone, with the involuntary ones beside them (/proc/PID/task/*/status);
// private memory is Private_Dirty plus Private_Clean (/proc/PID/smaps_rollup). The sampling worker's
// own switches are shown apart: one controller read is one round trip to the controller, so they are
// what sampling at its fixed period costs. Needs root, Xvfb and xdotool.
//
//   bench_fan_app [--seconds N]      (60 s per measure by default)

#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "VentoraMachine.h"
#include "ZQFanMonitor.h"
#include "ZQFanPreferences.h"

namespace fs = std::filesystem;
using ZQTest::Process;
using ZQTest::ProcessCost;
using ZQTest::VentoraMachine;

namespace {

struct Rate {
  double cpuPercent;
  double wakeupsPerSecond;
  double mainThreadWakeupsPerSecond;
  double involuntaryPerSecond;
  double privateMegabytes;
  double samplingWakeupsPerSecond;
  double samplingCpuPercent;
};

struct ThreadCost {
  long long voluntarySwitches = 0;
  double cpuSeconds = 0;
};

// What the process's threads that carry `name` cost so far; none when no thread does.
std::optional<ThreadCost> threadCost(pid_t pid, const std::string& name) {
  std::optional<ThreadCost> cost;
  std::error_code error;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::string comm;
    std::getline(std::ifstream(task.path() / "comm"), comm);
    if (comm != name) continue;
    if (!cost) cost.emplace();
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);)
      if (line.starts_with("voluntary_ctxt_switches:")) cost->voluntarySwitches += std::stoll(line.substr(24));
    // utime and stime are the 14th and 15th fields, the 12th and 13th after the command's parenthesis.
    std::string stat;
    std::getline(std::ifstream(task.path() / "stat"), stat);
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    for (int index = 3; fields >> field && index <= 15; ++index)
      if (index == 14 || index == 15) cost->cpuSeconds += double(std::stoll(field)) / double(::sysconf(_SC_CLK_TCK));
  }
  return cost;
}

// Measures the application and the bare timer side by side over `seconds`.
std::pair<Rate, Rate> measure(pid_t application, pid_t bare, double seconds) {
  const auto applicationBefore = ZQTest::processCost(application);
  const auto bareBefore = ZQTest::processCost(bare);
  const auto samplingBefore = threadCost(application, ZQFanMonitor::samplingThreadName);
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const auto applicationAfter = ZQTest::processCost(application);
  const auto bareAfter = ZQTest::processCost(bare);
  const auto samplingAfter = threadCost(application, ZQFanMonitor::samplingThreadName);
  if (!samplingBefore || !samplingAfter) throw std::runtime_error("the application has no sampling worker running");
  if (!applicationBefore || !applicationAfter || !bareBefore || !bareAfter)
    throw std::runtime_error("a measured process ended during the measure");
  const auto rate = [seconds](const ProcessCost& before, const ProcessCost& after) {
    return Rate{(after.cpuSeconds - before.cpuSeconds) / seconds * 100,
                double(after.voluntarySwitches - before.voluntarySwitches) / seconds,
                double(after.mainThreadVoluntarySwitches - before.mainThreadVoluntarySwitches) / seconds,
                double(after.involuntarySwitches - before.involuntarySwitches) / seconds,
                double(after.privateBytes) / 1048576, 0, 0};
  };
  Rate measured = rate(*applicationBefore, *applicationAfter);
  measured.samplingWakeupsPerSecond = double(samplingAfter->voluntarySwitches - samplingBefore->voluntarySwitches) / seconds;
  measured.samplingCpuPercent = (samplingAfter->cpuSeconds - samplingBefore->cpuSeconds) / seconds * 100;
  return {measured, rate(*bareBefore, *bareAfter)};
}

void report(const char* name, const Rate& application, const Rate& bare) {
  std::printf("  %-46s %7.3f %% CPU (%5.2fx bare)  %7.1f wakeups/s (main thread %6.1f, involuntary %5.1f)  %6.1f MB private\n",
              name, application.cpuPercent, bare.cpuPercent > 0 ? application.cpuPercent / bare.cpuPercent : 0.0,
              application.wakeupsPerSecond, application.mainThreadWakeupsPerSecond, application.involuntaryPerSecond,
              application.privateMegabytes);
  std::printf("  %-46s %7.3f %% CPU               %7.1f wakeups/s\n", "  of which the sampling worker",
              application.samplingCpuPercent, application.samplingWakeupsPerSecond);
  std::printf("  %-46s %7.3f %% CPU               %7.1f wakeups/s (main thread %6.1f, involuntary %5.1f)\n",
              "  bare 30 Hz Qt timer meanwhile", bare.cpuPercent, bare.wakeupsPerSecond, bare.mainThreadWakeupsPerSecond,
              bare.involuntaryPerSecond);
  std::fflush(stdout);
}

std::string waitForStrip(const VentoraMachine& machine, const Process& application) {
  std::string strip;
  if (!ZQTest::eventually([&] {
        const auto windows = machine.windows(application.pid());
        if (!windows.empty()) strip = windows.front();
        return !strip.empty();
      }, 30))
    throw std::runtime_error("the application showed no window:\n" + application.errors());
  return strip;
}

// The preferences document as the application writes it, with the icon's animation on or off and a
// fan's readout in the menu bar (which keeps the polling on either way).
void writePreferences(const VentoraMachine& machine, bool animationEnabled) {
  ZQFanPreferences preferences;
  preferences.animationEnabled = animationEnabled;
  preferences.setMenuDisplays({ZQFanMenuDisplay::fan(0)});
  machine.writePreferences(preferences);
}

// Fails loudly unless the icon is in the state the preferences must give, and stays so.
void expectIcon(const Process& application, bool turning, const char* measure) {
  const bool reached = ZQTest::eventually([&] { return ZQTest::iconTurns(application) == turning; }, 15);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  if (!reached || ZQTest::iconTurns(application) != turning)
    throw std::runtime_error(std::string(measure) + ": the application did not take its preferences, the icon " +
                             (turning ? "stands still" : "turns") + ":\n" + application.errors());
}

void openPopover(const VentoraMachine& machine, const Process& application, const std::string& strip) {
  const auto place = machine.geometry(strip);
  if (!place) throw std::runtime_error("the strip has no geometry");
  machine.xdotool({"mousemove", "--sync", std::to_string((*place)[0] + (*place)[2] / 2),
                   std::to_string((*place)[1] + (*place)[3] / 2), "click", "1"});
  if (!ZQTest::eventually([&] { return machine.windows(application.pid()).size() >= 2; }, 10))
    throw std::runtime_error("the popover did not open:\n" + application.errors());
}

int bareTimer(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QTimer timer;
  timer.setInterval(33);
  timer.setTimerType(Qt::CoarseTimer);
  QObject::connect(&timer, &QTimer::timeout, [] {});
  timer.start();
  return app.exec();
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 60;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--bare-timer") return bareTimer(argc, argv);
    if (option == "--seconds" && i + 1 < argc) seconds = std::atof(argv[++i]);
  }
  const VentoraMachine::Paths paths{ZQ_VENTORA_APP, ZQ_VENTORA_TEST_HOST, ZQ_VSMCD, ZQ_VSMCCTL, ZQ_LAUNCHD, ZQ_CODESIGN,
                                    ZQ_DEVELOPMENT_IDENTITY};
  if (const auto reason = VentoraMachine::unsupportedReason(paths)) {
    std::fprintf(stderr, "bench_fan_app: %s\n", reason->c_str());
    return 1;
  }
  try {
    VentoraMachine machine(paths);
    Process bare(fs::read_symlink("/proc/self/exe"), {"--bare-timer"}, machine.environment(), machine.root() / "bare.out",
                 ZQTest::HelperMachine::consoleUser);
    std::printf("bench_fan_app: %.0f s per measure, the whole application process on display %s\n", seconds,
                machine.display().c_str());

    const auto stop = [](Process& application) {
      application.kill(SIGTERM);
      if (!application.wait(30)) throw std::runtime_error("the application did not quit");
    };

    // (a) a mode held, the icon turning.
    {
      writePreferences(machine, true);
      auto& application = machine.startApplication();
      waitForStrip(machine, application);
      auto& host = machine.startHost({"enable", "refresh", "select:maximum", "hold"});
      const auto selected = ZQTest::step(host, "select:maximum");
      if (!selected || (*selected)["mode"] != "maximum" ||
          !ZQTest::eventually([&] { return machine.machine().allFansAtMaximum(); }, 30))
        throw std::runtime_error("the host did not get the maximum: " + (selected ? ZQJSON::dump(*selected) : "") + "\n" +
                                 host.errors());
      expectIcon(application, true, "(a)");
      std::this_thread::sleep_for(std::chrono::seconds(1));  // the icon reaches its speed
      const auto [held, baseline] = measure(application.pid(), bare.pid(), seconds);
      report("(a) maximum held, icon turning, popover closed", held, baseline);
      host.kill(SIGKILL);
      stop(application);
    }

    // (b) the icon still: animation off, the fan's readout keeps the polling on.
    {
      writePreferences(machine, false);
      auto& application = machine.startApplication();
      waitForStrip(machine, application);
      expectIcon(application, false, "(b)");
      const auto [still, baseline] = measure(application.pid(), bare.pid(), seconds);
      report("(b) icon still, fan readout, popover closed", still, baseline);
      stop(application);
    }

    // (c) and (d): the popover open (a primary click in the middle of the strip), animation on, then off.
    for (const bool animation : {true, false}) {
      writePreferences(machine, animation);
      auto& application = machine.startApplication();
      const auto strip = waitForStrip(machine, application);
      expectIcon(application, animation, animation ? "(c)" : "(d)");
      openPopover(machine, application, strip);
      std::this_thread::sleep_for(std::chrono::seconds(3));
      const auto [open, baseline] = measure(application.pid(), bare.pid(), seconds);
      report(animation ? "(c) popover open, both fans turning" : "(d) popover open, animation off", open, baseline);
      stop(application);
    }

    // (e) the window open, animation on.
    {
      writePreferences(machine, true);
      auto& application = machine.startApplication({"--window"});
      waitForStrip(machine, application);
      expectIcon(application, true, "(e)");
      if (!ZQTest::eventually([&] { return machine.windows(application.pid()).size() >= 2; }, 10))
        throw std::runtime_error("the window did not open:\n" + application.errors());
      std::this_thread::sleep_for(std::chrono::seconds(3));
      const auto [window, baseline] = measure(application.pid(), bare.pid(), seconds);
      report("(e) window open, both fans turning", window, baseline);
      stop(application);
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_fan_app: %s\n", error.what());
    return 1;
  }
  return 0;
}
