#pragma once
// What lies beneath a view that repaints often (a turning rotor), kept so that its frames repaint the
// view's own pixels only.
//
// Qt repaints everything under a widget that is not opaque whenever the widget repaints: under a rotor
// that is every card, surface and panel outline beneath it, up to 60 times a second. The backdrop keeps
// the pixels Qt painted under the view, read from the window's canvas (its backing store) when a paint
// of the whole view starts, before the view draws anything. For a frame (`update`) the view is then
// opaque for the one repaint of its window that draws it, so Qt paints nothing beneath it, and the
// view's paint starts by copying the kept pixels back (`beginPaint`). Every other paint (the window
// shown or exposed, a change beneath, a render into an image) finds the view plain: it is Qt's own,
// and it refreshes the kept pixels. So the pixels are the ones Qt itself would paint.
//
// A frame repaints plainly when no pixels are kept for the view's place in its window, its size and
// pixel ratio. Whatever moves the view or a widget it sits in, hides or shows it, or gives it another
// parent before the frame's repaint makes that repaint plain. A widget it sits in that paints around
// it during an opaque repaint (a change beneath it that came with a frame) makes the kept pixels
// stale: that frame shows them once more, and the next repaint is plain.
//
// Main thread only. It lives as a child of its view.

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QRect>

#include <vector>

class QPainter;
class QRegion;
class QWidget;

class ZQFanBackdrop final : public QObject {
 public:
  explicit ZQFanBackdrop(QWidget* view);

  // Repaints the view for a frame. `changed` (in the view, none for all of it) is where the new frame
  // may differ from the one on screen: only that repaints when the frame goes over kept pixels, the
  // whole view otherwise.
  void update(const QRect& changed = {});
  // The view's paintEvent calls it first, with the painter on the view and the event's region.
  void beginPaint(QPainter& painter, const QRegion& region);
  // And this last.
  void endPaint();

  // Whether pixels are kept, and how often they were read so far.
  bool kept() const { return valid_; }
  int reads() const { return reads_; }

  // The scale from a painter's logical to device pixels when it paints without rotation or shear:
  // a view rendered into a 2x image paints through a scaled painter although its own ratio is 1.
  static double deviceScale(const QPainter& painter);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Key {
    QPoint place;  // in the window
    QSize size;
    double ratio = 0;
    bool operator==(const Key&) const = default;
  };

  Key current() const;
  void setOpaque(bool opaque);
  // After the window's repaint that drew a frame.
  void endRepaint();
  void drop();
  // Follows the widgets the view sits in, the window included.
  void follow();

  QWidget* view_;
  QImage image_;
  Key key_;
  bool valid_ = false;
  bool frameDue_ = false;
  bool opaque_ = false;
  bool stale_ = false;
  bool repainting_ = false;  // the window's repaint that draws a frame is being delivered
  std::vector<QPointer<QWidget>> followed_;
  bool chainFollowed_ = false;  // followed_ holds every widget the view sits in
  mutable Key current_;
  mutable bool currentKnown_ = false;
  int reads_ = 0;
};
