// What the helper costs while it works: the round trip of an apply from the client's call to its
// reply (the ramp's later steps excluded), and the helper's CPU time and peak resident memory while
// it ramps the fans to their maximum and then holds that mode for 60 s (a fresh sample and a verified
// write every second, a heartbeat from the client every 2 s); then how long the fans stay forced when
// the helper holding them is killed (the manager starts a new one after its throttle interval, which
// hands them back), beside the same for a killed client (the helper hands back at once). Runs a whole
// machine (the simulated Mac, the launch-daemon manager, the real helper, a client as the console
// user) in a temporary platform root; needs root.
//
//   bench_helper [--hold SECONDS] [--rounds N]

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "ZQHelperMachine.h"

namespace {

// User plus system CPU seconds of a process, from /proc/<pid>/stat.
double cpuSeconds(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int index = 3; fields >> field; ++index) {  // field 3 is the state
    if (index == 14) utime = std::stoull(field);
    if (index == 15) {
      stime = std::stoull(field);
      break;
    }
  }
  return double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
}

// A line of /proc/<pid>/status in kB ("VmHWM", "VmRSS").
long statusKilobytes(pid_t pid, const std::string& name) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(file, line);)
    if (line.rfind(name + ":", 0) == 0) return std::stol(line.substr(name.size() + 1));
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  double holdSeconds = 60;
  int rounds = 200;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--hold") holdSeconds = std::stod(argv[i + 1]);
    else if (option == "--rounds") rounds = std::stoi(argv[i + 1]);
  }
  if (const auto reason = ZQTest::HelperMachine::unsupportedReason(ZQ_HELPER_TEST_APP)) {
    std::fprintf(stderr, "bench_helper: %s\n", reason->c_str());
    return 77;
  }
  ZQTest::HelperMachine machine(ZQ_HELPER_TEST_APP, ZQ_VSMCD, ZQ_VSMCCTL, ZQ_LAUNCHD);

  auto& timing = machine.startClient({"rounds:" + std::to_string(rounds), "restore"});
  if (!timing.wait(600) || timing.lines().empty() || !timing.lines().front().contains("medianMilliseconds")) {
    std::fprintf(stderr, "bench_helper: the apply rounds failed: %s\n", timing.errors().c_str());
    return 1;
  }
  const double median = timing.lines().front()["medianMilliseconds"].get<double>();
  std::printf("apply round trip: median %.3f ms over %d applies (manual 60 %% / 70 %% alternating)\n", median, rounds);

  auto& holder = machine.startClient({"apply:maximum", "hold"});
  while (holder.lines().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const auto helper = machine.helperPID();
  if (!helper || !holder.lines().front()["reply"].is_null()) {
    std::fprintf(stderr, "bench_helper: the hold did not start\n");
    return 1;
  }
  // The ramp: until every fan is forced at its maximum.
  const auto rampStarted = std::chrono::steady_clock::now();
  const double cpuAtApply = cpuSeconds(*helper);
  while (!machine.allFansAtMaximum()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const double rampCPU = cpuSeconds(*helper) - cpuAtApply;
  const double rampWall = std::chrono::duration<double>(std::chrono::steady_clock::now() - rampStarted).count();
  std::printf("ramp to maximum: %.1f s, helper CPU %.3f s = %.3f %% of one core\n", rampWall, rampCPU, 100 * rampCPU / rampWall);

  const double cpuBefore = cpuSeconds(*helper);
  const auto started = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(holdSeconds));
  const double cpu = cpuSeconds(*helper) - cpuBefore;
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("holding maximum for %.0f s: helper CPU %.3f s = %.3f %% of one core\n", wall, cpu, 100 * cpu / wall);
  // Shared libraries' pages count in full towards the resident size; the private part is the helper's own.
  std::printf("helper peak resident memory: %ld kB (now %ld kB, of which private %ld kB)\n", statusKilobytes(*helper, "VmHWM"),
              statusKilobytes(*helper, "VmRSS"), statusKilobytes(*helper, "RssAnon"));

  // Seconds from `kill` until the system has every fan back; negative when that took over a minute.
  const auto secondsUntilHandedBack = [&](const std::function<void()>& kill) {
    const auto killed = std::chrono::steady_clock::now();
    kill();
    for (;;) {
      const bool forced = machine.anyFanForced();
      const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - killed).count();
      if (!forced) return elapsed;
      if (elapsed > 60) return -1.0;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  };
  // The client first stops, so that only the helper's death can end its hold.
  holder.kill(SIGSTOP);
  if (!machine.allFansAtMaximum()) {
    std::fprintf(stderr, "bench_helper: the fans are not held at their maximum\n");
    return 1;
  }
  const double helperKilled = secondsUntilHandedBack([&] { ::kill(*helper, SIGKILL); });
  const auto replacement = machine.helperPID();
  holder.kill(SIGKILL);
  if (!replacement || *replacement == *helper) {
    std::fprintf(stderr, "bench_helper: no new helper started\n");
    return 1;
  }
  auto& other = machine.startClient({"apply:maximum", "hold"});
  while (!machine.allFansAtMaximum()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const double clientKilled = secondsUntilHandedBack([&] { other.kill(SIGKILL); });
  std::printf("helper killed holding maximum: fans back with the system after %.3f s (throttle interval %.0f s); "
              "reference, client killed holding maximum: %.3f s\n",
              helperKilled, machine.helperThrottleInterval(), clientKilled);
  return 0;
}
