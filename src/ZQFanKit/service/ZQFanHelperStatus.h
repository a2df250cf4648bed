#pragma once
// The helper's launch-daemon registration status as the fan service publishes it and the views show
// it: the launch-daemon manager's own statuses (not registered, enabled, requires approval, not found).
//
// A bridge report carries it as an integer; ZQFanHelperStatusFromInteger reads one. An integer this
// build does not know (newer peer, garbage) reads as notRegistered: never enabled, never awaiting
// approval, which is what the views showed for it before. Checking the range first also keeps a wide
// integer from wrapping into a named value.

#include <cstdint>

#include "SMAppService.h"

using ZQFanHelperStatus = SMAppService::Status;

constexpr ZQFanHelperStatus ZQFanHelperStatusFromInteger(std::int64_t value) {
  if (value < static_cast<std::int64_t>(ZQFanHelperStatus::notRegistered) ||
      value > static_cast<std::int64_t>(ZQFanHelperStatus::notFound))
    return ZQFanHelperStatus::notRegistered;
  return static_cast<ZQFanHelperStatus>(value);
}

constexpr std::int64_t ZQFanHelperStatusInteger(ZQFanHelperStatus status) { return static_cast<std::int64_t>(status); }
