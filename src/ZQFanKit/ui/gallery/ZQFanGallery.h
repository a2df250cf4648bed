#pragma once
// The sheets of zq-fan-gallery. Each sheet file registers its sheets at start with a
// ZQFanGallerySheet object at namespace scope; the gallery renders every sheet in every variant.

#include <QString>
#include <QWidget>

#include <functional>
#include <initializer_list>

struct ZQFanGalleryVariant {
  bool dark = false;
  Qt::LayoutDirection direction = Qt::LeftToRight;
  qreal scale = 1;
};

class ZQFanGallerySheet {
 public:
  // `make` builds the sheet's widget, unshown, for one variant; the gallery owns and shows it, sizes it
  // to its height for its width (or its size hint) and saves `<name>-<variant>.png`.
  ZQFanGallerySheet(QString name, std::function<QWidget*(const ZQFanGalleryVariant&)> make);
};

// A page for a sheet: a column of captioned items on the window background, inset 24.
class ZQFanGalleryPage : public QWidget {
 public:
  explicit ZQFanGalleryPage(int width);
  void caption(const QString& text);
  void add(QWidget* widget, Qt::Alignment alignment = Qt::AlignLeading);
  // A row of items, vertically centred, `spacing` apart, pushed to the leading edge.
  static QWidget* row(std::initializer_list<QWidget*> items, int spacing);

 protected:
  void paintEvent(QPaintEvent*) override;
};
