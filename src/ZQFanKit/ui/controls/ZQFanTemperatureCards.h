#pragma once
// The two sensor lists: the popover's sensor card (collapsed summary or the grouped list behind a
// search) and the window's temperature card (all groups, a unit picker, a search). Neither knows the
// service or the store: the page that holds one hands it the snapshot's temperatures and the unit with
// `sync(readings, fahrenheit)` on every change and every language change, and the card keeps them for
// its own redraws (a flip, a search). Rows are updated in place, reused by position; the search field
// keeps its focus and text. Sensor names are plain text.
//
// Main thread only.

#include <QAbstractButton>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "ZQFanControls.h"
#include "ZQFanPopoverElements.h"
#include "ZQFanModels.h"
#include "ZQToolCard.h"
#include "ZQToolPicker.h"

class QHBoxLayout;
class QLineEdit;
class QVBoxLayout;
class ZQFanAnimator;
class ZQToolLabel;
class ZQToolText;

// One line of a list: a group title, or a reading's name and value. Reused for either.
class ZQFanTemperatureRow;

// A run of rows placed in a column from a given position on, reused by position between updates.
class ZQFanTemperatureRows {
 public:
  // How assistive technology reads a reading's row: one element, or the name and the value apart.
  enum class Reading { together, apart };
  struct Style {
    int titleTopPadding;
    bool blueTitles;     // else secondary
    bool middleElision;  // else names wrap
    qreal valueSize;
    int nameValueGap;  // the least room between a name and its value
    Reading reading = Reading::together;
  };
  struct Entry {
    bool title = false;
    QString name;
    QString value;
    bool hot = false;
  };
  ZQFanTemperatureRows(QVBoxLayout* column, int firstIndex, Style style);
  void show(const std::vector<Entry>& entries);
  int count() const { return int(rows_.size()); }
  ZQFanTemperatureRow* row(int index) const { return rows_.at(index); }

 private:
  QVBoxLayout* column_;
  int firstIndex_;
  Style style_;
  std::vector<ZQFanTemperatureRow*> rows_;
};

class ZQFanTemperatureRow : public QWidget {
 public:
  ZQFanTemperatureRow(const ZQFanTemperatureRows::Style& style, QWidget* parent = nullptr);
  void set(const ZQFanTemperatureRows::Entry& entry);
  const ZQFanTemperatureRows::Entry& entry() const { return entry_; }
  const ZQFanTemperatureRows::Style& style() const { return style_; }
  bool hasHeightForWidth() const override;
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QRect nameRect(int width) const;
  QFont nameFont() const;
  QFont valueFont() const;
  int valueWidth() const;
  ZQFanTemperatureRows::Style style_;
  ZQFanTemperatureRows::Entry entry_;
};

// The popover's sensor card. Its header ("sensorHeader") flips between collapsed and expanded, with a
// 0.18-s fade of the new section (at 60 frames a second) unless the card may not move (ZQFanMotion.h:
// reduced motion among the rest); a fade that may no longer move ends at once. It owns the popover's
// `expandedSensors` and `sensorSearch` states; the popover reads and writes them through it.
class ZQFanPopoverSensorCard : public ZQFanPopoverCard {
 public:
  static constexpr int animationMilliseconds = 180;
  static constexpr double fadeFramesPerSecond = 60;

  explicit ZQFanPopoverSensorCard(QWidget* parent = nullptr);
  ~ZQFanPopoverSensorCard() override;

  bool expanded() const { return expanded_; }
  void setExpanded(bool expanded);
  QString search() const { return search_; }
  void setSearch(const QString& search);
  bool animating() const;

  void sync(const std::vector<ZQTemperatureReading>& readings, bool fahrenheit);

  QAbstractButton* header() const;
  ZQFanSearchField* searchField() const { return searchField_; }
  const ZQFanTemperatureRows& expandedRows() const { return *groupRows_; }
  const ZQFanTemperatureRows& collapsedRows() const { return *summaryRows_; }
  // The note below the list: "没有匹配的传感器" (expanded) or "等待温度读数…" (collapsed); empty when hidden.
  QString note() const;
  QString countText() const;

 private:
  class Header;
  void flip();
  void stepFade();
  void endFade();
  void refresh();

  std::vector<ZQTemperatureReading> readings_;
  bool fahrenheit_ = false;
  bool expanded_ = false;
  QString search_;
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

// The window's temperature card: a card (padding 18, 14 apart) of the header ("温度传感器", the count,
// and the unit picker "unitPicker" bound to the stored `fahrenheit`), the search field, the empty text
// and the groups, whose titles and rows are direct members of the card's column. It owns the
// dashboard's `sensorSearch`. `labelContent` is handed to the unit picker as its label; a unit the
// user picks is reported with `fahrenheitChosen`.
class ZQFanWindowTemperatureCard : public ZQToolCard {
  Q_OBJECT
 public:
  explicit ZQFanWindowTemperatureCard(ZQToolPickerBase::LabelFactory labelContent = {}, QWidget* parent = nullptr);

  QString search() const { return search_; }
  void setSearch(const QString& search);
  void sync(const std::vector<ZQTemperatureReading>& readings, bool fahrenheit);

  ZQToolPicker<bool>* unitPicker() const { return picker_; }
  ZQFanSearchField* searchField() const { return searchField_; }
  const ZQFanTemperatureRows& rows() const { return *rows_; }
  QString emptyText() const;  // empty when hidden
  QString countText() const;

 signals:
  void fahrenheitChosen(bool fahrenheit);

 private:
  void retranslatePicker();
  void refresh();

  std::vector<ZQTemperatureReading> readings_;
  bool fahrenheit_ = false;
  QString search_;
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
