#pragma once
// The window's own cards: the helper card and the temperature card. Neither knows the service or the
// store: the page that holds one hands it what it shows with `sync` on every change and every language
// change, and hears what the user did through its signals.
//
// Main thread only.

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "ZQFanSliderAndSearchField.h"
#include "ZQFanHelperPanel.h"
#include "ZQFanModels.h"
#include "ZQFanPageModel.h"
#include "ZQFanTemperatureRows.h"
#include "ZQToolCard.h"
#include "ZQToolPicker.h"

class QHBoxLayout;
class QVBoxLayout;
class ZQToolText;

// The window's helper card: shown only while the service is not enabled on a Mac that may have fans
// (hidden, it takes no space); on the input surface (radius 14, inset 14, 12 apart), the symbol at
// 18 pt and a plain tool button ("helperCardButton").
class ZQFanHelperCard : public ZQFanHelperPanel {
 public:
  explicit ZQFanHelperCard(QWidget* parent = nullptr);

 protected:
  ZQFanPanelPresenters::HelperWording wording(const ZQFanHelperState& state) const override;
  QString buttonAccessibleName(const ZQFanPanelPresenters::HelperWording& wording) const override;
  std::optional<bool> wanted(const ZQFanHelperState& state) const override;
  void paintEvent(QPaintEvent* event) override;
};

// The window's temperature card: a card (padding 18, 14 apart) of the header ("温度传感器", the count
// "sensorCount", and the unit picker "unitPicker" bound to the stored `fahrenheit`), the search field,
// the empty text "sensorNote" and the groups, whose titles and rows are direct members of the card's
// column. It owns the dashboard's `sensorSearch`. `labelContent` is handed to the unit picker as its
// label; a unit the user picks is reported with `fahrenheitChosen`.
class ZQFanWindowTemperatureCard : public ZQToolCard {
  Q_OBJECT
 public:
  explicit ZQFanWindowTemperatureCard(ZQToolPickerBase::LabelFactory labelContent = {}, QWidget* parent = nullptr);

  QString search() const { return source_.search; }
  void setSearch(const QString& search);
  void sync(const std::vector<ZQTemperatureReading>& readings, bool fahrenheit);

  ZQToolPicker<bool>* unitPicker() const { return picker_; }
  ZQFanSearchField* searchField() const { return searchField_; }

 signals:
  void fahrenheitChosen(bool fahrenheit);

 private:
  // Whether the texts were set again (the language changed).
  bool retranslatePicker();
  void refresh();

  ZQFanSensorListSource source_;
  std::optional<bool> shownFahrenheit_;  // what the picker was last refreshed for
  QVBoxLayout* column_;
  QHBoxLayout* header_;
  ZQToolText* title_;
  ZQToolText* count_;
  ZQToolPicker<bool>* picker_;
  std::optional<std::uint64_t> pickerRevision_;  // of the language its texts are in
  ZQFanSearchField* searchField_;
  ZQToolText* empty_;
  QWidget* emptyBox_;
  std::unique_ptr<ZQFanTemperatureRows> rows_;
};
