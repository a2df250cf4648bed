#pragma once
// The clock that times the views' moves: seconds on a monotonic clock that does not advance while the
// machine sleeps (the system uptime). Views take it as a function so tests can step time by hand; the
// frame source only schedules frames, every value is computed from this clock.
//
// Any thread.

#include <functional>

using ZQFanMediaClock = std::function<double()>;

// Seconds of system uptime now: the process clock every view uses unless a test injects another.
double ZQFanMediaTime();
