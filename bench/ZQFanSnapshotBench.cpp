// What one fan snapshot costs on the simulated Mac: controller calls per snapshot once the keys are
// known, against the least possible (one "FNum", five per fan, one per temperature key), and the time of
// one snapshot through zq-vsmcd on the default profile.
//
//   bench_fan_snapshot [SAMPLES]

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "ZQAppleSMCSocketBackend.h"
#include "ZQFanHardware.h"

namespace {

// Shared by all counting connections and atomic, so the total holds whichever thread makes a call.
// main sets it to zero before each measured snapshot and copies it right after.
std::atomic<long> calls{0};

// Adds one per call before forwarding, so a call that fails or throws is counted too.
class CountingConnection final : public ZQAppleSMCConnection {
 public:
  explicit CountingConnection(std::shared_ptr<ZQAppleSMCConnection> inner) : inner_(std::move(inner)) {}
  ZQAppleSMCReply call(const ZQAppleSMCBlock& input) override {
    ++calls;
    return inner_->call(input);
  }

 private:
  std::shared_ptr<ZQAppleSMCConnection> inner_;
};

class CountingBackend final : public ZQAppleSMCBackend {
 public:
  explicit CountingBackend(std::shared_ptr<ZQAppleSMCBackend> inner) : inner_(std::move(inner)) {}
  // Wraps only a connection that opened. On failure the caller's pointer stays untouched and the
  // inner error code is returned.
  kern_return_t open(std::shared_ptr<ZQAppleSMCConnection>& connection) override {
    std::shared_ptr<ZQAppleSMCConnection> inner;
    const kern_return_t result = inner_->open(inner);
    if (result == KERN_SUCCESS) connection = std::make_shared<CountingConnection>(inner);
    return result;
  }

 private:
  std::shared_ptr<ZQAppleSMCBackend> inner_;
};

}  // namespace

int main(int argc, char** argv) {
  const int samples = argc > 1 ? std::atoi(argv[1]) : 2000;
  char pattern[] = "/tmp/zq-bench-XXXXXX";
  const std::filesystem::path root = ::mkdtemp(pattern);
  ::setenv("ZQ_PLATFORM_ROOT", root.c_str(), 1);
  // The environment is set before the fork, so the daemon inherits the temporary root.
  const pid_t daemon = ::fork();
  if (daemon == 0) {
    ::execl(ZQ_VSMCD, ZQ_VSMCD, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  const auto socket = ZQAppleSMCSocketBackend::defaultSocketPath();
  // Waits at most about 5 s (500 × 10 ms) for the daemon's socket to appear, then goes on
  // regardless.
  for (int i = 0; i < 500 && !std::filesystem::exists(socket); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));

  int status = 0;
  try {
    // The counting wrapper goes in before the client is created, so that the client's connections
    // can pass through it.
    ZQAppleSMCInstallBackend(std::make_shared<CountingBackend>(std::make_shared<ZQAppleSMCSocketBackend>(socket)));
    auto client = std::make_shared<ZQSMCClient>(false);
    ZQFanHardware hardware(client, false);

    // Drops whatever calls setting up the client and hardware made, leaving only those of the
    // first snapshot.
    calls = 0;
    const auto first = hardware.snapshot();
    const long discovery = calls;
    hardware.snapshot();  // the first one asked each key's size and type; from now on one call per read
    calls = 0;
    const auto sample = hardware.snapshot();
    // Copied before client->keys() below, which could otherwise add calls of its own to the
    // figure.
    const long perSnapshot = calls;
    long temperatureKeys = 0;
    for (const auto& key : client->keys()) temperatureKeys += key.starts_with('T');
    // With 2 fans and 10 temperature keys this gives 1 + 5 × 2 + 10 = 21 calls.
    const long least = 1 + 5 * long(sample.fans.size()) + temperatureKeys;

    std::vector<double> times;
    times.reserve(std::size_t(samples));
    for (int i = 0; i < samples; ++i) {
      const auto start = std::chrono::steady_clock::now();
      hardware.snapshot();
      times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    // The figures below are picked by position, so the times must be in order: of 2000 samples,
    // index 1000 is the median and index 1800 the 90th percentile.
    std::sort(times.begin(), times.end());
    std::printf("profile intel: %zu fans, %zu temperatures shown, %ld temperature keys read\n", first.fans.size(),
                first.temperatures.size(), temperatureKeys);
    std::printf("first snapshot (with key discovery): %ld controller calls\n", discovery);
    std::printf("controller calls per snapshot after discovery: %ld (least possible: %ld)\n", perSnapshot, least);
    std::printf("snapshot through zq-vsmcd over %d samples: median %.3f ms, 90th percentile %.3f ms, min %.3f ms\n",
                samples, times[times.size() / 2], times[times.size() * 9 / 10], times.front());
    // Only the call count decides the exit status; slow timings never fail the run.
    if (perSnapshot != least) status = 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_fan_snapshot: %s\n", error.what());
    status = 1;
  }
  // Reached after success and after a caught exception alike. The daemon is reaped before its root
  // folder is removed, so it cannot still be writing there.
  ZQAppleSMCInstallBackend(nullptr);
  ::kill(daemon, SIGTERM);
  ::waitpid(daemon, nullptr, 0);
  std::filesystem::remove_all(root);
  return status;
}
