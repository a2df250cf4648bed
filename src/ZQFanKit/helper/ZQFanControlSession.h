#pragma once
// The privileged helper's memory of what the fans are supposed to do.
//
// The session holds the one control request in force. Maximum and manual requests move the fans
// there through a ZQFanTargetRamp; custom requests are applied directly. Once in force, a request is
// re-applied every second (with every safety rule checked again on a fresh sample), and dropped when
// its owner sends no heartbeat for more than ten seconds. Every failure ends control: the request is
// dropped, its user message kept in `lastError` for the next heartbeat reply, and the fans are handed
// back; a hand-back that fails is retried every second by `tick`.
//
// The session never reads a clock: every `now` is seconds of system uptime given by the caller.
// Not thread-safe and lock-free by design: the helper calls it from its one serial queue only.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "ZQFanModels.h"
#include "ZQFanTargetRamp.h"

// The hardware layer as the session drives it. Every call may throw (ZQFanError, ZQSMCFailure).
class ZQFanHardwareControl {
 public:
  virtual ~ZQFanHardwareControl() = default;
  // A fresh sample; never throws (a failed sample carries its error text).
  virtual ZQFanSnapshot snapshot() = 0;
  // Samples, recomputes the request's targets with every safety rule and writes them.
  virtual void apply(const ZQFanControlRequest& request) = 0;
  // Takes the fans over as needed and writes `targets`, computed from `snapshot`.
  virtual void apply(const ZQFanControlRequest& request, const ZQFanSnapshot& snapshot,
                     const std::map<std::int64_t, double>& targets) = 0;
  // Hands back everything this layer took over.
  virtual void restore() = 0;
};

class ZQFanControlSession final {
 public:
  static constexpr double heartbeatTimeout = 10.0;  // seconds without a heartbeat before control ends
  static constexpr double rampInterval = 0.25;      // seconds between ramp steps
  static constexpr double holdInterval = 1.0;       // seconds between re-applications and idle releases

  explicit ZQFanControlSession(std::shared_ptr<ZQFanHardwareControl> hardware);

  const std::shared_ptr<ZQFanHardwareControl>& hardware() const { return hardware_; }
  const std::optional<ZQFanControlRequest>& request() const { return request_; }
  const std::optional<std::string>& lastError() const { return lastError_; }
  const std::optional<ZQFanTargetRamp>& ramp() const { return ramp_; }

  // Puts `request` into force (mode system: hands the fans back and clears `lastError`). On failure
  // the system has the fans again, the message is in `lastError`, and the first error is rethrown
  // unchanged, even when the hand-back that follows fails as well.
  void apply(const ZQFanControlRequest& request, double now);
  // Drops the request and hands every fan back; rethrows (and records) the hand-back's failure.
  // `lastError` is otherwise left as it was.
  void restore();
  // The owner is alive; ignored while no request is in force.
  void heartbeat(double now) noexcept;
  // The periodic step: watchdog, ramp step, re-application, or retried release. Never throws.
  void tick(double now) noexcept;

 private:
  void fail(const std::exception* error) noexcept;
  void releaseIgnoringFailure() noexcept;

  std::shared_ptr<ZQFanHardwareControl> hardware_;
  std::optional<ZQFanControlRequest> request_;
  std::optional<std::string> lastError_;
  double lastHeartbeat_ = 0;
  std::optional<ZQFanTargetRamp> ramp_;
  double lastSample_;
};
