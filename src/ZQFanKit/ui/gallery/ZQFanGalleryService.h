#pragma once
// A fan service for the gallery's sheets: local mode over a still machine that always reads the same
// sample and reports a fixed registration status. It never reaches a helper; sheets only show what
// it publishes.

#include <cstdint>
#include <memory>

#include "ZQFanModels.h"
#include "ZQFanService.h"

// A service that has published `snapshot` and `helperStatus` by the time it is returned.
std::shared_ptr<ZQFanService> zqGalleryService(const ZQFanSnapshot& snapshot,
                                               ZQFanHelperStatus helperStatus = ZQFanHelperStatus::enabled);

// A sample with two fans, sensors of every group and an uptime of a few days.
ZQFanSnapshot zqGallerySnapshot();
