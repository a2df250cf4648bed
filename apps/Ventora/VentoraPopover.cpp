#include "VentoraPopover.h"

#include "NSPopover.h"
#include "NSWorkspace.h"
#include "VentoraStatusItem.h"
#include "ZQFanMenuView.h"
#include "ZQFanMotion.h"
#include "ZQFanService.h"
#include "ZQToolTheme.h"

VentoraPopover::VentoraPopover(ZQFanPreferencesStore& preferences, ZQFanService& fans, VentoraStatusItem& item,
                               std::function<void()> quit, QObject* parent)
    : QObject(parent), fans_(fans), item_(item), showingSettings_(std::make_unique<ZQBoolState>(false)) {
  view_ = new ZQFanMenuView(preferences, fans, *showingSettings_, [this] { close(); }, std::move(quit));
  popover_ = new NSPopover(view_);
  popover_->setContentSize(ZQFanMenuView::popoverContentSize);
  // The bubble and its arrow take the colour the menu view paints, resolved at every paint, so they
  // follow the appearance however late the desktop tells it.
  popover_->setBackgroundColor([](const QWidget& popover) { return ZQToolTheme::background(&popover); });
  zqFollowPopoverVisibility(*popover_, view_);
  zqFanFollowWorkspace(view_, NSWorkspace::sharedWorkspace());
  connect(popover_, &NSPopover::shownChanged, this, [this](bool shown) { item_.setHighlighted(shown); });
  connect(&item_, &VentoraStatusItem::clicked, this, &VentoraPopover::toggle);
  // A press on the strip would close the popover and its click open it again at once.
  popover_->setToggle(item_.stripButton());
  // The strip widens and narrows with the readout: the arrow keeps pointing at it.
  connect(&item_, &VentoraStatusItem::anchorChanged, this, [this] {
    if (isOpen()) popover_->place(item_.anchor());
  });
}

VentoraPopover::~VentoraPopover() { delete popover_; }

bool VentoraPopover::isOpen() const { return popover_ && popover_->isShown(); }

void VentoraPopover::toggle() {
  if (!popover_) return;
  if (popover_->isShown()) {
    close();
    return;
  }
  // Fresh readings as it opens; the result arrives through the service's published state.
  [[maybe_unused]] auto refreshing = fans_.refresh();
  popover_->show(item_.anchor());
}

void VentoraPopover::close() {
  if (popover_ && popover_->isShown()) popover_->hide();
}
