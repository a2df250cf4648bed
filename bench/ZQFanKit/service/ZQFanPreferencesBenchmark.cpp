// What the preferences store costs the interface when its file is hostile or its folder is locked.
// Each case runs in a child process of its own, so its peak memory is its own:
//   real       the largest real document (every display of 128 sensors and 8 fans): the reference
//   15 MB      a document of 5 million empty objects, the size refused before a byte is read
//   20 MB      the same over the general 16 MiB parse limit
//   parsed     the 15 MB document parsed whole, as a reader bounded only by the general limits would
// and, for the lock, the main thread's time for the store's first read and for each later re-read
// while another process holds the folder's lock and is stopped, beside the same re-read with the lock
// free. Every case checks that the state it measures is in force (the store's error, or none).
//
// Usage: bench_preferences [--rereads N]

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ZQFanPreferencesStore.h"
#include "ZQFileIO.h"
#include "ZQTestSupport.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* invalidMessage = "资料格式无效或版本不受支持，原文件已保留。";

// A timer that never fires: the benchmark calls refresh() itself.
class StillTimer final : public ZQFanTimer {
 public:
  void start(std::chrono::milliseconds, bool, std::function<void()>) override {}
  void stop() override {}
};

std::unique_ptr<ZQFanPreferencesStore> makeStore(const fs::path& url) {
  return std::make_unique<ZQFanPreferencesStore>(url, std::make_unique<StillTimer>());
}

std::string hostileDocument(std::size_t bytes) {
  std::string text = R"({"importedLegacy":false,"schemaVersion":1,"preferences":{"menuDisplays":[)";
  while (text.size() + 8 < bytes) text += "{},";
  text += "{}]}}";
  return text;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs `body` in a child; its exit status and its peak resident memory in MB.
std::pair<int, double> inChild(const std::function<int()>& body) {
  std::fflush(stdout);
  const pid_t child = ::fork();
  if (child == 0) {
    const int status = body();
    std::fflush(stdout);
    ::_exit(status);
  }
  int status = 0;
  rusage usage{};
  ::wait4(child, &status, 0, &usage);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, double(usage.ru_maxrss) / 1024.0};
}

}  // namespace

int main(int argc, char** argv) {
  int rereads = 20;
  for (int i = 1; i + 1 < argc; i += 2)
    if (std::strcmp(argv[i], "--rereads") == 0) rereads = std::max(1, std::atoi(argv[i + 1]));

  ZQTest::TemporaryFolder folder;
  const fs::path url = folder / "Quillmere/Ventora/preferences.json";
  fs::create_directories(url.parent_path());
  bool sound = true;

  // The largest real document, written by a store.
  {
    std::vector<ZQFanMenuDisplay> everything(ZQFanMenuDisplay::overviewChoices().begin(),
                                             ZQFanMenuDisplay::overviewChoices().end());
    for (int fan = 0; fan < 8; ++fan) everything.push_back(ZQFanMenuDisplay::fan(fan));
    for (int sensor = 0; sensor < 128; ++sensor) {
      char key[5];
      std::snprintf(key, sizeof key, "T%02X%c", sensor, 'A' + sensor % 26);
      everything.push_back(ZQFanMenuDisplay::sensor(key));
    }
    makeStore(url)->editPreferences([&](ZQFanPreferences& p) { p.setMenuDisplays(everything); });
  }
  const std::string real = ZQReadFile(url).value_or("");

  std::printf("%-44s %12s %14s\n", "preferences document", "peak MB", "first read ms");
  struct Document {
    const char* what;
    std::string bytes;
    bool refused;
    bool parseOnly;
  };
  const Document documents[] = {
      {"real (reference)", real, false, false},
      {"15 MB of 5 million empty objects", hostileDocument(15'000'000), true, false},
      {"20 MB of empty objects", hostileDocument(20'000'000), true, false},
      {"15 MB parsed whole (general limits only)", hostileDocument(15'000'000), false, true},
  };
  for (const auto& document : documents) {
    if (!ZQWriteFileAtomically(url, document.bytes)) return 1;
    const auto [status, peak] = inChild([&]() -> int {
      const auto start = std::chrono::steady_clock::now();
      if (document.parseOnly) {
        const auto parsed = ZQJSON::parse(*ZQReadFile(url, 32'000'000), 32'000'000);
        std::printf("%-44s", document.what);
        std::printf(" %12s %14.1f\n", "", secondsSince(start) * 1000);
        return parsed.is_object() ? 0 : 1;
      }
      const auto store = makeStore(url);
      const double seconds = secondsSince(start);
      const bool refused = store->error() == std::optional<std::string>(invalidMessage);
      std::printf("%-44s", document.what);
      std::printf(" %12s %14.1f\n", "", seconds * 1000);
      return refused == document.refused && (document.refused || !store->error()) ? 0 : 1;
    });
    std::printf("%-44s %12.1f\n", "  peak resident memory", peak);
    if (status != 0) {
      std::printf("  NOT IN FORCE: the store did not %s this document\n", document.refused ? "refuse" : "take");
      sound = false;
    }
    if (ZQReadFile(url, 32'000'000) != document.bytes) {
      std::printf("  the document was changed\n");
      sound = false;
    }
  }

  // The lock: a stopped process of the user holds the folder's lock.
  if (!ZQWriteFileAtomically(url, real)) return 1;
  const auto [status, peak] = inChild([&]() -> int {
    auto store = makeStore(url);
    if (store->error()) return 1;
    const auto rereadMilliseconds = [&](bool expectError) {
      const auto start = std::chrono::steady_clock::now();
      for (int i = 0; i < rereads; ++i) store->refresh();
      const double each = secondsSince(start) * 1000 / rereads;
      return bool(store->error()) == expectError ? each : -1.0;
    };
    const double free = rereadMilliseconds(false);
    ZQTest::LockHolder holder(url.parent_path());
    if (!holder.holding()) return 1;
    ::kill(holder.pid(), SIGSTOP);
    const auto start = std::chrono::steady_clock::now();
    auto locked = makeStore(url);
    const double first = secondsSince(start) * 1000;
    if (!locked->error()) return 1;
    store = std::move(locked);
    const double held = rereadMilliseconds(true);
    store->editPreferences([](ZQFanPreferences& p) { p.fahrenheit = true; });
    const auto changeStart = std::chrono::steady_clock::now();
    store->editPreferences([](ZQFanPreferences& p) { p.animationEnabled = false; });
    const double change = secondsSince(changeStart) * 1000;
    holder.release();
    store->refresh();
    std::printf("\n%-44s %12.3f\n", "re-read, lock free (reference), ms", free);
    std::printf("%-44s %12.3f\n", "first read, lock held by a stopped process, ms", first);
    std::printf("%-44s %12.3f\n", "each later re-read, lock still held, ms", held);
    std::printf("%-44s %12.3f\n", "a change while the lock is held, ms", change);
    const auto written = ZQFanDocument::fromJSON(ZQJSON::parse(*ZQReadFile(url)));
    const bool landed = !store->error() && written.preferences.fahrenheit && !written.preferences.animationEnabled;
    std::printf("%-44s %12s\n", "changes written once the holder ended", landed ? "yes" : "NO");
    return free >= 0 && held >= 0 && landed ? 0 : 1;
  });
  if (status != 0) {
    std::printf("  NOT IN FORCE: the lock case did not show the error it measures or lost a change\n");
    sound = false;
  }
  (void)peak;
  return sound ? 0 : 1;
}
