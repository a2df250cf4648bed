// What the whole fan application process costs on the simulated Mac, under a private Xvfb, with the
// real helper and the launch-daemon manager, in one run:
//   (a) a mode held (a host borrows the fans through the bridge and holds the maximum), the icon
//       turning, the popover closed;
//   (b) the icon still (animation off in the preferences file; the readout of the fans keeps the 2 s
//       polling on), the popover closed;
//   (c) the popover open (the preferences of (b)).
// Each is measured against a bare Qt timer at the icon's 30 frames a second, in a process of its own
// running through the same seconds. CPU time is user plus system time of every thread (/proc/PID/stat),
// wakeups the voluntary context switches of every thread (/proc/PID/task/*/status), private memory
// Private_Dirty plus Private_Clean (/proc/PID/smaps_rollup). Needs root, Xvfb and xdotool.
//
//   bench_fan_app [--seconds N]      (60 s per measure by default)

#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "VentoraMachine.h"

namespace fs = std::filesystem;
using ZQTest::Process;
using ZQTest::ProcessCost;
using ZQTest::VentoraMachine;

namespace {

struct Rate {
  double cpuPercent;
  double wakeupsPerSecond;
  double privateMegabytes;
};

// Measures the application and the bare timer side by side over `seconds`.
std::pair<Rate, Rate> measure(pid_t application, pid_t bare, double seconds) {
  const auto applicationBefore = ZQTest::processCost(application);
  const auto bareBefore = ZQTest::processCost(bare);
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const auto applicationAfter = ZQTest::processCost(application);
  const auto bareAfter = ZQTest::processCost(bare);
  if (!applicationBefore || !applicationAfter || !bareBefore || !bareAfter)
    throw std::runtime_error("a measured process ended during the measure");
  const auto rate = [seconds](const ProcessCost& before, const ProcessCost& after) {
    return Rate{(after.cpuSeconds - before.cpuSeconds) / seconds * 100,
                double(after.voluntarySwitches - before.voluntarySwitches) / seconds, double(after.privateBytes) / 1048576};
  };
  return {rate(*applicationBefore, *applicationAfter), rate(*bareBefore, *bareAfter)};
}

void report(const char* name, const Rate& application, const Rate& bare) {
  std::printf("  %-44s %7.3f %% CPU (%5.2fx bare)  %7.1f wakeups/s (bare %5.1f)  %6.1f MB private\n", name,
              application.cpuPercent, bare.cpuPercent > 0 ? application.cpuPercent / bare.cpuPercent : 0.0,
              application.wakeupsPerSecond, bare.wakeupsPerSecond, application.privateMegabytes);
  std::printf("  %-44s %7.3f %% CPU\n", "  bare 30 Hz Qt timer meanwhile", bare.cpuPercent);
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

    // (a) a mode held, the icon turning.
    {
      auto& application = machine.startApplication();
      waitForStrip(machine, application);
      auto& host = machine.startHost({"enable", "refresh", "select:maximum", "hold"});
      const auto selected = ZQTest::step(host, "select:maximum");
      if (!selected || (*selected)["mode"] != "maximum" ||
          !ZQTest::eventually([&] { return machine.machine().allFansAtMaximum(); }, 30))
        throw std::runtime_error("the host did not get the maximum: " + (selected ? ZQJSON::dump(*selected) : "") + "\n" +
                                 host.errors());
      std::this_thread::sleep_for(std::chrono::seconds(3));  // the icon reaches its speed
      const auto [held, baseline] = measure(application.pid(), bare.pid(), seconds);
      report("(a) maximum held, icon turning, popover closed", held, baseline);
      host.kill(SIGKILL);
      application.kill(SIGTERM);
      if (!application.wait(30)) throw std::runtime_error("the application did not quit");
    }

    // (b) the icon still: animation off, the fans' readout keeps the polling on.
    {
      fs::create_directories(machine.preferencesFile().parent_path());
      std::ofstream(machine.preferencesFile()) << R"({"animationEnabled": false, "menuDisplays": ["fans"]})";
      for (fs::path folder = machine.preferencesFile(); folder != machine.root() / "home"; folder = folder.parent_path())
        ::chown(folder.c_str(), ZQTest::HelperMachine::consoleUser, ZQTest::HelperMachine::consoleUser);
      auto& application = machine.startApplication();
      waitForStrip(machine, application);
      std::this_thread::sleep_for(std::chrono::seconds(3));
      const auto [still, baseline] = measure(application.pid(), bare.pid(), seconds);
      report("(b) animation off, fans readout, popover closed", still, baseline);
      application.kill(SIGTERM);
      application.wait(30);
    }

    // (c) the popover open, with the same preferences: a primary click in the middle of the strip.
    {
      auto& application = machine.startApplication();
      const auto strip = waitForStrip(machine, application);
      const auto place = machine.geometry(strip);
      if (!place) throw std::runtime_error("the strip has no geometry");
      machine.xdotool({"mousemove", "--sync", std::to_string((*place)[0] + (*place)[2] / 2),
                       std::to_string((*place)[1] + (*place)[3] / 2), "click", "1"});
      if (!ZQTest::eventually([&] { return machine.windows(application.pid()).size() >= 2; }, 10))
        throw std::runtime_error("the popover did not open:\n" + application.errors());
      std::this_thread::sleep_for(std::chrono::seconds(3));
      const auto [open, baseline] = measure(application.pid(), bare.pid(), seconds);
      report("(c) popover open, animation off", open, baseline);
      application.kill(SIGTERM);
      application.wait(30);
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_fan_app: %s\n", error.what());
    return 1;
  }
  return 0;
}
