// The list that keeps fan cards by id: order, identity, repeated ids and removal over a run of samples.

#include <QPointer>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <map>
#include <utility>
#include <vector>

#include "ZQFanKeyedCards.h"

namespace {

// A card that remembers the last speed it was shown.
struct Probe : QWidget {
  // No sample uses a negative speed, so a card that was never shown a reading fails the
  // comparison.
  double rpm = -1;
};

// One list goes through all the steps, so each sample meets the cards left by the one before. In
// the third step fan 2 comes twice, and its 220 must win over the later 999.
TEST(FanKeyedCards, CardsFollowTheSampleKeepingEachFansCardAndItsFirstReading) {
  QWidget box;
  auto* layout = new QVBoxLayout(&box);
  // A QPointer turns null when its widget is deleted, which is how the test sees a card go.
  std::map<std::int64_t, QPointer<Probe>> made;
  ZQFanKeyedCards<Probe, QVBoxLayout> cards(layout, [&](std::int64_t id) {
    EXPECT_FALSE(made[id]) << "a second card for fan " << id;
    auto* probe = new Probe;
    made[id] = probe;
    return probe;
  });
  // Reads the speed without checking for one, so each reading in the steps must carry it.
  const auto show = [](Probe& probe, const ZQFanReading& reading) { probe.rpm = *reading.rpm; };

  struct Step {
    const char* name;
    std::vector<std::pair<std::int64_t, double>> sample;  // id, rpm
    std::vector<std::pair<std::int64_t, double>> shown;   // the layout's cards in order, with their speed
  };
  const Step steps[] = {
      {"first sample", {{1, 100}, {2, 200}}, {{1, 100}, {2, 200}}},
      {"reordered", {{2, 210}, {1, 110}}, {{2, 210}, {1, 110}}},
      {"a fan gone, one new, one repeated", {{2, 220}, {3, 300}, {2, 999}}, {{2, 220}, {3, 300}}},
      {"no fans", {}, {}},
  };
  std::map<std::int64_t, Probe*> first;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    std::vector<ZQFanReading> readings;
    for (auto [id, rpm] : step.sample) {
      ZQFanReading reading;
      reading.id = id;
      reading.rpm = rpm;
      readings.push_back(reading);
    }
    cards.sync(readings, show);
    ASSERT_EQ(layout->count(), int(step.shown.size()));
    for (int i = 0; i < layout->count(); ++i) {
      auto [id, rpm] = step.shown[std::size_t(i)];
      auto* card = static_cast<Probe*>(layout->itemAt(i)->widget());
      EXPECT_EQ(card, cards.find(id));
      EXPECT_EQ(card->rpm, rpm);
      EXPECT_FALSE(card->isHidden());
      // Remembers the card from a fan's first appearance; later steps must find the same pointer,
      // not just an equal card.
      if (!first.count(id)) first[id] = card;
      EXPECT_EQ(card, first[id]) << "fan " << id << " kept its card";
    }
    for (auto& [id, card] : made) {
      if (!cards.find(id)) {
        // No event loop runs between the sync and this check, so a card removed with deleteLater
        // would still be alive here.
        EXPECT_FALSE(card) << "the card of fan " << id << " is deleted once the fan is gone";
      }
    }
  }
  EXPECT_TRUE(cards.empty());
}

}  // namespace
