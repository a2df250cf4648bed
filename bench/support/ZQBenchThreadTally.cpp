/*
 * Builds per-thread figures by sampling /proc: each reading refreshes a map of threads, and the
 * totals are the differences between a thread's first and latest counts. The constructor takes the
 * baseline reading, so later calls to read() only extend the span. Ignored threads stay in the map
 * and are left out when figures are computed, so ignore() also works on threads already seen.
 */
#include "ZQBenchThreadTally.h"

#include <QCoreApplication>
#include <QTimer>

#include <filesystem>
#include <sstream>
#include <string>
#include <thread>

#include "ZQFileIO.h"

namespace fs = std::filesystem;

ZQBenchThreadTally::ZQBenchThreadTally(pid_t pid) : pid_(pid) { read(true); }

void ZQBenchThreadTally::read() { read(false); }

int ZQBenchThreadTally::threads() const {
  int count = 0;
  for (const auto& [key, thread] : seen_) count += ignored_.contains(key.first) ? 0 : 1;
  return count;
}

int ZQBenchThreadTally::ended() const {
  int count = 0;
  for (const auto& [key, thread] : seen_) count += thread.alive || ignored_.contains(key.first) ? 0 : 1;
  return count;
}

void ZQBenchThreadTally::read(bool first) {
  // Every thread is presumed gone until found again below. If the process has exited, the error
  // code keeps the listing from throwing, and all stay marked as ended with their last counts.
  for (auto& [key, thread] : seen_) thread.alive = false;
  std::error_code error;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid_) + "/task", error)) {
    const auto stat = ZQReadFile(task.path() / "stat");
    const auto status = ZQReadFile(task.path() / "status");
    const auto schedstat = ZQReadFile(task.path() / "schedstat");
    if (!stat || !status || !schedstat) continue;  // ended while being read
    // The start time is the 22nd field, the 20th after the command's parenthesis.
    std::istringstream fields(stat->substr(stat->rfind(')') + 2));
    std::string field;
    unsigned long long started = 0;
    // The first word after the parenthesis is field 3, so counting starts there.
    for (int index = 3; fields >> field && index <= 22; ++index)
      if (index == 22) started = std::stoull(field);
    Counts now;
    std::istringstream(*schedstat) >> now.runNanoseconds;
    std::istringstream lines(*status);
    for (std::string line; std::getline(lines, line);) {
      // Matching at the line start keeps the nonvoluntary line from being taken for this one.
      if (line.starts_with("voluntary_ctxt_switches:")) now.voluntary = std::stoll(line.substr(24));
      if (line.starts_with("nonvoluntary_ctxt_switches:")) now.involuntary = std::stoll(line.substr(27));
    }
    const Key key{pid_t(std::stol(task.path().filename().string())), started};
    // An existing entry is left as it is, so its baseline survives. A baseline of 500 switches and
    // a latest count of 620 add 120; a thread born later with 40 adds all 40.
    auto [place, added] = seen_.try_emplace(key);
    // A thread met before the first reading counts from there; one born later from its start.
    if (added && first) place->second.first = now;
    place->second.last = now;
    place->second.alive = true;
  }
}

// The main thread is the one whose id equals the process id.
long long ZQBenchThreadTally::sum(long long Counts::*field, bool mainThreadOnly) const {
  long long total = 0;
  for (const auto& [key, thread] : seen_)
    if (!ignored_.contains(key.first) && (!mainThreadOnly || key.first == pid_))
      total += thread.last.*field - thread.first.*field;
  return total;
}

void zqBenchReadUntil(std::chrono::steady_clock::time_point end, const std::function<void()>& read) {
  while (std::chrono::steady_clock::now() + std::chrono::milliseconds(100) < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    read();
  }
  // Covers the remainder too short for another reading: with 250 ms to go, readings fall near 100
  // and 200 ms, then this waits out the last 50.
  std::this_thread::sleep_until(end);
}

int zqBenchBareTimerMain(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QTimer timer;
  timer.setInterval(33);
  timer.setTimerType(Qt::CoarseTimer);
  QObject::connect(&timer, &QTimer::timeout, [] {});
  timer.start();
  return app.exec();
}
