// What checking code costs: the running-code check a peer passes before every request (cached and
// first time), and pinning a bundle on disk. The executable is sized like a real one by padding a
// copy of sleep (trailing bytes do not stop it running).

#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>

#include <fstream>

#include "SecCode.h"
#include "SecIdentity.h"
#include "SecStaticCode.h"
#include "ZQSignedApplication.h"
#include "ZQTestSupport.h"

namespace fs = std::filesystem;

namespace {

fs::path makeSealedBundle(const fs::path& folder, const std::string& name, std::size_t megabytes) {
  ZQTest::BundleLayout layout;
  layout.mainExecutable = "Probe";
  layout.executables = {{"Probe", "/bin/sleep"}};
  layout.files = {{"Resources/Localizations.json", std::string(200 * 1024, 'x')}};
  const fs::path bundle = ZQTest::makeBundle(folder, name, layout);
  std::ofstream(bundle / "Contents/MacOS/Probe", std::ios::app | std::ios::binary) << std::string(megabytes << 20, '\0');
  static const auto identity = SecIdentity::generate();
  SecCodeSign(bundle, &*identity);
  return bundle;
}

pid_t runFrom(const fs::path& bundle) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execl((bundle / "Contents/MacOS/Probe").c_str(), "Probe", "600", nullptr);
    ::_exit(127);
  }
  ZQTest::eventually([&] { return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe") == bundle / "Contents/MacOS/Probe"; });
  return pid;
}

void stop(pid_t pid) {
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

void BM_CheckRunningPeerCached(benchmark::State& state) {
  ZQTest::TemporaryFolder folder;
  const fs::path bundle = makeSealedBundle(folder.path(), "Peer.app", state.range(0));
  const std::string requirement = *ZQSignedApplication::requirement(bundle);
  const pid_t pid = runFrom(bundle);
  for (auto _ : state) benchmark::DoNotOptimize(ZQSecCodeCheckPid(pid, requirement));
  stop(pid);
}
BENCHMARK(BM_CheckRunningPeerCached)->Arg(1)->Arg(20)->Unit(benchmark::kMicrosecond);

// Each iteration checks a process of a bundle never seen before (a new inode: a cache miss).
void BM_CheckRunningPeerFirstTime(benchmark::State& state) {
  ZQTest::TemporaryFolder folder;
  const fs::path original = makeSealedBundle(folder.path(), "Peer.app", state.range(0));
  const std::string requirement = *ZQSignedApplication::requirement(original);
  int copy = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path bundle = folder / ("Copy" + std::to_string(copy++) + ".app");
    fs::copy(original, bundle, fs::copy_options::recursive);
    const pid_t pid = runFrom(bundle);
    state.ResumeTiming();
    benchmark::DoNotOptimize(ZQSecCodeCheckPid(pid, requirement));
    state.PauseTiming();
    stop(pid);
    fs::remove_all(bundle);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_CheckRunningPeerFirstTime)->Arg(1)->Arg(20)->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_PinBundleOnDisk(benchmark::State& state) {
  ZQTest::TemporaryFolder folder;
  const fs::path bundle = makeSealedBundle(folder.path(), "App.app", state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(ZQSignedApplication::requirement(bundle));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (state.range(0) << 20));
}
BENCHMARK(BM_PinBundleOnDisk)->Arg(1)->Arg(20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
