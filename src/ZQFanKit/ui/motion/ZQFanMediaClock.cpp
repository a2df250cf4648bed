/*
 * Reads the views' time afresh from the uptime on each call.
 */
#include "ZQFanMediaClock.h"

#include "ZQDate.h"

double ZQFanMediaTime() { return ZQSystemUptime(); }
