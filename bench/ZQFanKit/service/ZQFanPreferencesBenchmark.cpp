// What the preferences store costs the interface when its file is hostile or its folder is locked.
// Each case runs in a child process of its own, so its peak memory is its own:
//   real       the largest real document (every display of 128 sensors and 8 fans): the reference
//   15 MB      a document of 5 million empty objects, the size refused before a byte is read
//   20 MB      the same over the general 16 MiB parse limit
//   parsed     the 15 MB document parsed whole, as a reader bounded only by the general limits would
//              (their outcome, parsed or refused, is printed beside the figures)
// and, for the lock, the main thread's time for the store's first read and for each later re-read
// while another process holds the folder's lock and is stopped, beside the same re-read with the lock
// free. Every case checks that the state it measures is in force (the store's error, or none).
//
// Usage: bench_preferences [--rereads N]

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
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

// Runs `body` in a child: what it measured (none when the state it measures was not in force), what
// it says of the outcome (`note`, at most 200 bytes) and the child's peak resident memory in MB.
struct ChildResult {
  std::optional<double> value;
  std::string note;
  double peakMB = 0;
};
ChildResult inChild(const std::function<std::optional<double>(std::string& note)>& body) {
  std::fflush(stdout);
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipeFds[0]);
    std::string note;
    const auto value = body(note);
    std::fflush(stdout);
    const double sent = value.value_or(-1);
    note.resize(std::min<std::size_t>(note.size(), 200));
    const bool ok = value && ::write(pipeFds[1], &sent, sizeof sent) == sizeof sent &&
                    ::write(pipeFds[1], note.data(), note.size()) == ssize_t(note.size());
    ::_exit(ok ? 0 : 1);
  }
  ::close(pipeFds[1]);
  double received = 0;
  const bool got = ::read(pipeFds[0], &received, sizeof received) == sizeof received;
  char text[201] = {};
  const ssize_t length = got ? ::read(pipeFds[0], text, 200) : 0;
  ::close(pipeFds[0]);
  int status = 0;
  rusage usage{};
  ::wait4(child, &status, 0, &usage);
  ChildResult result;
  if (got && WIFEXITED(status) && WEXITSTATUS(status) == 0) result.value = received;
  if (length > 0) result.note.assign(text, std::size_t(length));
  result.peakMB = double(usage.ru_maxrss) / 1024.0;
  return result;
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

  std::printf("%-44s %10s %16s\n", "preferences document", "peak MB", "first read, ms");
  struct Document {
    const char* what;
    std::size_t hostileBytes;  // 0: the real document
    bool refused;
    bool parseOnly;
  };
  const Document documents[] = {
      {"real, 3 KB (reference)", 0, false, false},
      {"15 MB of 5 million empty objects", 15'000'000, true, false},
      {"20 MB of empty objects", 20'000'000, true, false},
      {"15 MB parsed whole (general limits only)", 15'000'000, false, true},
  };
  for (const auto& document : documents) {
    // Made and checked in children of their own, so that no measured child inherits their memory.
    const auto bytes = [&] { return document.hostileBytes ? hostileDocument(document.hostileBytes) : real; };
    if (!inChild([&](std::string&) { return ZQWriteFileAtomically(url, bytes()) ? std::optional(0.0) : std::nullopt; }).value)
      return 1;
    const auto result = inChild([&](std::string& note) -> std::optional<double> {
      const auto start = std::chrono::steady_clock::now();
      if (document.parseOnly) {
        // Either outcome is the result: the document parsed, or the general limits refused it.
        try {
          const auto parsed = ZQJSON::parse(*ZQReadFile(url, 32'000'000), 32'000'000);
          note = parsed.is_object() ? "parsed" : "parsed, not an object";
        } catch (const ZQDecodingError& refused) {
          note = std::string("refused: ") + refused.what();
        }
        return secondsSince(start) * 1000;
      }
      const auto store = makeStore(url);
      const double milliseconds = secondsSince(start) * 1000;
      const bool refused = store->error() == std::optional<std::string>(invalidMessage);
      // In force: the hostile document refused with the repository's message, the real one taken.
      if (refused != document.refused || (!document.refused && store->error())) return std::nullopt;
      return milliseconds;
    });
    std::printf("%-44s %10.1f %16.1f%s%s\n", document.what, result.peakMB, result.value.value_or(-1),
                result.note.empty() ? "" : "  ", result.note.c_str());
    if (!result.value) {
      std::printf("  NOT IN FORCE: the store did not %s this document\n", document.refused ? "refuse" : "take");
      sound = false;
    }
    if (!inChild([&](std::string&) { return ZQReadFile(url, 32'000'000) == bytes() ? std::optional(0.0) : std::nullopt; })
             .value) {
      std::printf("  the document was changed\n");
      sound = false;
    }
  }

  // The lock: a stopped process of the user holds the folder's lock.
  if (!ZQWriteFileAtomically(url, real)) return 1;
  const auto locked = inChild([&](std::string&) -> std::optional<double> {
    auto store = makeStore(url);
    if (store->error()) return std::nullopt;
    const auto rereadMilliseconds = [&](bool expectError) -> std::optional<double> {
      const auto start = std::chrono::steady_clock::now();
      for (int i = 0; i < rereads; ++i) store->refresh();
      const double each = secondsSince(start) * 1000 / rereads;
      return bool(store->error()) == expectError ? std::optional(each) : std::nullopt;
    };
    const auto free = rereadMilliseconds(false);
    ZQTest::LockHolder holder(url.parent_path());
    if (!free || !holder.holding()) return std::nullopt;
    ::kill(holder.pid(), SIGSTOP);
    const auto start = std::chrono::steady_clock::now();
    store = makeStore(url);
    const double first = secondsSince(start) * 1000;
    if (!store->error()) return std::nullopt;
    const auto held = rereadMilliseconds(true);
    store->editPreferences([](ZQFanPreferences& p) { p.fahrenheit = true; });
    const auto changeStart = std::chrono::steady_clock::now();
    store->editPreferences([](ZQFanPreferences& p) { p.animationEnabled = false; });
    const double change = secondsSince(changeStart) * 1000;
    holder.release();
    store->refresh();
    const auto written = ZQFanDocument::fromJSON(ZQJSON::parse(ZQReadFile(url).value_or("{}")));
    const bool landed = !store->error() && written.preferences.fahrenheit && !written.preferences.animationEnabled;
    std::printf("\n%-56s %10.3f\n", "a re-read, lock free (reference), ms", *free);
    std::printf("%-56s %10.3f\n", "first read, lock held by a stopped process, ms", first);
    std::printf("%-56s %10.3f\n", "each later re-read, lock still held, ms", held.value_or(-1));
    std::printf("%-56s %10.3f\n", "a change made while the lock is held, ms", change);
    std::printf("%-56s %10s\n", "both changes written once the holder ended", landed ? "yes" : "NO");
    return held && landed ? std::optional(first) : std::nullopt;
  });
  if (!locked.value) {
    std::printf("  NOT IN FORCE: the lock case did not show the error it measures, or lost a change\n");
    sound = false;
  }
  return sound ? 0 : 1;
}
