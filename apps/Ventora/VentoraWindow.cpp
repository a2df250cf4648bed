#include "VentoraWindow.h"

#include "ZQFanWindowViews.h"
#include "ZQToolStandaloneRoot.h"
#include "ZQToolWindow.h"

VentoraWindow::VentoraWindow(ZQFanPreferencesStore& preferences, ZQFanService& fans)
    : preferences_(preferences), fans_(fans) {}

VentoraWindow::~VentoraWindow() = default;

void VentoraWindow::show() {
  if (!window_) {
    window_ = std::make_unique<ZQToolWindow>("Ventora", QSize(900, 700), zqFanWindowRoot(preferences_, fans_));
  }
  window_->show();
}
