#pragma once
// The fan icons of the panels, each a paint function of a rectangle and an angle with the frames it is
// drawn from (ZQFanRotorFrames, which a ZQFanRotorAnimation turns).
//
// The fan icon of the popover's fan cards (ZQFanRotorArtwork): a dark gradient disc, the fan-blade symbol in a light
// gradient turned by an angle, a hub, a white cap and a faint rim. Every size is a fraction of the side
// s = min(width, height) of the offered rectangle, and every layer is centred in it.
//
// The blades are shifted so that the centroid of the symbol's opaque pixels sits on the frame's centre,
// the point they turn about. The shift is measured once per side length by rendering the symbol at 8x
// and scanning its alpha, then kept for the life of the process; a failed measurement (nothing opaque
// rendered) gives no shift and is measured again next time. A side that is not finite and positive
// gives no shift without rendering.
//
// The window's fan icon (ZQFanWindowRotorArtwork): a dark disc, 18 capsule blades turned by the angle,
// a hub and a rim, centred in the offered square.
//
// Main thread only (the caches have no lock). A size or angle that is not finite draws nothing, resp.
// draws the blades unturned.

#include <QBrush>
#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QWidget>

#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

class QPainter;
class ZQFanRotorFrames;

// The blade symbol, centred on its frame by its alpha centroid.
class ZQFanRotorBladeArtwork {
 public:
  static constexpr double renderScale = 8;
  static constexpr const char* symbolName = "fanblades.fill";

  // Renders the bare symbol (white, inset, in an s x s frame) at `renderScale`: an image of
  // ceil(8 s) pixels a side, or a null image.
  using Renderer = std::function<QImage(double side)>;

  explicit ZQFanRotorBladeArtwork(Renderer renderer);
  // The process-wide instance with the real renderer.
  static ZQFanRotorBladeArtwork& shared();
  static QImage renderSymbol(double side);

  // Shift (in points) that moves the symbol's alpha centroid onto the centre of an s x s frame.
  QPointF centeringTranslation(double side);

  // The centroid of an image's ink, where a symbol looks centred: Σ a · (column + 0.5, row + 0.5) / Σ a
  // over the image's alpha, in pixels from its top left; none for a null or fully transparent image.
  // The status item centres its icon by it too.
  static std::optional<QPointF> alphaCentroid(const QImage& image);

  // The symbol inset by 8/52 s in an s x s frame centred at `centre`, shifted by the centring
  // translation, painted with `fill` given in the frame's own coordinates (0, 0)-(s, s).
  void paint(QPainter& painter, const QPointF& centre, double side, const QBrush& fill);

 private:
  Renderer renderer_;
  std::map<double, QPointF> translations_;
};

struct ZQFanRotorArtwork {
  // Where the layers go in an offered rectangle.
  struct Layout {
    QPointF centre;
    double side = 0;         // disc, blades and rim
    double hub = 0;          // 0.18 s
    double cap = 0;          // 6/52 s
    double symbolInset = 0;  // 8/52 s on every side
  };
  static Layout layout(const QRectF& offered);

  // The artwork turned clockwise by `angle` degrees.
  static void paint(QPainter& painter, const QRectF& offered, double angle);
  // The process-wide frames of the artwork.
  static ZQFanRotorFrames& frames();
};

struct ZQFanWindowRotorArtwork {
  static constexpr int blades = 18;
  static void paint(QPainter& painter, const QRectF& bounds, double angle);
  // How far from the centre the blades reach, in points, whatever the side: the disc, hub and rim
  // beyond and over them are the same at every angle.
  static double bladeReach();
  static ZQFanRotorFrames& frames();
};

