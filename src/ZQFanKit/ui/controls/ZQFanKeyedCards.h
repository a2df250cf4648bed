#pragma once
// The cards of a list of fans, kept by fan id in a layout that holds nothing else: a new sample updates
// the cards of the fans still present in place (a drag in progress and a turning rotor survive it), adds
// cards for new ids, deletes the cards of ids gone, and moves a card only when its place changed. An id
// repeated in one sample shows once, with its first reading.
//
// `Layout` is a QLayout with `insertWidget(int, QWidget*)` (a box layout, the adaptive grid).
// Main thread only.

#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "ZQFanModels.h"

template <class Card, class Layout>
class ZQFanKeyedCards {
 public:
  // `make` builds the card of a fan id that has none yet.
  ZQFanKeyedCards(Layout* layout, std::function<Card*(std::int64_t fanId)> make)
      : layout_(layout), make_(std::move(make)) {}

  // Brings the cards in line with `readings` and hands each card its reading through `show`.
  void sync(const std::vector<ZQFanReading>& readings, const std::function<void(Card&, const ZQFanReading&)>& show) {
    std::map<std::int64_t, Card*> kept;
    int index = 0;
    for (const ZQFanReading& reading : readings) {
      if (kept.count(reading.id)) continue;
      Card* card = nullptr;
      if (auto found = cards_.find(reading.id); found != cards_.end()) {
        card = found->second;
        cards_.erase(found);
      } else {
        card = make_(reading.id);
      }
      const int at = layout_->indexOf(card);
      if (at != index) {
        if (at >= 0) layout_->removeWidget(card);
        layout_->insertWidget(index, card);
      }
      show(*card, reading);
      card->setVisible(true);
      kept[reading.id] = card;
      ++index;
    }
    for (auto& [id, card] : cards_) {
      layout_->removeWidget(card);
      delete card;
    }
    cards_ = std::move(kept);
  }

  Card* find(std::int64_t fanId) const {
    const auto found = cards_.find(fanId);
    return found == cards_.end() ? nullptr : found->second;
  }
  bool empty() const { return cards_.empty(); }

 private:
  Layout* layout_;
  std::function<Card*(std::int64_t)> make_;
  std::map<std::int64_t, Card*> cards_;
};
