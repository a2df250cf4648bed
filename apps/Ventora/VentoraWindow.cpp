/*
 * Builds the fan window's root view from two borrowed objects, which must outlive this one because
 * show() first uses them.
 */
#include "VentoraWindow.h"

#include "NSWorkspace.h"
#include "ZQFanMotion.h"
#include "ZQFanWindowViews.h"
#include "ZQToolStandaloneRoot.h"
#include "ZQToolWindow.h"

VentoraWindow::VentoraWindow(ZQFanPreferencesStore& preferences, ZQFanService& fans)
    : preferences_(preferences), fans_(fans) {}

// Defined here, where ZQToolWindow is a complete type, as the unique_ptr's deleter needs.
VentoraWindow::~VentoraWindow() = default;

void VentoraWindow::show() {
  if (!window_) {
    auto* root = zqFanWindowRoot(preferences_, fans_);
    zqFanFollowWorkspace(root, NSWorkspace::sharedWorkspace());
    window_ = std::make_unique<ZQToolWindow>("Ventora", QSize(900, 700), root);
  }
  window_->show();
}
