#pragma once
// The fan window: the tool window with the standalone root, the fan dashboard and the settings panel.
// Made the first time it is asked for and kept afterwards; closing it only hides it.
//
// Main thread only.

#include <memory>

class ZQFanPreferencesStore;
class ZQFanService;
class ZQToolWindow;

class VentoraWindow {
 public:
  VentoraWindow(ZQFanPreferencesStore& preferences, ZQFanService& fans);
  ~VentoraWindow();

  // Shows the window (restoring it when minimised) and brings it to the front.
  void show();

 private:
  ZQFanPreferencesStore& preferences_;
  ZQFanService& fans_;
  std::unique_ptr<ZQToolWindow> window_;
};
