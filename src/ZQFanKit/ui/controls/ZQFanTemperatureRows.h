#pragma once
// The rows both sensor lists are made of (the popover's sensor card and the window's temperature
// card): a group title, or a reading's name and value, reused by position between updates. Sensor
// names are plain text.
//
// Main thread only.

#include <QString>
#include <QWidget>

#include <vector>

#include "ZQFanModels.h"
#include "ZQFanPanelPresenters.h"

class QVBoxLayout;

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
  using Entry = ZQFanPanelPresenters::TemperatureEntry;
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
