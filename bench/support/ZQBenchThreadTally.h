#pragma once
// What the benchmarks read of a running process from the outside, and the reference process they
// measure beside it in the same seconds.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <utility>

// The context switches and the run time of every thread of a process from the first reading on,
// threads that start or end meanwhile included: each reading keeps every thread's latest counts, so a
// thread that ends counts up to the last reading that saw it. A thread is known by its id and start
// time, so an id the kernel gives again is another thread. Run time is in nanoseconds
// (/proc/PID/task/*/schedstat): a 30 Hz timer uses only a few clock ticks of /proc/PID/stat in a
// minute, too coarse for a ratio. Not safe to use from two threads at once.
class ZQBenchThreadTally {
 public:
  explicit ZQBenchThreadTally(pid_t pid);

  void read();
  // Leaves the thread `thread` out of every figure: a reader's own thread inside the process it reads.
  void ignore(pid_t thread) { ignored_.insert(thread); }

  long long voluntary() const { return sum(&Counts::voluntary, false); }
  long long involuntary() const { return sum(&Counts::involuntary, false); }
  long long mainThreadVoluntary() const { return sum(&Counts::voluntary, true); }
  double cpuSeconds() const { return double(sum(&Counts::runNanoseconds, false)) / 1e9; }
  int threads() const;  // that ran since the first reading
  int ended() const;    // of them, those gone by the last reading

 private:
  struct Counts {
    long long voluntary = 0, involuntary = 0, runNanoseconds = 0;
  };
  struct Seen {
    Counts first, last;
    bool alive = true;
  };
  using Key = std::pair<pid_t, unsigned long long>;  // id, start time

  void read(bool first);
  long long sum(long long Counts::*field, bool mainThreadOnly) const;

  pid_t pid_;
  std::map<Key, Seen> seen_;
  std::set<pid_t> ignored_;
};

// Calls `read` ten times a second until `end`, the last time at least a tenth of a second before it,
// and returns at `end`: the readings between the first and the last of a measure, so that threads that
// end meanwhile count up to their end.
void zqBenchReadUntil(std::chrono::steady_clock::time_point end, const std::function<void()>& read);

// The reference program: a bare Qt timer at 30 frames a second in an event loop of its own, and
// nothing else; what any animation at that rate costs at least. Runs until it is killed.
int zqBenchBareTimerMain(int argc, char** argv);
