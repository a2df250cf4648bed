#pragma once
// The popover under the menu-bar item: the fan kit's menu view in a popover window. A click on the
// item opens it (refreshing the fans first) or closes it; the item stays highlighted while it is open.
// The view keeps its state between openings, and nothing in it animates while it is closed.
//
// Main thread only.

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class NSPopover;
class VentoraStatusItem;
class ZQBoolState;
class ZQFanMenuView;
class ZQFanPreferencesStore;
class ZQFanService;

class VentoraPopover final : public QObject {
 public:
  VentoraPopover(ZQFanPreferencesStore& preferences, ZQFanService& fans, VentoraStatusItem& item,
                 std::function<void()> quit, QObject* parent = nullptr);
  ~VentoraPopover() override;

  void toggle();
  void close();
  bool isOpen() const;

 private:
  ZQFanService& fans_;
  VentoraStatusItem& item_;
  std::unique_ptr<ZQBoolState> showingSettings_;
  QPointer<NSPopover> popover_;
  QPointer<ZQFanMenuView> view_;
};
