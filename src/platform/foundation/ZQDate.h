#pragma once
// Dates as the system stores and exchanges them: seconds since 2001-01-01 00:00:00 UTC, as a double,
// so that a date written to JSON and read back compares equal bit for bit.

#include <compare>

struct ZQDate {
  // Seconds between the Unix epoch and the reference date.
  static constexpr double unixEpochOffset = 978307200.0;

  double secondsSinceReferenceDate = 0;

  // The current wall-clock time.
  static ZQDate now();
  static ZQDate fromUnixSeconds(double seconds) { return ZQDate{seconds - unixEpochOffset}; }
  double unixSeconds() const { return secondsSinceReferenceDate + unixEpochOffset; }

  // this - other, in seconds.
  double timeIntervalSince(ZQDate other) const {
    return secondsSinceReferenceDate - other.secondsSinceReferenceDate;
  }
  ZQDate addingTimeInterval(double seconds) const { return ZQDate{secondsSinceReferenceDate + seconds}; }

  friend bool operator==(const ZQDate&, const ZQDate&) = default;
  friend auto operator<=>(const ZQDate&, const ZQDate&) = default;
};

// Seconds since boot on a clock that does not advance while the machine sleeps (CLOCK_MONOTONIC):
// the system uptime the helper's control logic is driven by.
double ZQSystemUptime();

// Seconds on a monotonic clock that keeps counting across sleep (CLOCK_BOOTTIME).
double ZQContinuousClockNow();
