/*
 * Dresses the shared speed card for the popover: a fixed look goes into the card's constructor
 * together with the fan's id, and the finished card becomes the content of the popover frame.
 */
#include "ZQFanPopoverFanCard.h"

#include <QVBoxLayout>

#include "ZQFanRotorArtwork.h"
#include "ZQToolTheme.h"

namespace {

// One value serves both the frame's column and the look, so the two distances change together.
constexpr int spacing = 11;

ZQFanSpeedCard::Look look() {
  return {.spacing = spacing,
          .rotorSide = ZQFanPopoverFanCard::rotorSide,
          .artwork = &ZQFanRotorArtwork::frames,
          .headerSpacing = 12,
          .titleSpacing = 4,
          .titleAlignment = {},
          .nameFont = ZQToolTheme::font(11, QFont::Medium),
          .nameInk = ZQToolForeground::secondary(),
          .speedSpacing = 4,
          .speedFont = ZQToolTheme::font(25, QFont::DemiBold),
          .unitFont = ZQToolTheme::font(10),
          .percent = ZQFanSpeedCard::Percent::badge,
          .percentGap = 8,
          .bar = ZQFanSpeedBarStyle::capsule(),
          .barValueText = true,
          .limitFont = ZQToolTheme::font(9),
          .footer = ZQFanSpeedCard::Footer::ends};
}

}  // namespace

ZQFanPopoverFanCard::ZQFanPopoverFanCard(std::int64_t fanId, QWidget* parent)
    : ZQFanPopoverCard(spacing, parent), speedCard_(new ZQFanSpeedCard(fanId, look())) {
  // The id makes the name distinct per fan: fan 1 becomes "fanCard:1".
  setObjectName(QStringLiteral("fanCard:%1").arg(fanId));
  column()->addWidget(speedCard_);
}
