#pragma once
// Counts the paint events a widget receives, while installed as its event filter.

#include <QEvent>
#include <QObject>

struct ZQFanPaintCounter : QObject {
  int paints = 0;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
};
