#pragma once
// The popover's sensor list. It knows neither the service nor the store: the page that holds it hands
// it the snapshot's temperatures and the unit with `sync(readings, fahrenheit)` on every change and
// every language change, and the card keeps them for its own redraws (a flip, a search). Rows are
// updated in place, reused by position; the search field keeps its focus and text.
//
// Main thread only.

#include <QAbstractButton>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

#include "ZQFanSliderAndSearchField.h"
#include "ZQFanModels.h"
#include "ZQFanPageModel.h"
#include "ZQFanPopoverCardsFooterAlert.h"
#include "ZQFanTemperatureRows.h"

class ZQFanAnimator;
class ZQToolLabel;
class ZQToolText;

// The popover's sensor card. Its header ("sensorHeader", with the count "sensorCount") flips between
// collapsed and expanded, with a 0.18-s fade of the new section (at 60 frames a second) unless the card
// may not move (ZQFanMotion.h: reduced motion among the rest); a fade that may no longer move ends at
// once. Each section ends with its note "sensorNote": "等待温度读数…" collapsed while there is no
// reading, "没有匹配的传感器" expanded while no reading matches the search. It owns the popover's
// expansion and search, which live as long as the popover's view.
class ZQFanPopoverSensorCard : public ZQFanPopoverCard {
 public:
  static constexpr int animationMilliseconds = 180;
  static constexpr double fadeFramesPerSecond = 60;

  explicit ZQFanPopoverSensorCard(QWidget* parent = nullptr);
  ~ZQFanPopoverSensorCard() override;

  bool expanded() const { return expanded_; }
  void setExpanded(bool expanded);
  QString search() const { return source_.search; }
  void setSearch(const QString& search);
  bool animating() const;

  void sync(const std::vector<ZQTemperatureReading>& readings, bool fahrenheit);

  ZQFanSearchField* searchField() const { return searchField_; }

 private:
  class Header;
  void flip();
  void stepFade();
  void endFade();
  void refresh();

  ZQFanSensorListSource source_;
  bool expanded_ = false;
  Header* header_;
  QWidget* expandedSection_;
  QWidget* collapsedSection_;
  ZQFanSearchField* searchField_;
  std::unique_ptr<ZQFanTemperatureRows> groupRows_;
  std::unique_ptr<ZQFanTemperatureRows> summaryRows_;
  ZQToolText* noMatch_;
  ZQToolText* waiting_;
  std::optional<double> fadeStartedAt_;
  std::unique_ptr<ZQFanAnimator> fade_;
};
