// Round trip of a 1 KB request through a local messaging client and server in this process.
//
// "checked": both ends run the real code-identity check before every request (this program runs from
// a signed bundle, and each end requires exactly that build); the first exchange warms the check's
// cache. "unchecked": the same exchange with checks that always pass, to show the transport alone.
// "peerCheck": one warm check of this process against its own build, as each end makes per request.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>

#include "ZQLocalIPC.h"
#include "ZQPlatformPaths.h"
#include "ZQSignedApplication.h"

namespace fs = std::filesystem;

namespace {

void roundTrip(benchmark::State& state, bool checked) {
  const fs::path executable = ZQPlatform::executablePath();
  const fs::path bundle = executable.parent_path().parent_path().parent_path();
  std::string requirement = "any";
  ZQLocalIPCOptions options;
  if (checked) {
    const auto pinned = ZQSignedApplication::requirement(bundle);
    if (!pinned) {
      state.SkipWithError("this program does not run from a validly signed bundle");
      return;
    }
    requirement = *pinned;
  } else {
    options.runningCodeCheck = [](const ZQPeerProcess&, std::string_view) { return true; };
  }
  char pattern[] = "/tmp/zq-bench-XXXXXX";
  const fs::path folder = ::mkdtemp(pattern);
  {
    ZQLocalIPCServer server(
        folder / "bench.socket", requirement,
        [](ZQBytes request, ZQUUID, ZQLocalIPCServer::Reply reply) { reply(std::move(request)); }, [](ZQUUID) {},
        options);
    server.start();
    ZQLocalIPCClient client(folder / "bench.socket", requirement, options);
    const ZQBytes payload(1024, 0x5a);
    if (client.request(payload).get() != payload) state.SkipWithError("wrong reply");  // warms the caches
    for (auto _ : state) benchmark::DoNotOptimize(client.request(payload).get());
  }
  fs::remove_all(folder);
}

void peerCheck(benchmark::State& state) {
  const fs::path bundle = ZQPlatform::executablePath().parent_path().parent_path().parent_path();
  const auto requirement = ZQSignedApplication::requirement(bundle);
  if (!requirement) {
    state.SkipWithError("this program does not run from a validly signed bundle");
    return;
  }
  const ZQPeerProcess self{::getpid(), ZQPeerStartTime(::getpid())};
  if (!ZQRunningCodeSatisfies(self, *requirement)) state.SkipWithError("this process fails its own check");
  for (auto _ : state) benchmark::DoNotOptimize(ZQRunningCodeSatisfies(self, *requirement));
}

}  // namespace

BENCHMARK(peerCheck)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(roundTrip, checked, true)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(roundTrip, unchecked, false)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

BENCHMARK_MAIN();
