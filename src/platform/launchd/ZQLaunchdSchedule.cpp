#include "ZQLaunchdSchedule.h"

#include <algorithm>
#include <cmath>
#include <utility>

ZQLaunchdSchedule::ZQLaunchdSchedule(const ZQLaunchdJob& job, Clock clock, bool endedNormally)
    : job_(job), clock_(std::move(clock)), lastStart_(-INFINITY), endedNormally_(endedNormally) {}

bool ZQLaunchdSchedule::managerStarted() {
  if (!job_.keepsAlive()) return false;
  due_ = clock_();
  keepAlive_ = true;
  return true;
}

bool ZQLaunchdSchedule::demanded() {
  const double earliest = lastStart_ + job_.throttleInterval;
  if (clock_() >= earliest) return true;
  due_ = earliest;
  keepAlive_ = false;
  return false;
}

void ZQLaunchdSchedule::started() {
  // Taken once the program exists: on a busy machine the manager can be held up between its checks
  // and the start, and the next start must still come a whole interval after this one.
  lastStart_ = clock_();
  due_.reset();
  keepAlive_ = false;
  // Should the manager end before the run does, the run did not end normally.
  endedNormally_ = false;
}

void ZQLaunchdSchedule::refused() {
  lastStart_ = clock_();
  due_.reset();
  keepAlive_ = false;
  // What the last run left behind still needs a run: once the program may run again (its bundle put
  // back, say), it starts within one interval, whoever connects or not.
  if (job_.keepsAliveAfterEnd(endedNormally_)) {
    due_ = lastStart_ + job_.throttleInterval;
    keepAlive_ = true;
  }
}

void ZQLaunchdSchedule::ended(bool normally, bool restarts, bool clientsWaiting) {
  endedNormally_ = normally;
  due_.reset();
  keepAlive_ = false;
  if (!restarts) return;
  keepAlive_ = job_.keepsAliveAfterEnd(normally);
  if (keepAlive_ || clientsWaiting) due_ = std::max(clock_(), lastStart_ + job_.throttleInterval);
}

void ZQLaunchdSchedule::stopped() {
  due_.reset();
  keepAlive_ = false;
}

bool ZQLaunchdSchedule::fire(bool clientsWaiting) {
  due_.reset();
  return std::exchange(keepAlive_, false) || clientsWaiting;
}
