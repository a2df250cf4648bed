#pragma once
// One fan of the popover's dashboard: the turning rotor, the name, the speed and its share of the
// maximum; below them the manual slider (manual chosen in the popover and in force in the service,
// and usable limits) or the speed bar; then the fan's limits.
//
// The card keeps no state of its own: `sync` shows what it is given and updates its children in
// place, so a drag or the rotor's motion survives every new sample. The slider writes each value it
// reports into the service's manual percentages and nothing else; the end of an edit (a release, a
// key press) starts one manual selection with the stored curve. Nothing is written by a redraw, and
// the slider is not moved while the user drags it. A drag cut short because the slider gave way to the
// bar or was disabled (the service left manual mode, the limits became unusable, a command began) keeps
// the values already stored and starts no selection: the user released nothing. Fan names are plain text.
//
// Main thread only.

#include <QWidget>

#include <cstdint>
#include <functional>

#include "ZQFanMenuElements.h"
#include "ZQFanModels.h"

class ZQFanPreferencesStore;
class ZQFanRotorAnimation;
class ZQFanService;
class ZQFanSlider;
class ZQFanSpeedBar;
class ZQToolText;

// What a card shows besides its reading.
struct ZQFanMenuCardContext {
  ZQFanMode selectedMode = ZQFanMode::system;  // the popover's
  bool animates = false;                       // visible, animation on, motion not reduced
};

// The percentage badge: the number in blue on a soft-blue capsule.
class ZQFanMenuBadge : public QWidget {
 public:
  explicit ZQFanMenuBadge(QWidget* parent = nullptr);
  QString text() const { return text_; }
  void setText(const QString& text);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
};

class ZQFanMenuFanCard : public ZQFanMenuCard {
 public:
  static constexpr int rotorSide = 52;

  ZQFanMenuFanCard(std::int64_t fanId, ZQFanService& fans, ZQFanPreferencesStore& settings, QWidget* parent = nullptr);

  std::int64_t fanId() const { return fanId_; }
  void sync(const ZQFanReading& reading, const ZQFanMenuCardContext& context);

  bool showsSlider() const;
  ZQFanRotorAnimation* rotor() const { return rotor_; }
  ZQFanSlider* slider() const { return slider_; }
  ZQFanSpeedBar* bar() const { return bar_; }
  QString nameText() const;
  QString speedText() const;
  QString badgeText() const { return badge_->text(); }
  QString targetText() const;
  QString minimumText() const;
  QString maximumText() const;

 private:
  void released();

  std::int64_t fanId_;
  ZQFanService& fans_;
  ZQFanPreferencesStore& settings_;
  ZQFanRotorAnimation* rotor_;
  ZQToolText* name_;
  ZQToolText* speed_;
  ZQToolText* unit_;
  ZQFanMenuBadge* badge_;
  ZQFanSlider* slider_;
  ZQToolText* target_;
  ZQFanSpeedBar* bar_;
  ZQToolText* minimum_;
  ZQToolText* maximum_;
};
