#pragma once
// What one fan's card shows on either surface, without the card's frame: the turning rotor, the name,
// the speed and its share of the maximum; below them the manual slider or the speed bar; then the
// fan's limits. The popover puts it in its own card, the window in a tool card; each gives its sizes,
// fonts and rotor artwork as a `Look`.
//
// The card knows no service and reads no language. `sync` takes the page model's card (the reading,
// what the page decided around it, and the texts looked up for it) and updates the children in place,
// so a drag or the rotor's motion survives every new sample; the slider is not moved while the user
// drags it; the target text under it follows from the function given with the texts. What the user does comes back as signals: `manualEdited` for every
// value the slider reports, `manualReleased` once at the end of an edit (a release, a key press). The
// card shows the value it reports as the stored one at once, so the page need not hand it back: the
// page gives a changed stored percentage alone with `setStored`, which does nothing for the value the
// card already shows. A drag cut short because the slider gave way to the bar or was disabled reports
// no release: the user released nothing. A slider disabled while the service is busy keeps the
// keyboard focus (the card holds it meanwhile). The rotor is no element for assistive technology. Fan names are plain text. The
// children are named for what they show: "fanRotor", "fanName", "fanSpeed", "fanPercent",
// "fanSlider:<id>", "fanTarget", "fanBar:<id>", "fanMinimum" and "fanMaximum".
//
// Main thread only.

#include <QFont>
#include <QWidget>

#include <cstdint>

#include "ZQFanModels.h"
#include "ZQFanPageModel.h"
#include "ZQFanSwitchSpeedBarSpinner.h"
#include "ZQToolText.h"

class ZQFanRotorAnimation;
class ZQFanRotorFrames;
class ZQFanSlider;

// The percentage badge: the number in blue on a soft-blue capsule.
class ZQFanPopoverBadge : public QWidget {
 public:
  explicit ZQFanPopoverBadge(QWidget* parent = nullptr);
  QString text() const { return text_; }
  void setText(const QString& text);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
};

class ZQFanSpeedCard : public QWidget {
  Q_OBJECT
 public:
  // The share of the maximum: the localized "42%" on a blue capsule, or the bare number and "%" in blue.
  enum class Percent { badge, text };
  enum class Footer { ends, halves };  // the limits at both ends, or each in half the width

  struct Look {
    int spacing;  // between the header, the slider or bar, and the limits
    int rotorSide;
    ZQFanRotorFrames& (*artwork)();
    int headerSpacing;
    int titleSpacing;
    Qt::Alignment titleAlignment;  // of the name and speed beside the rotor; none fills the height
    QFont nameFont;
    ZQToolForeground nameInk;
    int speedSpacing;
    QFont speedFont;
    QFont unitFont;
    Percent percent;
    int percentGap;  // extra space before the percentage
    ZQFanSpeedBarStyle bar;
    bool barValueText;  // the bar carries its value as text for assistive technology
    QFont limitFont;
    Footer footer;
  };

  // What the page decided for the fan (ZQFanPageModel.h).
  using Context = ZQFanFanCardFlags;
  using Texts = ZQFanPanelPresenters::FanCardTexts;

  ZQFanSpeedCard(std::int64_t fanId, const Look& look, QWidget* parent = nullptr);

  std::int64_t fanId() const { return fanId_; }
  void sync(const ZQFanFanCardModel& fan);
  // The stored manual percentage alone (the context's `stored`).
  void setStored(double stored);

 signals:
  void manualEdited(std::int64_t fanId, double percent);
  void manualReleased(std::int64_t fanId);

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void showStored();

  std::int64_t fanId_;
  bool barValueText_;
  ZQFanReading reading_;
  Context context_;
  ZQFanTextFunction<QString(double stored)> targetText_;
  ZQFanRotorAnimation* rotor_;
  ZQToolText* name_;
  ZQToolText* speed_;
  ZQToolText* unit_;
  ZQFanPopoverBadge* badge_ = nullptr;
  ZQToolText* percent_ = nullptr;
  ZQFanSlider* slider_;
  ZQToolText* target_;
  ZQFanSpeedBar* bar_;
  ZQToolText* minimum_;
  ZQToolText* maximum_;
};

// Draws a page model's fan cards into `cards` (a ZQFanKeyedCards of cards that hold a ZQFanSpeedCard as
// `speedCard()`): a card per fan, kept by id, each given its reading, flags and texts.
template <class Cards>
void zqFanDrawFanCards(Cards& cards, const std::vector<ZQFanFanCardModel>& fans) {
  std::vector<ZQFanReading> readings;
  readings.reserve(fans.size());
  for (const ZQFanFanCardModel& fan : fans) readings.push_back(fan.reading);
  std::size_t next = 0;
  cards.sync(readings, [&](auto& card, const ZQFanReading& reading) {
    // Cards come in the model's order; a repeated id is skipped by the cards, so find its entry.
    while (next < fans.size() && fans[next].reading.id != reading.id) ++next;
    card.speedCard()->sync(fans[next]);
  });
}

// What a page hands a change of the stored manual percentages alone: it sets them on the cards of
// `fans` among `cards` and redraws nothing else. `cards` must outlive it.
template <class Cards>
auto zqFanDrawStoredPercentages(Cards& cards) {
  return [&cards](const std::vector<ZQFanReading>& fans, const std::map<std::int64_t, double>& percentages) {
    for (const ZQFanReading& fan : fans)
      if (auto* card = cards.find(fan.id)) card->speedCard()->setStored(ZQFanPanelPresenters::storedPercent(percentages, fan.id));
  };
}
