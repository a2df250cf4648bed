#pragma once
// A grid whose columns follow the width: as many equal columns of at least `minimumColumnWidth` as fit
// with `spacing` between them (at least one), filling the width; items row by row in their order;
// each row as tall as its tallest item, items centred in their cells; `spacing` between rows too.
// Hidden widgets take no cell. Height follows width, so inside a scroll view the content grows as the
// columns drop.
//
// Main thread only, like every layout.

#include <QLayout>
#include <QList>

class ZQFanAdaptiveGridLayout : public QLayout {
 public:
  ZQFanAdaptiveGridLayout(int minimumColumnWidth, int spacing, QWidget* parent = nullptr);
  ~ZQFanAdaptiveGridLayout() override;

  // The number of columns for a content width.
  static int columns(int width, int minimumColumnWidth, int spacing);
  int columnCount() const { return columns_; }  // at the last geometry

  void insertWidget(int index, QWidget* widget);

  void addItem(QLayoutItem* item) override;
  int count() const override { return int(items_.size()); }
  QLayoutItem* itemAt(int index) const override { return items_.value(index); }
  QLayoutItem* takeAt(int index) override;
  int indexOf(const QWidget* widget) const override;

  Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSize() const override;
  void setGeometry(const QRect& rect) override;

 private:
  int arrange(const QRect& rect, bool apply) const;

  int minimumColumnWidth_;
  int gap_;
  QList<QLayoutItem*> items_;
  mutable int columns_ = 1;
};
