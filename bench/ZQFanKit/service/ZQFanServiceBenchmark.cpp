// What the fan service costs the fan application: the time of one refresh through the sampling
// worker (median, with the system in control and with a mode held, which adds the heartbeat), and the
// CPU time of the whole application process while it polls every 2 s and holds the maximum mode for
// 60 s. Runs a whole machine (the simulated Mac, the launch-daemon manager, the real helper, the
// service driver as the console user) in a temporary platform root; needs root.
//
//   bench_fan_service [--hold SECONDS] [--refreshes N]

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "ZQHelperMachine.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  std::string hold = "60", refreshes = "200";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--hold") hold = argv[i + 1];
    else if (option == "--refreshes") refreshes = argv[i + 1];
  }
  if (const auto reason = ZQTest::HelperMachine::unsupportedReason(ZQ_SERVICE_TEST_APP)) {
    std::fprintf(stderr, "bench_fan_service: %s\n", reason->c_str());
    return 77;
  }
  try {
    ZQTest::HelperMachine machine(ZQ_SERVICE_TEST_APP, ZQ_VSMCD, ZQ_VSMCCTL, ZQ_LAUNCHD);
    ZQTest::run(ZQ_CODESIGN, {"trust", "--root", machine.root().string(), ZQ_DEVELOPMENT_IDENTITY});
    const fs::path home = machine.root() / "home";
    fs::create_directories(home / "config");
    ::chown(home.c_str(), ZQTest::HelperMachine::consoleUser, ZQTest::HelperMachine::consoleUser);
    ::chown((home / "config").c_str(), ZQTest::HelperMachine::consoleUser, ZQTest::HelperMachine::consoleUser);
    auto environment = machine.environment();
    environment.push_back("HOME=" + home.string());
    environment.push_back("XDG_CONFIG_HOME=" + (home / "config").string());

    ZQTest::Process driver(machine.application() / "Contents/MacOS/ZQFanServiceDriver",
                           {"refreshes:" + refreshes, "observe", "select:maximum", "wait:5", "refreshes:" + refreshes,
                            "cpu:" + hold, "select:system"},
                           environment, machine.root() / "driver.out", ZQTest::HelperMachine::consoleUser);
    if (!driver.wait(std::stod(hold) + 300)) throw std::runtime_error("the driver did not finish");
    const auto lines = driver.lines();
    std::optional<double> systemRefresh, heldRefresh, cpu;
    std::string mode;
    for (const auto& line : lines) {
      const std::string step = line.value("step", "");
      if (step == "select:maximum") mode = line.value("mode", "");
      if (step.starts_with("refreshes:")) (systemRefresh ? heldRefresh : systemRefresh) = line["medianMilliseconds"].get<double>();
      if (step.starts_with("cpu:")) cpu = line["cpuSeconds"].get<double>();
    }
    if (mode != "maximum" || !systemRefresh || !heldRefresh || !cpu)
      throw std::runtime_error("the driver did not get through its steps:\n" + driver.errors());
    const double seconds = std::stod(hold);
    std::printf("one refresh through the worker (median of %s): %.3f ms with the system in control, "
                "%.3f ms with maximum held (sample, status and heartbeat)\n",
                refreshes.c_str(), *systemRefresh, *heldRefresh);
    std::printf("application CPU time over %.0f s, polling every 2 s with maximum held: %.3f s = %.4f %% of one core\n",
                seconds, *cpu, *cpu / seconds * 100);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_fan_service: %s\n", error.what());
    return 1;
  }
  return 0;
}
