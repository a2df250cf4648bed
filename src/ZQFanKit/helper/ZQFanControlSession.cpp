/*
 * Keeps request_, ramp_ and the time stamps in step with what the hardware last accepted. A
 * request enters through apply, which writes the first targets; tick then steps the ramp until it
 * is reached and afterwards only holds. Failures clear request_ before the hardware is released,
 * so later ticks take the idle branch and repeat the release.
 */
#include "ZQFanControlSession.h"

#include <limits>

#include "ZQFanLocalization.h"

namespace {
// Subtracting this from any finite time gives infinity, so the next interval check passes at once.
constexpr double never = -std::numeric_limits<double>::infinity();
constexpr std::string_view interruptedText = "风扇控制连接中断，已交还系统调速。";

std::string userMessage(const std::exception* error) {
  // Everything the hardware layer throws is one of our errors; anything else still ends control.
  return error ? ZQErrorMessage(*error) : ZQFanError(ZQFanError::unavailable).errorDescription();
}
}  // namespace

ZQFanControlSession::ZQFanControlSession(std::shared_ptr<ZQFanHardwareControl> hardware)
    : hardware_(std::move(hardware)), lastSample_(never) {}

void ZQFanControlSession::apply(const ZQFanControlRequest& request, double now) {
  try {
    if (request.mode == ZQFanMode::system) {
      restore();
      lastError_.reset();
      return;
    }
    const ZQFanSnapshot snapshot = hardware_->snapshot();
    const auto destinations = request.targets(snapshot);
    if (request.mode == ZQFanMode::custom) {
      hardware_->apply(request, snapshot, destinations);
      ramp_.reset();
    } else {
      std::optional<ZQFanTargetRamp> ramp;
      // Repeating the same request mid-ramp continues that ramp; a changed request, or one whose
      // ramp has finished, starts a new one from the fresh snapshot.
      if (request_ && *request_ == request && ramp_) {
        ramp = ramp_;
        ramp->advance(now);
      } else {
        ramp.emplace(snapshot, destinations, request_.has_value(), now);
      }
      hardware_->apply(request, snapshot, ramp->targets);
      // An empty ramp_ is what moves tick from 0.25 s steps to the one-second hold.
      ramp_ = ramp->reached() ? std::nullopt : ramp;
    }
    request_ = request;
    // Counts as a sign of life; otherwise the next tick would measure the time-out from an older
    // heartbeat, or from 0.
    lastHeartbeat_ = now;
    lastSample_ = now;
    lastError_.reset();
  } catch (const std::exception& error) {
    fail(&error);
    throw;
  } catch (...) {
    fail(nullptr);
    throw;
  }
}

void ZQFanControlSession::restore() {
  request_.reset();
  ramp_.reset();
  // Makes the next idle tick release again immediately, even when the call below succeeds.
  lastSample_ = never;
  try {
    hardware_->restore();
  } catch (const std::exception& error) {
    lastError_ = userMessage(&error);
    throw;
  } catch (...) {
    lastError_ = userMessage(nullptr);
    throw;
  }
}

void ZQFanControlSession::heartbeat(double now) noexcept {
  if (request_) lastHeartbeat_ = now;
}

void ZQFanControlSession::tick(double now) noexcept {
  if (!request_) {
    if (now - lastSample_ >= holdInterval) {
      lastSample_ = now;
      try {
        hardware_->restore();
      } catch (...) {
        // Retried on the next second; nothing to tell anyone.
      }
    }
    return;
  }

  // Checked before any write, so an expired request is not applied again. Exactly 10.0 s still
  // passes; 10.25 s ends control.
  if (now - lastHeartbeat_ > heartbeatTimeout) {
    lastError_ = ZQFanLocalization::string(interruptedText);
    releaseIgnoringFailure();  // a failing release records its own message over this one
    return;
  }

  try {
    if (ramp_) {
      if (now - lastSample_ < rampInterval) return;
      const ZQFanSnapshot snapshot = hardware_->snapshot();
      ZQFanTargetRamp ramp = *ramp_;
      ramp.advance(now);
      hardware_->apply(*request_, snapshot, ramp.targets);
      if (ramp.reached()) ramp_.reset();
      else ramp_ = std::move(ramp);
      lastSample_ = now;
    } else {
      if (now - lastSample_ < holdInterval) return;
      // This overload samples and recomputes the targets itself, so no snapshot is taken here.
      hardware_->apply(*request_);
      lastSample_ = now;
    }
  } catch (const std::exception& error) {
    lastError_ = userMessage(&error);
    releaseIgnoringFailure();
  } catch (...) {
    lastError_ = userMessage(nullptr);
    releaseIgnoringFailure();
  }
}

// The failure path of `apply`: the hardware's own release, whose failure does not hide the first error.
void ZQFanControlSession::fail(const std::exception* error) noexcept {
  request_.reset();
  ramp_.reset();
  lastError_ = userMessage(error);
  try {
    // Calling the session's own restore() would overwrite lastError_ if it failed. lastSample_
    // stays as it was: with a last sample at 50.0, ticks retry from 51.0.
    hardware_->restore();
  } catch (...) {
    // The next tick without a request retries the release every second.
  }
}

void ZQFanControlSession::releaseIgnoringFailure() noexcept {
  try {
    restore();
  } catch (...) {
  }
}
