#pragma once
// The control that chooses what the menu-bar item shows: a `width` x 26 button with a one-line summary
// of the chosen readings (scrolling while it overflows and the popover is closed) and a chevron. It
// opens a max(290, width) x 354 popover below itself with a search field, the list of every reading the
// sample offers (the four overview choices, the fans by id, then the sensors by group and key) and a
// footer with the count and "完成". Clicking a row toggles its reading and writes the new list through
// the binding at once, as one assignment; the icon-only row empties the list. The popover stays open.
//
// The picker keeps only whether it is open and the search text; everything else is computed from the
// binding, the sample and the unit it was last given (ZQFanMenuDisplayPickerModel) whenever one of them or
// the search changes, and when its page gives it the texts of a new language (`setTexts`; its own texts
// come from ZQFanMenuDisplayPickerModel::texts, and so do its summary, count and list, as functions of
// what it holds; sensors are ordered in the locale given with them). Pressing the button empties the
// search, whether it opens or closes the popover; "完成" and a click outside close it and keep the text.
//
// The list is painted by one widget that follows the pointer, so a rebuild (a new sample every few
// seconds) keeps the hover where the pointer is.
//
// Keyboard: Space or Return opens the popover with the focus in the search field; the down arrow or Tab
// moves it into the list, where the arrow keys (Home and End) move between the rows, Space or Return
// toggles the focused row and the up arrow above the first row returns to the search; Tab reaches
// "完成"; Escape closes the popover. Assistive technology finds the popover below the button while it
// is open, each row with a Press that toggles it. Main thread only.

#include <QAbstractButton>
#include <QPointer>

#include <functional>
#include <optional>
#include <vector>

#include "ZQDate.h"
#include "ZQFanMenuDisplayPickerModel.h"
#include "ZQToolAnchoredPanel.h"
#include "ZQToolPicker.h"

class ZQFanPickerText;
class ZQFanSearchField;
class ZQToolText;
class ZQFanMenuDisplayList;
class QScrollArea;

class ZQFanMenuDisplayPicker : public QAbstractButton {
  Q_OBJECT
 public:
  static constexpr double controlWidth = 120;
  static constexpr int buttonHeight = 26;
  using Selection = std::vector<ZQFanMenuDisplay>;
  using WallClock = std::function<ZQDate()>;

  using Texts = ZQFanMenuDisplayPickerModel::Texts;

  ZQFanMenuDisplayPicker(ZQToolBinding<Selection> selection, ZQFanSnapshot snapshot, bool fahrenheit, double width,
                         const Texts& texts, QWidget* parent = nullptr, WallClock now = ZQDate::now);
  ~ZQFanMenuDisplayPicker() override;

  void setSnapshot(const ZQFanSnapshot& snapshot);
  void setFahrenheit(bool fahrenheit);
  // Reads the binding again (the selection changed elsewhere).
  void refresh();
  // Takes the texts of a new interface language and shows the values in it.
  void setTexts(const Texts& texts);

  bool expanded() const { return expanded_; }
  void setExpanded(bool expanded);
  const QString& search() const { return search_; }
  QString summary() const;
  QString selectionDetail() const;

  // While open: the popover and its parts.
  ZQToolAnchoredPanel* popover() const { return popover_; }
  ZQFanSearchField* searchField() const;
  ZQFanMenuDisplayList* list() const;
  QAbstractButton* doneButton() const;
  ZQFanPickerText* summaryText() const { return summaryText_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 signals:
  void expandedChanged(bool expanded);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  class Popover;
  void open();
  void popoverClosed();
  // The catalog texts, set when the picker or its popover is made and on a new language; `sync` sets
  // the values, on every sample.
  void applyTexts();
  void sync();
  void syncList();
  void toggle(const ZQFanMenuDisplay& display);
  QRect summaryRect() const;

  ZQToolBinding<Selection> selection_;
  ZQFanSnapshot snapshot_;
  bool fahrenheit_;
  Texts texts_;
  int width_;
  WallClock now_;
  bool expanded_ = false;
  QString search_;
  ZQFanPickerText* summaryText_;
  QPointer<ZQToolAnchoredPanel> popover_;
  Popover* content_ = nullptr;
};

// The popover's list: rows, group titles and the no-result text, painted from ZQFanMenuDisplayPickerModel items.
class ZQFanMenuDisplayList : public QWidget {
  Q_OBJECT
 public:
  static constexpr int inset = 5;
  static constexpr int rowHeight = 28;

  explicit ZQFanMenuDisplayList(QWidget* parent = nullptr);

  void setItems(std::vector<ZQFanMenuDisplayPickerModel::Item> items);
  const std::vector<ZQFanMenuDisplayPickerModel::Item>& items() const { return items_; }
  QRect itemRect(int index) const;
  int itemAt(const QPoint& point) const;
  int hoveredIndex() const { return hovered_; }
  // The index of the row for `display`, or -1.
  int rowIndex(const ZQFanMenuDisplay& display) const;
  // The row the keyboard is on (shown while the list has the focus), or -1. A new list of items keeps
  // it on the same reading, else on the nearest row.
  int currentIndex() const { return current_; }
  void setCurrentIndex(int index);

  QSize sizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 signals:
  // A click, Space or Return on a row.
  void rowClicked(const ZQFanMenuDisplay& display);
  // The up arrow on the first row.
  void leftUpwards();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  // One item as it is painted: where it lies, and where its texts lie (in the list's direction) with
  // what they read, cut to fit. A detail of no width is not shown.
  struct Placed {
    QRect rect;
    QRect title;
    QString titleText;
    QRect detail;
    QString detailText;
  };
  // Lays the items out again for the list's width and direction.
  void place();
  int itemHeight(const ZQFanMenuDisplayPickerModel::Item& item) const;
  void setHovered(int index);
  bool isRow(int index) const;
  // The first row from `from` on in `direction`, else back the other way; -1 when there is none.
  int nearestRow(int from, int direction) const;

  std::vector<ZQFanMenuDisplayPickerModel::Item> items_;
  std::vector<Placed> placed_;
  std::optional<QPoint> pointer_;  // where the pointer is over the list, if it is
  int hovered_ = -1;
  int current_ = -1;
};
