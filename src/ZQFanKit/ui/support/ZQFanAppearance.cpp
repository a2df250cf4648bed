/*
 * Gives the whole application a light or dark tool palette, once during the call and again on each
 * appearance notice.
 */
#include "ZQFanAppearance.h"

#include <QApplication>

#include "NSWorkspace.h"
#include "ZQToolTheme.h"

namespace {
void apply(const NSWorkspace& workspace) {
  QApplication::setPalette(ZQToolTheme::palette(workspace.prefersDarkAppearance() ? ZQToolTheme::Appearance::dark
                                                                                  : ZQToolTheme::Appearance::light));
}
}  // namespace

ZQNotificationCenter::Observer ZQFanFollowAppearance(NSWorkspace& workspace) {
  apply(workspace);
  // The block keeps `workspace` by reference, so the workspace must outlive the returned observer.
  return workspace.notificationCenter().addObserver(std::string(NSWorkspace::appearanceDidChangeNotification),
                                                    [&workspace] { apply(workspace); });
}
