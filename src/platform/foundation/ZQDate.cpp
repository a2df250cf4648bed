/*
 * Reads the system clocks as seconds in a double; wall-clock time is shifted from the Unix epoch
 * to the 2001 reference date, while the two uptime clocks are returned unshifted.
 */
#include "ZQDate.h"

#include <chrono>
#include <ctime>

ZQDate ZQDate::now() {
  using namespace std::chrono;
  const auto since = duration_cast<duration<double>>(system_clock::now().time_since_epoch());
  return fromUnixSeconds(since.count());
}

static double secondsOn(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double ZQSystemUptime() { return secondsOn(CLOCK_MONOTONIC); }

double ZQContinuousClockNow() { return secondsOn(CLOCK_BOOTTIME); }
