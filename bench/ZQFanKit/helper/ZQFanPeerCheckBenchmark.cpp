// What peers with hostile seals cost the helper, and whether the application is served meanwhile.
// Sixteen loops of the console user's unsigned copy of the application, whose seal is a well-formed
// document padded with millions of empty objects (15 MiB, under the general document bound), connect
// for --seconds while a genuine client holds maximum and the application connects afresh every
// second. Reported: the helper's CPU seconds and peak resident memory during the attack, beside the
// same figures over a quiet period of the same length in the same run, and the application's
// successes, failures and round trips in both periods. Runs a whole machine in a temporary platform
// root; needs root.
//
//   bench_peer_checks [--seconds N] [--peers N]

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "SecStaticCode.h"
#include "ZQFanHelperIdentity.h"
#include "ZQHelperMachine.h"
#include "ZQHostileInput.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Period {
  double wall = 0, cpu = 0, peakMB = 0;
  int served = 0, failed = 0;
  std::vector<double> roundTrips;  // ms, of the application's fresh connections
  bool helperSurvived = true;
  double helperGoneAfter = 0;
};

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Runs `length` seconds: the application connects afresh every second and asks for a heartbeat.
Period measure(ZQTest::HelperMachine& machine, pid_t helper, double length) {
  Period period;
  ZQTest::resetPeakResident(helper);
  const auto before = ZQTest::processCost(helper);
  const auto started = Clock::now();
  std::optional<ZQTest::ProcessCost> last = before;
  while (seconds(Clock::now() - started) < length) {
    const auto asked = Clock::now();
    auto& genuine = machine.startClient({"heartbeat"});
    const bool ended = genuine.wait(30).has_value();
    const auto lines = genuine.lines();
    if (ended && !lines.empty() && lines.front().contains("mode")) {
      ++period.served;
      period.roundTrips.push_back(1000 * seconds(Clock::now() - asked));
    } else {
      ++period.failed;
    }
    if (const auto now = ZQTest::processCost(helper)) {
      last = now;
    } else if (period.helperSurvived) {
      period.helperSurvived = false;
      period.helperGoneAfter = seconds(Clock::now() - started);
    }
    std::this_thread::sleep_until(asked + std::chrono::seconds(1));
  }
  period.wall = seconds(Clock::now() - started);
  if (before && last) {
    period.cpu = last->cpuSeconds - before->cpuSeconds;
    period.peakMB = double(last->peakResidentBytes) / (1 << 20);
  }
  return period;
}

void report(const char* name, const Period& period) {
  auto trips = period.roundTrips;
  std::sort(trips.begin(), trips.end());
  const double median = trips.empty() ? 0 : trips[trips.size() / 2];
  const double worst = trips.empty() ? 0 : trips.back();
  std::printf("%-8s %5.1f s: helper CPU %7.2f s (%6.1f %% of one core), peak resident %8.1f MB; "
              "application served %d, failed %d, round trip median %.0f ms, worst %.0f ms%s\n",
              name, period.wall, period.cpu, 100 * period.cpu / period.wall, period.peakMB, period.served, period.failed,
              median, worst, period.helperSurvived ? "" : "; THE HELPER DIED");
  if (!period.helperSurvived) std::printf("         the helper was gone %.1f s into the period\n", period.helperGoneAfter);
}

}  // namespace

int main(int argc, char** argv) {
  double length = 30;
  int peers = 16;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--seconds") length = std::stod(argv[i + 1]);
    else if (option == "--peers") peers = std::stoi(argv[i + 1]);
  }
  if (const auto reason = ZQTest::HelperMachine::unsupportedReason(ZQ_HELPER_TEST_APP)) {
    std::fprintf(stderr, "bench_peer_checks: %s\n", reason->c_str());
    return 77;
  }
  ZQTest::HelperMachine machine(ZQ_HELPER_TEST_APP, ZQ_VSMCD, ZQ_VSMCCTL, ZQ_LAUNCHD);
  const auto requirement = ZQFanHelperIdentity::serverRequirement(ZQ_HELPER_TEST_APP);
  if (!requirement) {
    std::fprintf(stderr, "bench_peer_checks: the test application's helper is not validly signed\n");
    return 1;
  }

  auto& owner = machine.startClient({"apply:maximum", "hold"});
  while (owner.lines().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const auto helper = machine.helperPID();
  if (!helper || !owner.lines().front()["reply"].is_null()) {
    std::fprintf(stderr, "bench_peer_checks: the owner did not take the fans\n");
    return 1;
  }

  // The attacker's bundle: an ad-hoc (unsigned) copy, its client's seal widened.
  ZQTest::TemporaryFolder folder(ZQTest::safeParentFolder());
  const fs::path wide = folder / "Wide.app";
  fs::copy(ZQ_HELPER_TEST_APP, wide, fs::copy_options::recursive);
  if (SecCodeSign(wide, nullptr) != SecStatus::success) {
    std::fprintf(stderr, "bench_peer_checks: cannot seal the copy\n");
    return 1;
  }
  const fs::path seal = wide / "Contents/_CodeSignature/ZQHelperTestClient.seal";
  ZQTest::widenSeal(seal);
  const fs::path attacker = wide / "Contents/MacOS/ZQHelperTestClient";

  const Period quiet = measure(machine, *helper, length);

  std::vector<std::unique_ptr<ZQTest::Process>> loops;
  for (int i = 0; i < peers; ++i)
    loops.push_back(std::make_unique<ZQTest::Process>(
        "/bin/sh", std::vector<std::string>{"-c", "while :; do \"$0\" --helper=\"$1\" apply:system; done", attacker.string(), *requirement},
        machine.environment(), machine.root() / ("wide-" + std::to_string(i) + ".out"), ZQTest::HelperMachine::consoleUser));
  const Period attacked = measure(machine, *helper, length);
  std::size_t attempts = 0, refused = 0;
  for (std::size_t i = 0; i < loops.size(); ++i) {
    loops[i]->kill(SIGKILL);
    loops[i]->wait();
    for (const auto& line : ZQTest::readLines(machine.root() / ("wide-" + std::to_string(i) + ".out"))) {
      ++attempts;
      if (line.find("\"failed\"") != std::string::npos) ++refused;
    }
  }

  std::printf("seal of the attacking copy: %.1f MiB; %d peers made %zu connection attempts in %.0f s, %zu refused\n",
              double(fs::file_size(seal)) / (1 << 20), peers, attempts, attacked.wall, refused);
  report("quiet", quiet);
  report("attacked", attacked);
  const auto beats = owner.lines();
  const bool held = !beats.empty() && beats.back().contains("mode") && beats.back()["mode"] == "maximum";
  std::printf("the owner %s maximum at the end (%zu heartbeats), fans all at maximum: %s\n", held ? "still held" : "no longer held",
              beats.size(), machine.allFansAtMaximum() ? "yes" : "no");
  if (attempts == 0) {
    std::fprintf(stderr, "bench_peer_checks: the attack never ran\n");
    return 1;
  }
  return 0;
}