// Frames of a turning artwork, rendered once and kept, so that a frame costs one untransformed image
// copy: no gradient fill, no path and no work in Qt's thread pool per frame.
//
// `draw` paints "the artwork at angle A in rectangle R" from the frame of the nearest angle step:
// `steps` steps of `period` / `steps` degrees (the default, 120 steps over a turn, is 3 degrees; an
// artwork that repeats itself after a smaller turn passes that period). A frame is rendered on first
// use for R's size, the painter's scale to device pixels and its layout direction, and the step, with the
// artwork painting into (0, 0)-(w, h). Frames of the `keptSizes` most recently drawn keys are kept;
// older ones are dropped. A rectangle that is empty or not finite draws nothing; an angle that is not
// finite draws step 0. Any clock can pace `draw`; the angle is the caller's. The artwork may depend
// on nothing else than those (no palette), or the frames would not follow it.
//
// An artwork whose turning part stays inside a circle about the rectangle's centre says so with a
// `Reach` (the circle's radius in points for a rectangle): its frames then differ from one another
// only inside `turningArea`, and a view that shows them repaints only that for a new step.
//
// Main thread only; `prepare` runs the artwork on a worker thread of its own, which never outlives the
// object, a `clear` or a `finishPreparing`.
class ZQFanRotorFrames {
 public:
  using Artwork = std::function<void(QPainter& painter, const QRectF& bounds, double angleDegrees)>;
  using Reach = std::function<double(const QRectF& bounds)>;
  static constexpr int keptSizes = 3;
  // Beyond this scale to device pixels frames are not kept: the artwork paints directly.
  static constexpr double maximumRatio = 16;

  explicit ZQFanRotorFrames(Artwork artwork, double period = 360, int steps = 120, Reach reach = {});
  ~ZQFanRotorFrames();
  ZQFanRotorFrames(const ZQFanRotorFrames&) = delete;
  ZQFanRotorFrames& operator=(const ZQFanRotorFrames&) = delete;

  // The part of `bounds` (whole points) that one step draws differently from another: the reach's
  // circle with a point for antialiasing, in whole points; all of `bounds` without a reach.
  QRect turningArea(const QRect& bounds) const;

  void draw(QPainter& painter, const QRectF& bounds, double angleDegrees);
  // The frame of `step` for a rectangle of `size` at `ratio` and `direction`, rendered if need be: an
  // image of ceil(size * ratio) pixels carrying `ratio`; a null image for a size that draws nothing.
  const QImage& frame(const QSizeF& size, double ratio, Qt::LayoutDirection direction, int step);
  // Renders every frame for a rectangle of `size` at `ratio` and `direction` on a worker thread, for a
  // view about to be shown, so that nothing renders on the main thread once it is: the first `frame`
  // of that key waits for the worker and takes all of its frames. Only for an artwork that paints from
  // its arguments alone (it runs on the worker). Nothing when every frame of the key is kept already.
  void prepare(const QSizeF& size, double ratio, Qt::LayoutDirection direction);
  // Whether a worker has frames not yet taken.
  bool preparing() const { return !jobs_.empty(); }
  // Waits for every worker and takes its frames: whoever prepared does so before it goes, so that no
  // worker outlives the views and the application it rendered for.
  void finishPreparing();
  // Drops every frame, for an artwork that changed; workers stop and their frames are dropped too.
  void clear();

  // The step an angle draws with, in [0, steps).
  int step(double angleDegrees) const;
  double stepDegrees() const { return period_ / steps_; }
  // Frames rendered so far, and the bytes of the frames kept.
  int renders() const { return renders_; }
  std::size_t bytes() const;

 private:
  struct Key {
    int width = 0, height = 0;  // device pixels
    double ratio = 1;
    Qt::LayoutDirection direction = Qt::LeftToRight;
    bool operator==(const Key&) const = default;
  };
  struct Set {
    Key key;
    std::vector<QImage> frames;  // null until rendered
  };
  // One key's frames rendered on a worker thread. The worker reads only what it was given and writes
  // only `frames`, which is the main thread's once the thread has been joined.
  struct Job {
    Key key;
    std::vector<QImage> frames;
    std::atomic<bool> stop{false}, ended{false};
    std::thread thread;
  };

  static std::optional<Key> keyFor(const QSizeF& size, double ratio, Qt::LayoutDirection direction);
  static QImage render(const Artwork& artwork, const Key& key, const QSizeF& size, double angleDegrees);
  // The set of `key`, made if need be, now the most recently drawn.
  Set& set(const Key& key);
  // Joins the job at `index` and takes its frames (unless it was stopped), without making their set
  // the most recently drawn.
  void finishJob(std::size_t index);

  Artwork artwork_;
  double period_;
  int steps_;
  Reach reach_;
  std::vector<Set> sets_;  // most recently drawn first
  std::vector<std::unique_ptr<Job>> jobs_;
  int renders_ = 0;
};

// The artwork as a widget, for cards and the gallery.
class ZQFanRotorArtworkView : public QWidget {
 public:
  explicit ZQFanRotorArtworkView(QWidget* parent = nullptr);
  double angle() const { return angle_; }
  void setAngle(double degrees);
  QSize sizeHint() const override { return {52, 52}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double angle_ = 0;
};
