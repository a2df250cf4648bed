#pragma once
// One fan of the popover's dashboard: the shared fan card content (ZQFanSpeedCard) in the popover's
// card, with the popover's look: the 52-point card artwork, a secondary name, the localized percentage
// on a capsule, the capsule speed bar carrying its value as text. Named "fanCard:<id>".
//
// Main thread only.

#include <cstdint>

#include "ZQFanPopoverCardsFooterAlert.h"
#include "ZQFanSpeedCard.h"

class ZQFanPopoverFanCard : public ZQFanPopoverCard {
 public:
  static constexpr int rotorSide = 52;

  explicit ZQFanPopoverFanCard(std::int64_t fanId, QWidget* parent = nullptr);

  ZQFanSpeedCard* speedCard() const { return speedCard_; }

 private:
  ZQFanSpeedCard* speedCard_;
};
